/*
 * Checks how the relay engine takes its settings at start-up and hands them back to the I/O layer,
 * where each save is recorded in `saved` and inspected field by field. SetQuakeServer,
 * SetStartMinimized and SetPassword each cause one save of all settings at once. The password is
 * held as a salted digest, so tests check it through Matches or by letting a fresh sender try it,
 * never by comparing stored bytes. StoredPassword is also tested on its own: fresh salts per call,
 * a round trip through its stored parts, and its PBKDF2-HMAC-SHA256 derivation.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "relay/relay_settings.h"
#include "relay/stored_password.h"

// The relay's settings as the engine sees them: values in at start-up,
// values out whenever one changes.
namespace {

using SettingsTest = RelayEngineTest;

// Accepting a password is what matters of the stored form: the engine is
// asked through a fresh sender.
bool Accepts(vek::RelayEngine& engine, FakeRelayIo& io, const QByteArray& password) {
    const ConnectionId id = io.NewConnection("10.0.0.9");
    engine.OnSenderConnected(id);
    engine.OnSenderBytes(id, password);
    const QByteArray reply = io.TakeSent(id);
    // The connection is marked closed before the disconnect event, which frees the sender slot so
    // the next call can be adopted.
    io.connections.at(id).open = false;
    engine.OnSenderDisconnected(id);
    // Any reply starting with "OK" counts, whatever game letter follows.
    return reply.startsWith("OK");
}

TEST_F(SettingsTest, FirstStartHandsOutEveryValueOnce) {
    Start();
    EXPECT_EQ(engine_.GameLetter().Byte(), '3');
    EXPECT_EQ(engine_.QuakeServer(), "Quake 3 Server");
    EXPECT_EQ(engine_.BytesPerSecond(), 3000);
    EXPECT_FALSE(engine_.StartMiniMized());
    EXPECT_EQ(engine_.Password().Length(), 6);
    EXPECT_EQ(engine_.ServerStatusPanel(), "Online");
    // After Start, the pump timer is running.
    EXPECT_TRUE(io_.sendDemoDataRunning);

    // The first showing of a non-empty password saves all settings.
    ASSERT_EQ(io_.saved.size(), 1u);
    const RelaySettings& saved = io_.saved[0];
    EXPECT_EQ(saved.QuakeServer, "Quake 3 Server");
    EXPECT_EQ(saved.BytesPerSecond, 3000);
    EXPECT_FALSE(saved.StartMiniMized);
    EXPECT_EQ(saved.Password.Length(), 6);
    EXPECT_TRUE(saved.Password.Matches("halvik"));
    EXPECT_TRUE(Accepts(engine_, io_, "halvik"));
}

TEST_F(SettingsTest, FirstShowingSavesOnlyWhatCountsAsAnEdit) {
    struct Case {
        const char* password;
        bool startMinimized;
        size_t saves;
    };
    for (const Case& c :
         {Case{"", false, 0}, Case{"", true, 1}, Case{"x", false, 1}, Case{"x", true, 1}}) {
        SCOPED_TRACE(testing::Message() << '"' << c.password << "\" " << c.startMinimized);
        RelaySettings settings;
        settings.Password = StoredPassword::FromClearText(c.password);
        settings.StartMiniMized = c.startMinimized;
        settings.BytesPerSecond = -12;
        FakeRelayIo io;
        vek::RelayEngine engine(io);
        engine.StartUp(settings);
        ASSERT_EQ(io.saved.size(), c.saves);
        if (c.saves > 0) {
            EXPECT_EQ(io.saved[0].StartMiniMized, c.startMinimized);
            EXPECT_EQ(io.saved[0].BytesPerSecond, -12);  // kept as it was read
        }
    }
}

TEST_F(SettingsTest, GameLetterFollowsTheServerType) {
    struct Case {
        const char* quakeServer;
        char letter;
    };
    for (const Case& c : {Case{"Quake 2 Server", '2'}, Case{"Quake 3 Server", '3'},
                          Case{"Quake 4 Server", '\0'}, Case{"quake 2 server", '\0'}}) {
        SCOPED_TRACE(c.quakeServer);
        RelaySettings settings = DefaultRelaySettings();
        settings.QuakeServer = c.quakeServer;
        FakeRelayIo io;
        vek::RelayEngine engine(io);
        engine.StartUp(settings);
        EXPECT_EQ(engine.GameLetter().Byte(), c.letter);
        // The viewer's first byte is the letter, the zero byte included.
        const ConnectionId viewer = io.NewConnection("1.2.3.4");
        engine.OnViewerConnected(viewer);
        // Exactly one byte is sent, so a zero letter still reaches the viewer.
        EXPECT_EQ(io.TakeSent(viewer), QByteArray(1, c.letter));
    }
}

TEST_F(SettingsTest, ComboChangeSavesAndSwitchesTheLetterAtOnce) {
    Start();
    // The start-up save is cleared so that only this change's save is counted.
    io_.saved.clear();
    engine_.SetQuakeServer("Quake 2 Server");
    EXPECT_EQ(engine_.GameLetter().Byte(), '2');
    ASSERT_EQ(io_.saved.size(), 1u);
    EXPECT_EQ(io_.saved[0].QuakeServer, "Quake 2 Server");
    EXPECT_TRUE(io_.saved[0].Password.Matches("halvik"));
    const ConnectionId sender = ConnectSender();
    engine_.OnSenderBytes(sender, "halvik");
    // The reply's letter follows the new server type at once.
    EXPECT_EQ(io_.TakeSent(sender), "OK2");

    // An unknown text is saved but leaves the letter as it was.
    engine_.SetQuakeServer("Quake 5 Server");
    EXPECT_EQ(engine_.GameLetter().Byte(), '2');
    ASSERT_EQ(io_.saved.size(), 2u);
    EXPECT_EQ(io_.saved[1].QuakeServer, "Quake 5 Server");
}

TEST_F(SettingsTest, CheckboxClickSavesEverySetting) {
    RelaySettings settings = DefaultRelaySettings();
    settings.BytesPerSecond = 4321;
    // Non-default values show that a checkbox save carries every field, not just the flag.
    settings.QuakeServer = RelaySettings::kQuake2Server;
    Start(settings);
    io_.saved.clear();
    engine_.SetStartMinimized(true);
    engine_.SetStartMinimized(false);
    ASSERT_EQ(io_.saved.size(), 2u);
    EXPECT_TRUE(io_.saved[0].StartMiniMized);
    EXPECT_FALSE(io_.saved[1].StartMiniMized);
    for (const RelaySettings& saved : io_.saved) {
        EXPECT_EQ(saved.BytesPerSecond, 4321);
        EXPECT_EQ(saved.QuakeServer, "Quake 2 Server");
        EXPECT_TRUE(saved.Password.Matches("halvik"));
    }
}

TEST_F(SettingsTest, EditedPasswordIsHandedOutSaltedAndAcceptedByteForByte) {
    Start();
    io_.saved.clear();
    engine_.SetPassword(QString::fromUtf8("pässwörd"));
    ASSERT_EQ(io_.saved.size(), 1u);
    // Eight characters, two of them taking two bytes each in UTF-8, give a Length of 10.
    EXPECT_EQ(io_.saved[0].Password.Length(), 10);  // UTF-8 bytes
    EXPECT_TRUE(io_.saved[0].Password.Matches(QString::fromUtf8("pässwörd").toUtf8()));
    EXPECT_TRUE(Accepts(engine_, io_, QString::fromUtf8("pässwörd").toUtf8()));
    // Once replaced, the old password is refused.
    EXPECT_FALSE(Accepts(engine_, io_, "halvik"));

    // An empty password is one too: the first byte already ends in "BAD".
    engine_.SetPassword("");
    EXPECT_EQ(io_.saved.back().Password.Length(), 0);
    EXPECT_FALSE(Accepts(engine_, io_, "halvik"));
}

TEST(StoredPasswordTest, SaltedDigestsMatchOnlyTheExactBytes) {
    // The same password twice gets two different salts and digests.
    const StoredPassword a = StoredPassword::FromClearText("same");
    const StoredPassword b = StoredPassword::FromClearText("same");
    EXPECT_NE(a.SaltHex(), b.SaltHex());
    EXPECT_NE(a.DigestHex(), b.DigestHex());
    EXPECT_TRUE(a.Matches("same"));
    EXPECT_TRUE(b.Matches("same"));
    EXPECT_FALSE(a.Matches("Same"));
    EXPECT_FALSE(a.Matches("same "));
    EXPECT_FALSE(a.Matches("sam"));

    // The stored parts make the same password again.
    StoredPassword again;
    // The hex digest and salt plus the length 4 rebuild an equal password; a non-hex digest or a
    // negative length makes FromStoredParts return false.
    ASSERT_TRUE(StoredPassword::FromStoredParts(a.DigestHex(), a.SaltHex(), 4, again));
    EXPECT_TRUE(again.Matches("same"));
    EXPECT_FALSE(StoredPassword::FromStoredParts("zz", a.SaltHex(), 4, again));
    EXPECT_FALSE(StoredPassword::FromStoredParts(a.DigestHex(), a.SaltHex(), -1, again));
}

TEST(StoredPasswordTest, DerivationIsPbkdf2HmacSha256) {
    // Published test vectors of PBKDF2-HMAC-SHA256 (RFC 7914, section 11).
    EXPECT_EQ(StoredPassword::Pbkdf2Sha256("passwd", "salt", 1, 64).toHex(),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(StoredPassword::Pbkdf2Sha256("Password", "NaCl", 80000, 64).toHex(),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

}  // namespace
