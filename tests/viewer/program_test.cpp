#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "common/settings_store.h"
#include "viewer_test_support.h"

using namespace viewer_test;

namespace {

// VekStream --headless as a real process against a relay played by the test.
class HeadlessViewerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "viewer_program_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        ini = temp.filePath("VekComm.ini");
        gameDir = temp.filePath("q3") + "/";
        qputenv("VEKCOMM_SETTINGS", ini.toUtf8());
        SettingsStore settings("Config");
        settings.WriteString("Quake3Dir", gameDir);
        settings.WriteString("Quake2Dir", "C:\\Quake2");
        qunsetenv("VEKCOMM_SETTINGS");
    }

    void Start(const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VEKCOMM_SETTINGS", ini);
        viewer.setProcessEnvironment(env);
        viewer.setWorkingDirectory(temp.path());
        viewer.start(VEKSTREAM_PATH, arguments);
        ASSERT_TRUE(viewer.waitForStarted(10000));
    }
    void StartAgainst(quint16 port) {
        Start({"--headless", "--relay", "127.0.0.1", "--viewer-port", QString::number(port)});
    }
    bool WaitForExit() {
        return WaitFor([&] { return viewer.state() == QProcess::NotRunning; }, 60000);
    }
    QStringList OutputLines() {
        output += viewer.readAllStandardOutput();
        return QString::fromUtf8(output).split('\n');
    }

    bool SettingsStoreHas(const QString& name) {
        qputenv("VEKCOMM_SETTINGS", ini.toUtf8());
        const bool has = SettingsStore("Config").Contains(name);
        qunsetenv("VEKCOMM_SETTINGS");
        return has;
    }

    QTemporaryDir temp;
    QString ini;
    QString gameDir;
    QProcess viewer;
    QByteArray output;
};

TEST_F(HeadlessViewerTest, WritesEveryReceivedPacketThenExitsWhenTheRelayCloses) {
    const QByteArray demo = SharedDemo("duel.dm3");
    ASSERT_FALSE(demo.isEmpty()) << "VEK_DEMOS";
    ASSERT_TRUE(MakeStandInGame(gameDir, "quake3.exe"));
    ScriptedRelay relay;
    StartAgainst(relay.Port());
    ASSERT_TRUE(relay.WaitForViewer());
    relay.Send("3");
    const auto pieces = Pieces(demo, 4);
    for (size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_TRUE(relay.SendFrame('3', static_cast<int>(i), pieces[i])) << i;
    }
    // Closed at once: the packets not yet written must still reach the file.
    relay.CloseViewer();
    ASSERT_TRUE(WaitForExit());
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);

    const QString demoPath = vek::JoinPath({gameDir, "baseq3/demos/streamdemo.dm3"});
    EXPECT_TRUE(ReadFile(demoPath) == demo) << "rebuilt demo differs from duel.dm3";

    const QStringList lines = OutputLines();
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], "Waiting for Quake 3 Demo to start");
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(lines[i].startsWith("Buffering : Decompressed ")) << i;
    EXPECT_TRUE(lines[4].endsWith(QString(" into %1 kb").arg(demo.size() / 1024)));
    EXPECT_EQ(lines.mid(5), (QStringList{"", ""}));  // the clean-up's empty status, then the end

    ASSERT_TRUE(WaitFor([&] { return !RecordedStarts(gameDir).empty(); }));
    const auto starts = RecordedStarts(gameDir);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], (QStringList{QDir(gameDir).canonicalPath(), "+demo", "streamdemo.dm3"}));
}

// --game picks the engine for this run: the demo is rebuilt where that
// engine reads it, under HOME, and --game-program is started on it there.
TEST_F(HeadlessViewerTest, GameOptionPlaysTheStreamWithThatEngine) {
    const QByteArray demo = SharedDemo("team_chat.dm_68");
    ASSERT_FALSE(demo.isEmpty()) << "VEK_DEMOS";
    const QString home = temp.filePath("home");
    const QString tools = temp.filePath("tools") + "/";
    ASSERT_TRUE(MakeStandInGame(tools, "oa"));
    ScriptedRelay relay;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VEKCOMM_SETTINGS", ini);
    env.insert("HOME", home);
    viewer.setProcessEnvironment(env);
    viewer.start(VEKSTREAM_PATH, {"--headless", "--relay", "127.0.0.1", "--viewer-port",
                                  QString::number(relay.Port()), "--game", "openarena",
                                  "--game-program", tools + "oa"});
    ASSERT_TRUE(viewer.waitForStarted(10000));
    ASSERT_TRUE(relay.WaitForViewer());
    relay.Send("3");
    const auto pieces = Pieces(demo, 3);
    for (size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_TRUE(relay.SendFrame('3', static_cast<int>(i), pieces[i])) << i;
    }
    relay.CloseViewer();
    ASSERT_TRUE(WaitForExit());
    EXPECT_EQ(viewer.exitCode(), 0);
    EXPECT_EQ(ReadFile(home + "/.openarena/baseoa/demos/streamdemo.dm_71"), demo);
    const auto starts = RecordedStarts(tools);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], QStringList({home + "/.openarena", "+demo", "streamdemo.dm_71"}));
    // Nothing of the run was stored.
    EXPECT_FALSE(SettingsStoreHas("Quake3Game"));
}

TEST_F(HeadlessViewerTest, InflateFailureIsPrintedAndReceivingGoesOn) {
    ScriptedRelay relay;
    StartAgainst(relay.Port());
    ASSERT_TRUE(relay.WaitForViewer());
    relay.Send("3" + vek::BuildFrameHeader('3', 0, 0));
    ASSERT_TRUE(WaitFor([&] { return relay.Acks() == "K"; }));
    ASSERT_TRUE(WaitFor(
        [&] { return OutputLines().contains("Error in Archiving Routines: buffer error."); }));
    ASSERT_TRUE(relay.SendFrame('3', 1, "more"));
    relay.CloseViewer();
    ASSERT_TRUE(WaitForExit());
    EXPECT_EQ(viewer.exitCode(), 0);
    EXPECT_EQ(ReadFile(vek::JoinPath({gameDir, "baseq3/demos/streamdemo.dm3"})), QByteArray());
}

TEST_F(HeadlessViewerTest, BadFrameHeaderDropsTheConnectionWithANonZeroExit) {
    ScriptedRelay relay;
    StartAgainst(relay.Port());
    ASSERT_TRUE(relay.WaitForViewer());
    relay.Send("33x01000010");
    ASSERT_TRUE(WaitForExit());
    EXPECT_EQ(viewer.exitCode(), 3);
    EXPECT_TRUE(relay.Acks().isEmpty());
    EXPECT_TRUE(viewer.readAllStandardError().contains("dropped"));
}

TEST_F(HeadlessViewerTest, NoRelayMeansANonZeroExit) {
    quint16 port;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    StartAgainst(port);
    ASSERT_TRUE(WaitForExit());
    EXPECT_EQ(viewer.exitCode(), 1);
    EXPECT_FALSE(viewer.readAllStandardError().isEmpty());
    // The refused attempt ran the clean-up: its empty status is the only line.
    EXPECT_EQ(OutputLines(), (QStringList{"", ""}));
}

TEST_F(HeadlessViewerTest, UnresolvableRelayPrintsTheErrorAndExitsWithOne) {
    Start({"--headless", "--relay", "no..such.host"});
    ASSERT_TRUE(WaitForExit());
    EXPECT_EQ(viewer.exitCode(), 1);
    // The error, with the error box's full stop, and no status change.
    const QStringList lines = OutputLines();
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_TRUE(lines[0].endsWith('.')) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "");
    EXPECT_FALSE(viewer.readAllStandardError().isEmpty());
}

TEST_F(HeadlessViewerTest, OptionsAreChecked) {
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* expected;
    };
    const Case cases[] = {
        {{"--help"}, 0, "--viewer-port"},
        {{"--headless"}, 2, "--relay"},
        {{"--headless", "--relay", "127.0.0.1", "--viewer-port", "0"}, 2, "--viewer-port"},
        {{"--headless", "--relay", "127.0.0.1", "--viewer-port", "x"}, 2, "--viewer-port"},
        {{"--headless", "--relay", "127.0.0.1", "--viewer-port"}, 2, "viewer-port"},
        {{"--headless", "--bogus"}, 2, "bogus"},
        {{"--headless", "--relay", "127.0.0.1", "stray"}, 2, "stray"},
        {{"--help"}, 0, "--game-program"},
        {{"--list-games"}, 0, "\nopenarena\t3\tOpenArena\t"},
        {{"--headless", "--relay", "127.0.0.1", "--game", "doom"}, 2, "unknown game \"doom\""},
        {{"--headless", "--relay", "127.0.0.1", "--game", ""}, 2, "--game needs a game name"},
        {{"--headless", "--relay", "127.0.0.1", "--game-program", "/x"},
         2,
         "--game-program needs --game NAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VEKCOMM_SETTINGS", ini);
        process.setProcessEnvironment(env);
        process.start(VEKSTREAM_PATH, c.arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), c.exitCode);
        const QByteArray all = process.readAllStandardOutput() + process.readAllStandardError();
        EXPECT_TRUE(all.contains(c.expected)) << all.toStdString();
    }
}

}  // namespace
