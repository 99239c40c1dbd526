// The relay's "Listening on" line: written by the relay, read by tests, load
// tools and scripts.
#include "relay/listening_line.h"

#include <gtest/gtest.h>

namespace {

using vek::FindListeningLine;
using vek::ListeningLine;

// Each row is printed with ListeningLineText and read back with FindListeningLine, so writer and
// reader must agree field by field. The rows cover HTTP port 0 printed as "off", an IPv6 wildcard,
// ports 1 and 65535, and a viewer count at the largest int.
TEST(ListeningLine, WrittenAsTheRelayWritesItAndReadBack) {
    const struct {
        ListeningLine line;
        const char* text;
    } rows[] = {
        {{"0.0.0.0", 38961, 38960, 65408, 28962},
         "Listening on 0.0.0.0, sender port 38961, viewer port 38960, up to 65408 viewers, "
         "HTTP port 28962"},
        {{"127.0.0.1", 40001, 40000, 3, 0},
         "Listening on 127.0.0.1, sender port 40001, viewer port 40000, up to 3 viewers, "
         "HTTP port off"},
        {{"::", 1, 65535, 2147483647, 65535},
         "Listening on ::, sender port 1, viewer port 65535, up to 2147483647 viewers, "
         "HTTP port 65535"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(vek::ListeningLineText(row.line), row.text);
        // As the headless relay prints it: after the time, ended by a line feed.
        const auto read = FindListeningLine(std::string("12:00:01 ") + row.text + "\n");
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->address, row.line.address);
        EXPECT_EQ(read->senderPort, row.line.senderPort);
        EXPECT_EQ(read->viewerPort, row.line.viewerPort);
        EXPECT_EQ(read->maxViewers, row.line.maxViewers);
        EXPECT_EQ(read->httpPort, row.line.httpPort);
    }
}

// The rows show that the first complete line wins, that text without a final line feed is not a
// line, and that a port over 65535, a sign, trailing text or an empty address rejects the line.
TEST(ListeningLine, FoundAmongOtherLinesOnlyWhenWholeAndWellFormed) {
    const std::string good =
        "Listening on 127.0.0.1, sender port 5, viewer port 6, up to 7 viewers, HTTP port 8";
    const struct {
        const char* name;
        std::string text;
        int sender;  // 0: no line found
    } rows[] = {
        {"after other lines", "12:00:00 Status: Online\n12:00:00 " + good + "\nmore\n", 5},
        {"the first of two",
         good + "\n" +
             "Listening on 127.0.0.1, sender port 9, viewer port 6, up to 7 viewers, HTTP port 8\n",
         5},
        {"not ended yet", good, 0},
        {"cut short", good.substr(0, good.size() - 12) + "\n", 0},
        {"port too big",
         "Listening on 1.2.3.4, sender port 65536, viewer port 6, up to 7 viewers, HTTP port 8\n",
         0},
        {"a sign",
         "Listening on 1.2.3.4, sender port -5, viewer port 6, up to 7 viewers, HTTP port 8\n", 0},
        {"more after it", good + " and more\n", 0},
        {"no address",
         "Listening on , sender port 5, viewer port 6, up to 7 viewers, HTTP port 8\n", 0},
        {"the error instead", "cannot listen on 127.0.0.1, sender port 5: in use\n", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto read = FindListeningLine(row.text);
        // Comparing the sender port checks whether a line was found and also which one: the second
        // line in "the first of two" has sender port 9.
        EXPECT_EQ(read.has_value() ? read->senderPort : 0, row.sender);
    }
}

// A relay with streams writes one line per stream, its name after the address.
TEST(ListeningLine, OneLinePerStreamWithItsName) {
    // The fields go in the order address, sender port, viewer port, viewer limit, HTTP port; the
    // stream is set separately and printed right after the address.
    ListeningLine cup{"0.0.0.0", 5, 6, 7, 8};
    cup.stream = "cup-1_A";
    EXPECT_EQ(vek::ListeningLineText(cup),
              "Listening on 0.0.0.0, stream cup-1_A, sender port 5, viewer port 6, up to 7 "
              "viewers, HTTP port 8");
    ListeningLine final{"0.0.0.0", 9, 10, 7, 8};
    final.stream = "final";
    const std::string text = "12:00:00 Status: Online\n12:00:00 " + vek::ListeningLineText(cup) +
                             "\n12:00:00 " + vek::ListeningLineText(final) + "\n";
    // FindListeningLines keeps every well-formed line in the order it appears and passes over the
    // "Status: Online" line.
    const std::vector<ListeningLine> lines = vek::FindListeningLines(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].stream, "cup-1_A");
    EXPECT_EQ(lines[0].senderPort, 5);
    EXPECT_EQ(lines[1].stream, "final");
    EXPECT_EQ(lines[1].viewerPort, 10);
    // A line without a stream has none; a stream without a name is no line.
    EXPECT_EQ(FindListeningLine("Listening on ::, sender port 1, viewer port 2, up to 3 viewers, "
                                "HTTP port off\n")
                  ->stream,
              "");
    // An empty name after "stream" rejects the whole line instead of reading it as a line with no
    // stream.
    EXPECT_FALSE(FindListeningLine("Listening on ::, stream , sender port 1, viewer port 2, up "
                                   "to 3 viewers, HTTP port off\n")
                     .has_value());
}

}  // namespace
