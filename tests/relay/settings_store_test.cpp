/*
 * Tests how the relay's "Relay" settings section is loaded and saved: which defaults a first start
 * writes, how unreadable or out-of-range values fall back, how a clear-text password is migrated
 * to a length, hash and salt, that TickMs, Delay, LiveViewerPort and LiveAllow are only read, and
 * that edits through the engine are saved at once. Each test points VEKCOMM_SETTINGS at a file in
 * its own temporary directory. WriteSettings seeds that file before LoadRelaySettings or a
 * RelayServer start reads it, and SettingsText reads back what was saved. A last test checks that
 * StoredPassword's PBKDF2 gives the same bytes as Qt's.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QPasswordDigestor>
#include <QTemporaryDir>

#include "relay/relay_server.h"
#include "relay/relay_settings_store.h"
#include "relay/stored_password.h"
#include "test_wait.h"

// Section "Relay" of the settings store, as the relay's adapter reads and
// writes it around the engine.
namespace {

class RelaySettingsStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("VekComm.ini");
        // Every load and save in a test goes to this temporary file only; TearDown unsets the
        // variable so other suites do not use it.
        qputenv("VEKCOMM_SETTINGS", path_.toUtf8());
    }
    void TearDown() override { qunsetenv("VEKCOMM_SETTINGS"); }

    // Writes the settings file as an older or hand-made store would hold it.
    void WriteSettings(const QString& relaySectionLines) {
        QFile file(path_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // WriteOnly truncates the file, so it holds just this section; callers end each line with
        // a newline.
        file.write("[Relay]\n" + relaySectionLines.toUtf8());
    }
    QString SettingsText() const {
        QFile file(path_);
        // A missing file reads as empty text, so the contains checks fail rather than the test
        // stopping.
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll());
    }
    // The relay started as the program starts it, on ports the system picks.
    static void Start(RelayServer& server) {
        QString error;
        // Ports 0 let the system pick; a failed ASSERT here returns from this helper only, not
        // from the calling test.
        ASSERT_TRUE(server.Start(QHostAddress::LocalHost, 0, 0, error)) << error.toStdString();
    }

    QTemporaryDir dir_;
    QString path_;
};

TEST_F(RelaySettingsStoreTest, FirstStartWritesEveryValueWithDefaultsAndNoClearPassword) {
    RelayServer server;
    Start(server);
    EXPECT_EQ(server.Engine().GameLetter().Byte(), '3');
    const QString text = SettingsText();
    for (const char* line :
         {"QuakeServer=Quake 3 Server", "BytesPerSecond=3000", "StartMiniMized=0",
          "PasswordLength=6", "PasswordHash=", "PasswordSalt="}) {
        EXPECT_TRUE(text.contains(line)) << line << "\n" << text.toStdString();
    }
    EXPECT_FALSE(text.contains("halvik")) << text.toStdString();
    // The stored form keeps no clear-text Password key, and MaxViewers is written only when it was
    // stored before.
    EXPECT_FALSE(text.contains("Password=")) << text.toStdString();
    EXPECT_FALSE(text.contains("MaxViewers")) << text.toStdString();
    EXPECT_TRUE(LoadRelaySettings().Password.Matches("halvik"));
}

TEST_F(RelaySettingsStoreTest, UnreadableValuesGiveDefaultsAndBooleansAreNonZero) {
    // Every value here is unreadable or out of range, except StartMiniMized=7, which shows that
    // any nonzero number reads as true.
    WriteSettings("BytesPerSecond=fast\nStartMiniMized=7\nMaxViewers=-3\nPasswordLength=zz\n");
    const RelaySettings settings = LoadRelaySettings();
    EXPECT_EQ(settings.BytesPerSecond, 3000);
    EXPECT_TRUE(settings.StartMiniMized);
    EXPECT_EQ(settings.MaxViewers, 0);
    EXPECT_EQ(settings.QuakeServer, "Quake 3 Server");
    // A broken stored form falls back to the default password.
    EXPECT_TRUE(settings.Password.Matches("halvik"));

    RelayServer server;
    Start(server);
    // Starting saves the section again, and the boolean is written back in its normal form 1.
    EXPECT_TRUE(SettingsText().contains("StartMiniMized=1"));
    server.Engine().SetStartMinimized(false);
    EXPECT_TRUE(SettingsText().contains("StartMiniMized=0"));
    EXPECT_TRUE(SettingsText().contains("BytesPerSecond=3000"));
}

TEST_F(RelaySettingsStoreTest, KeptBytesPerSecondIsWrittenBack) {
    WriteSettings("BytesPerSecond=-12\nMaxViewers=7\n");
    RelayServer server;
    Start(server);
    // A negative stored rate is kept as it is, while MaxViewers is capped by DescriptorRoom and
    // the stored 7 is still written back.
    EXPECT_EQ(server.Engine().BytesPerSecond(), -12);
    EXPECT_EQ(server.MaxViewers(), std::min(7, RelayServer::DescriptorRoom()));
    EXPECT_TRUE(SettingsText().contains("BytesPerSecond=-12"));
    EXPECT_TRUE(SettingsText().contains("MaxViewers=7"));
}

// TickMs: the pump's interval, 20 to 1000; anything else reads as 1000. The
// relay uses it, and only reads it: a save leaves the stored text alone.
TEST_F(RelaySettingsStoreTest, TickIsReadInItsRangeAndNeverWritten) {
    struct Case {
        const char* line;  // nullptr: no TickMs value
        int32_t tickMs;
    };
    // 19 and 1001 lie just outside the range 20 to 1000: "TickMs=19" loads as 1000, while
    // "TickMs=20" loads as 20.
    for (const Case& c :
         {Case{nullptr, 1000}, Case{"TickMs=soon\n", 1000}, Case{"TickMs=\n", 1000},
          Case{"TickMs=19\n", 1000}, Case{"TickMs=20\n", 20}, Case{"TickMs=50\n", 50},
          Case{"TickMs=1000\n", 1000}, Case{"TickMs=1001\n", 1000}, Case{"TickMs=-50\n", 1000}}) {
        SCOPED_TRACE(c.line ? c.line : "missing");
        WriteSettings(QString::fromLatin1(c.line ? c.line : "") + "QuakeServer=Quake 3 Server\n");
        EXPECT_EQ(LoadRelaySettings().TickMs, c.tickMs);

        RelayServer server;
        Start(server);
        EXPECT_EQ(server.Engine().PumpIntervalMs(), uint32_t(c.tickMs));
        // Called only because it makes the server save the section.
        server.Engine().SetStartMinimized(true);  // saves the section
        const QString text = SettingsText();
        EXPECT_TRUE(text.contains("StartMiniMized=1")) << text.toStdString();
        // The stored line survives a save unchanged, even when it is out of range, and a missing
        // value stays missing.
        if (c.line) {
            EXPECT_TRUE(text.contains(QString::fromLatin1(c.line))) << text.toStdString();
        } else {
            EXPECT_FALSE(text.contains("TickMs")) << text.toStdString();
        }
        server.Shutdown();
    }
}

// Delay, LiveViewerPort and LiveAllow are read in their range, a value out
// of it giving the default, and never written.
TEST_F(RelaySettingsStoreTest, DelayAndLiveTierSettingsAreReadAndNeverWritten) {
    struct Case {
        const char* lines;
        int32_t delay;
        int32_t livePort;
        const char* liveAllow;
    };
    const char* kDefault = "127.0.0.1/32,::1/128";
    // LiveViewerPort -1 means none is set: 70000 does not fit a port and reads as -1. Quotes
    // around LiveAllow are dropped, and one unreadable entry makes the whole list the default.
    for (const Case& c :
         {Case{"", 0, -1, kDefault}, Case{"Delay=30\n", 30, -1, kDefault},
          Case{"Delay=3600\n", 3600, -1, kDefault}, Case{"Delay=3601\n", 0, -1, kDefault},
          Case{"Delay=-5\n", 0, -1, kDefault}, Case{"Delay=soon\n", 0, -1, kDefault},
          Case{"LiveViewerPort=38963\n", 0, 38963, kDefault},
          Case{"LiveViewerPort=off\n", 0, -1, kDefault},
          Case{"LiveViewerPort=70000\n", 0, -1, kDefault},
          Case{"LiveAllow=10.0.0.0/8,2001:db8::/32\n", 0, -1, "10.0.0.0/8,2001:db8::/32"},
          Case{"LiveAllow=\"192.168.1.7\"\n", 0, -1, "192.168.1.7"},
          Case{"LiveAllow=10.0.0.0/8,nowhere\n", 0, -1, kDefault}}) {
        SCOPED_TRACE(c.lines);
        WriteSettings(QString::fromLatin1(c.lines) + "QuakeServer=Quake 3 Server\n");
        const RelaySettings settings = LoadRelaySettings();
        EXPECT_EQ(settings.Delay, c.delay);
        EXPECT_EQ(settings.LiveViewerPort, c.livePort);
        EXPECT_EQ(settings.LiveAllow, QString::fromLatin1(c.liveAllow));
        SaveRelaySettings(settings);
        const QString text = SettingsText();
        for (const char* name : {"Delay", "LiveViewerPort", "LiveAllow"}) {
            // Each name appears in the saved text exactly when the seeded lines held it.
            EXPECT_EQ(text.contains(name), QString::fromLatin1(c.lines).contains(name))
                << text.toStdString();
        }
    }
}

TEST_F(RelaySettingsStoreTest, ClearTextPasswordOfAnOlderStoreIsMigrated) {
    WriteSettings("Password=Sesame 42\nQuakeServer=Quake 2 Server\n");
    bool plain = false;
    // The out-parameter reports that the password was found in clear text.
    EXPECT_TRUE(LoadRelaySettings(&plain).Password.Matches("Sesame 42"));
    EXPECT_TRUE(plain);

    RelayServer server;
    Start(server);
    EXPECT_EQ(server.Engine().GameLetter().Byte(), '2');
    const QString text = SettingsText();
    EXPECT_FALSE(text.contains("Sesame")) << text.toStdString();
    EXPECT_FALSE(text.contains("Password=")) << text.toStdString();
    // "Sesame 42" is 9 bytes, so PasswordLength=9.
    EXPECT_TRUE(text.contains("PasswordLength=9")) << text.toStdString();
    EXPECT_TRUE(text.contains("QuakeServer=Quake 2 Server")) << text.toStdString();

    // The migrated password holds after a restart as well.
    const RelaySettings restarted = LoadRelaySettings(&plain);
    // The server's start replaced the clear text, so this load finds none.
    EXPECT_FALSE(plain);
    EXPECT_TRUE(restarted.Password.Matches("Sesame 42"));
    EXPECT_FALSE(restarted.Password.Matches("halvik!!!"));
}

TEST_F(RelaySettingsStoreTest, EditsAreStoredAndSurviveARestart) {
    RelayServer server;
    Start(server);
    server.Engine().SetPassword(QString::fromUtf8("pässwörd"));
    QString text = SettingsText();
    EXPECT_FALSE(text.contains("halvik"));
    EXPECT_FALSE(text.contains(QString::fromUtf8("pässwörd")));
    // ä and ö take two UTF-8 bytes each, so the 8 characters give 10.
    EXPECT_TRUE(text.contains("PasswordLength=10")) << text.toStdString();  // UTF-8 bytes
    EXPECT_TRUE(LoadRelaySettings().Password.Matches(QString::fromUtf8("pässwörd").toUtf8()));

    server.Engine().SetQuakeServer("Quake 2 Server");
    EXPECT_TRUE(SettingsText().contains("QuakeServer=Quake 2 Server"));

    server.Engine().SetPassword("");
    // An empty password is stored with length 0; it does not fall back to the default password.
    EXPECT_TRUE(SettingsText().contains("PasswordLength=0"));
    const RelaySettings restarted = LoadRelaySettings();
    EXPECT_EQ(restarted.Password.Length(), 0);
    EXPECT_FALSE(restarted.Password.Matches("halvik"));
    EXPECT_EQ(restarted.QuakeServer, "Quake 2 Server");
}

TEST(StoredPasswordDigestTest, SameDigestAsQtsPbkdf2) {
    // Digests stored by earlier versions were made with Qt's PBKDF2.
    for (const QByteArray& password :
         {QByteArray(""), QByteArray("halvik"), QString::fromUtf8("pässwörd").toUtf8()}) {
        // A fixed salt and 1000 iterations make both derivations deterministic, so their bytes can
        // be compared directly.
        const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        EXPECT_EQ(StoredPassword::Pbkdf2Sha256(password, salt, 1000, StoredPassword::kDigestSize),
                  QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt,
                                                     1000, StoredPassword::kDigestSize))
            << password.constData();
    }
}

}  // namespace
