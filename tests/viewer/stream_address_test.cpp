/*
 * Checks that ParseStreamAddress sorts a typed address into Vek, Http, Plain or Invalid, using two
 * table-driven tests. Each test calls the parser with the viewer port 40000 and checks the result
 * fields for each row. Accepted rows must leave Error empty. Refused rows must give an Error built
 * from a fixed prefix, the trimmed input, a reason in parentheses and a closing ')'.
 */
#include "viewer/stream_address.h"

#include <gtest/gtest.h>

namespace {

using Kind = vek::StreamAddress::Kind;

TEST(StreamAddressTest, ReadsEachForm) {
    struct Case {
        const char* text;
        Kind kind;
        const char* host;  // Plain, Vek
        uint16_t port;     // Plain, Vek
        const char* url;   // Http
    };
    // The viewer port beside the address is 40000.
    const Case cases[] = {
        {"vek://relay.example:38970", Kind::Vek, "relay.example", 38970, ""},
        {"vek://relay.example", Kind::Vek, "relay.example", 38960, ""},
        {"vek://relay.example:38970/", Kind::Vek, "relay.example", 38970, ""},
        {"  VEK://10.0.0.7:1\n", Kind::Vek, "10.0.0.7", 1, ""},
        {"vek://host:65535", Kind::Vek, "host", 65535, ""},
        {"vek://[::1]:38960", Kind::Vek, "::1", 38960, ""},
        {"vek://[fe80::1]", Kind::Vek, "fe80::1", 38960, ""},
        {"vek://[::ffff:127.0.0.1]:5", Kind::Vek, "::ffff:127.0.0.1", 5, ""},
        {"http://relay:8080/streams/cup1/", Kind::Http, "", 0, "http://relay:8080/streams/cup1/"},
        {" https://relay/streams/cup1 ", Kind::Http, "", 0, "https://relay/streams/cup1"},
        {"HTTP://relay:8080/", Kind::Http, "", 0, "HTTP://relay:8080/"},
        // Without a scheme, the host as the address field has always taken it.
        {"relay.example", Kind::Plain, "relay.example", 40000, ""},
        {" ::1 ", Kind::Plain, " ::1 ", 40000, ""},
        {"", Kind::Plain, "", 40000, ""},
    };
    // SCOPED_TRACE labels each failure with its input text, so a failing row can be found in the
    // table.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const vek::StreamAddress address = vek::ParseStreamAddress(c.text, 40000);
        EXPECT_EQ(address.AddressKind, c.kind);
        EXPECT_EQ(address.Host, QString(c.host));
        EXPECT_EQ(address.Port, c.port);
        EXPECT_EQ(address.Url, QString(c.url));
        // Printing Error on failure shows why the parser refused an address it should have
        // accepted.
        EXPECT_TRUE(address.Error.isEmpty()) << address.Error.toStdString();
    }
}

TEST(StreamAddressTest, RefusesWhatIsNoStreamAddressAndSaysWhy) {
    struct Case {
        const char* text;
        const char* reason;
    };
    const Case cases[] = {
        {"ftp://relay:21",
         "unknown scheme \"ftp\"; give vek://HOST[:PORT] or http://HOST:PORT/streams/NAME/"},
        {"://relay", "unknown scheme \"\""},
        {"vek://", "no host"},
        {"vek:///", "no host"},
        {"vek://:38960", "no host"},
        {"vek://[]:38960", "no host"},
        {"vek://host:0", "the port must be a number from 1 to 65535"},
        {"vek://host:65536", "the port must be a number from 1 to 65535"},
        {"vek://host:", "the port must be a number from 1 to 65535"},
        {"vek://host:-1", "the port must be a number from 1 to 65535"},
        {"vek://host:38960x", "the port must be a number from 1 to 65535"},
        {"vek://host:000038960", "the port must be a number from 1 to 65535"},
        {"vek://[::1]:99999", "the port must be a number from 1 to 65535"},
        {"vek://::1", "an IPv6 host goes in brackets"},
        {"vek://[::1", "no closing bracket"},
        {"vek://[::1]x", "vek:// takes a host and a port only"},
        {"vek://[zz::1]", "not an IPv6 address"},
        {"vek://host:38960/streams/cup1/", "vek:// takes a host and a port only"},
        {"vek://user@host", "vek:// takes a host and a port only"},
        {"vek://host?x=1", "vek:// takes a host and a port only"},
        {"vek://ho st", "vek:// takes a host and a port only"},
        {"vek://ho$t:1", "not a host name"},
        {"http://", "no host"},
        {"http://relay:0/", "the port must be a number from 1 to 65535"},
        {"http://relay/streams/cup1/?x", "not a usable HTTP address"},
        {"http://relay:99999/", "not a usable HTTP address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const vek::StreamAddress address = vek::ParseStreamAddress(c.text, 40000);
        EXPECT_EQ(address.AddressKind, Kind::Invalid);
        // The prefix holds the trimmed input, so the message shows the address without its outer
        // spaces.
        EXPECT_TRUE(address.Error.startsWith(
            QStringLiteral("Not a stream address: %1 (").arg(QString(c.text).trimmed())))
            << address.Error.toStdString();
        // The reason is only matched as a substring, so the ftp row can check the hint text after
        // the semicolon as well.
        EXPECT_TRUE(address.Error.contains(QString(c.reason))) << address.Error.toStdString();
        EXPECT_TRUE(address.Error.endsWith(')')) << address.Error.toStdString();
        // Only an http:// address keeps its text, for the HTTP follower's own word.
        EXPECT_EQ(address.Url.isEmpty(), !QString(c.text).startsWith("http"));
    }
}

}  // namespace
