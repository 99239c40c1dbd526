/*
 * These tests check the relay engine's settings through a shared fixture. An engine starts with or
 * without a settings file written beforehand, is changed through its UI handlers, and is restarted
 * as a fresh RelayEngine on a fresh FakeRelayIo that reads the same stored file. Password checks
 * go through Accepts, which plays a whole sender login instead of reading the stored hash, so they
 * hold whatever the stored form is. Each test reads the settings text back to see what was
 * written, and several check that no clear-text password appears in it.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "relay/relay_settings.h"
#include "relay/stored_password.h"

namespace {

using SettingsTest = RelayEngineTest;

// Accepting a password is what matters of the stored form: the engine is
// asked through a fresh sender.
bool Accepts(RelayEngine& engine, FakeRelayIo& io, const QByteArray& password) {
    // Each call opens its own connection, so several checks in one test each get a fresh login.
    const ConnectionId id = io.NewConnection("10.0.0.9");
    engine.DemoRecieveClientConnect(id);
    engine.SenderDataAvailable(id, password);
    const QByteArray reply = io.TakeSent(id);
    // The fake connection is marked closed first, and then the engine is told of the disconnect.
    io.connections.at(id).open = false;
    engine.DemoRecieveClientDisconnect(id);
    // Only the start of the reply is checked, because the engine adds the game letter after "OK",
    // as "OK2" in the combo test shows.
    return reply.startsWith("OK");
}

TEST_F(SettingsTest, FirstStartWritesEveryValueWithDefaultsAndNoClearPassword) {
    Start();
    EXPECT_EQ(engine_.GameLetter, '3');
    EXPECT_EQ(engine_.QuakeServer, "Quake 3 Server");
    EXPECT_EQ(engine_.BytesPerSecond, 3000);
    EXPECT_FALSE(engine_.StartMiniMized);
    // The default password "halvik" is 6 bytes long, and only its length, hash and salt are
    // stored.
    EXPECT_EQ(engine_.Password.Length(), 6);
    EXPECT_EQ(engine_.ServerStatusPanel, "Online");
    EXPECT_TRUE(io_.sendDemoDataRunning);

    const QString text = SettingsText();
    for (const char* line :
         {"QuakeServer=Quake 3 Server", "BytesPerSecond=3000", "StartMiniMized=0",
          "PasswordLength=6", "PasswordHash=", "PasswordSalt="}) {
        // PasswordHash= and PasswordSalt= are matched as prefixes, so only their presence is
        // checked and not their random values.
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
    }
    EXPECT_FALSE(text.contains("halvik")) << text.toStdString();
    // "Password=" cannot match PasswordHash= or PasswordSalt=, because text stands between
    // "Password" and "=" in both, so this finds only a clear-text key.
    EXPECT_FALSE(text.contains("Password=")) << text.toStdString();
    EXPECT_TRUE(Accepts(engine_, io_, "halvik"));
}

TEST_F(SettingsTest, GameLetterFollowsTheServerType) {
    struct Case {
        const char* quakeServer;
        char letter;
    };
    for (const Case& c : {Case{"Quake 2 Server", '2'}, Case{"Quake 3 Server", '3'},
                          Case{"Quake 4 Server", '\0'}, Case{"quake 2 server", '\0'}}) {
        SCOPED_TRACE(c.quakeServer);
        // The file is rewritten before each fresh engine, so every case starts from a file that
        // holds only QuakeServer.
        WriteSettings(QStringLiteral("QuakeServer=%1\n").arg(c.quakeServer));
        FakeRelayIo io;
        RelayEngine engine(io);
        engine.StartUp();
        EXPECT_EQ(engine.GameLetter, c.letter);
        // The viewer's first byte is the letter, the zero byte included.
        const ConnectionId viewer = io.NewConnection("1.2.3.4");
        engine.DemoServerClientConnect(viewer);
        // QByteArray(1, '\0') is one zero byte, so the unknown cases expect a single zero byte and
        // not an empty reply.
        EXPECT_EQ(io.TakeSent(viewer), QByteArray(1, c.letter));
    }
}

TEST_F(SettingsTest, ComboChangeSavesAndSwitchesTheLetterAtOnce) {
    Start();
    engine_.QuakeServerComboChange("Quake 2 Server");
    EXPECT_EQ(engine_.GameLetter, '2');
    EXPECT_TRUE(SettingsText().contains("QuakeServer=Quake 2 Server"));
    const ConnectionId sender = ConnectSender();
    engine_.SenderDataAvailable(sender, "halvik");
    EXPECT_EQ(io_.TakeSent(sender), "OK2");

    // An unknown text is saved but leaves the letter as it was.
    engine_.QuakeServerComboChange("Quake 5 Server");
    EXPECT_EQ(engine_.GameLetter, '2');
    EXPECT_TRUE(SettingsText().contains("QuakeServer=Quake 5 Server"));
}

TEST_F(SettingsTest, UnreadableNumbersGiveDefaultsAndBooleansAreNonZero) {
    // "fast" is not a number, so the default of 3000 is used; 7 is non-zero, so it reads as true
    // and is written back as 1.
    WriteSettings("BytesPerSecond=fast\nStartMiniMized=7\n");
    Start();
    EXPECT_EQ(engine_.BytesPerSecond, 3000);
    EXPECT_TRUE(engine_.StartMiniMized);
    EXPECT_TRUE(SettingsText().contains("StartMiniMized=1"));

    engine_.StartMiniMizedCheckboxClick(false);
    // A checkbox click rewrites the whole file, and the defaulted BytesPerSecond is kept in it.
    EXPECT_TRUE(SettingsText().contains("StartMiniMized=0"));
    EXPECT_TRUE(SettingsText().contains("BytesPerSecond=3000"));
}

TEST_F(SettingsTest, KeptBytesPerSecondIsWrittenBack) {
    // -12 parses as a number, so it is kept with no range check; "zz" breaks the stored password
    // form.
    WriteSettings("BytesPerSecond=-12\nPasswordLength=zz\n");
    Start();
    EXPECT_EQ(engine_.BytesPerSecond, -12);
    EXPECT_TRUE(SettingsText().contains("BytesPerSecond=-12"));
    // A broken stored form falls back to the default password.
    EXPECT_TRUE(Accepts(engine_, io_, "halvik"));
}

TEST_F(SettingsTest, ClearTextPasswordOfAnOlderStoreIsMigrated) {
    // "Sesame 42" is 9 bytes with its space, which gives PasswordLength=9, and the QuakeServer
    // line must survive the migration.
    WriteSettings("Password=Sesame 42\nQuakeServer=Quake 2 Server\n");
    Start();
    const QString text = SettingsText();
    EXPECT_FALSE(text.contains("Sesame")) << text.toStdString();
    EXPECT_FALSE(text.contains("Password=")) << text.toStdString();
    EXPECT_TRUE(text.contains("PasswordLength=9")) << text.toStdString();
    EXPECT_TRUE(text.contains("QuakeServer=Quake 2 Server")) << text.toStdString();

    // The migrated password holds after a restart as well.
    FakeRelayIo io;
    // A fresh engine on a fresh io reads only the migrated file, so the stored digest alone
    // decides the check.
    RelayEngine restarted(io);
    restarted.StartUp();
    EXPECT_TRUE(Accepts(restarted, io, "Sesame 42"));
    // "halvik!!!" has the same length of 9 bytes, so a check on length alone would accept it.
    EXPECT_FALSE(Accepts(restarted, io, "halvik!!!"));
}

TEST_F(SettingsTest, EditedPasswordIsStoredSaltedAndAcceptedByteForByte) {
    Start();
    engine_.PasswordEditChange(QString::fromUtf8("pässwörd"));
    const QString text = SettingsText();
    EXPECT_FALSE(text.contains("halvik"));
    // ä and ö take two UTF-8 bytes each: 6 one-byte letters plus 2 × 2 gives 10.
    EXPECT_TRUE(text.contains("PasswordLength=10")) << text.toStdString();  // UTF-8 bytes
    EXPECT_TRUE(Accepts(engine_, io_, QString::fromUtf8("pässwörd").toUtf8()));
    EXPECT_FALSE(Accepts(engine_, io_, "halvik"));

    // The same password twice gets two different salts and digests.
    const StoredPassword a = StoredPassword::FromClearText("same");
    const StoredPassword b = StoredPassword::FromClearText("same");
    // Each FromClearText draws a fresh salt, and the digest follows the salt, so equal passwords
    // store differently.
    EXPECT_NE(a.SaltHex(), b.SaltHex());
    EXPECT_NE(a.DigestHex(), b.DigestHex());
    EXPECT_TRUE(a.Matches("same"));
    EXPECT_TRUE(b.Matches("same"));
    // Case and a trailing space both count.
    EXPECT_FALSE(a.Matches("Same"));
    EXPECT_FALSE(a.Matches("same "));
}

TEST_F(SettingsTest, EmptyPasswordSurvivesARestart) {
    Start();
    engine_.PasswordEditChange("");
    EXPECT_TRUE(SettingsText().contains("PasswordLength=0"));
    FakeRelayIo io;
    RelayEngine restarted(io);
    restarted.StartUp();
    // Length 0 is a valid stored form and survives a restart; unlike a broken form, it does not
    // bring back the default password.
    EXPECT_EQ(restarted.Password.Length(), 0);
    EXPECT_FALSE(Accepts(restarted, io, "halvik"));
}

}  // namespace
