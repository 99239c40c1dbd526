#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "common/engine_error.h"
#include "common/error_box.h"
#include "common/settings_store.h"
#include "tests/support/relay_launcher.h"
#include "viewer/headless_viewer.h"
#include "viewer/viewer_client.h"
#include "viewer_test_support.h"

using namespace viewer_test;

namespace {

// The Qt adapter over loopback: a relay played by the test, the real
// 1,000 ms writer timer and the real program starter with a stand-in game.
class ViewerClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vek_test::EnsureApplication("viewer_client_tests"); }

    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        qputenv("VEKCOMM_SETTINGS", temp.filePath("VekComm.ini").toUtf8());
        vek::SetErrorBoxHandler([this](const QString&, const QString& text) { errors << text; });
        store = std::make_unique<SettingsStore>("Config");
        client = std::make_unique<vek::ViewerClient>(*store);
        QObject::connect(client.get(), &vek::ViewerClient::statusChanged,
                         [this](const QString& text) { statuses << text; });
        QObject::connect(client.get(), &vek::ViewerClient::connectionFinished,
                         [this] { ++finished; });
        store->WriteString("Quake2Dir", temp.filePath("q2") + "/");
        store->WriteString("Quake3Dir", temp.filePath("q3") + "/");
        client->StartUp({});
    }
    void TearDown() override {
        client.reset();
        vek::SetErrorBoxHandler({});
        qunsetenv("VEKCOMM_SETTINGS");
    }

    vek::ViewerEngine& Engine() { return client->Engine(); }

    QTemporaryDir temp;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<vek::ViewerClient> client;
    QStringList statuses;
    QStringList errors;
    int finished = 0;
};

TEST_F(ViewerClientTest, RebuildsTheDemoAndStartsTheStandInGameOnce) {
    const QByteArray demo = SharedDemo("testduel.dm2");
    ASSERT_FALSE(demo.isEmpty()) << "VEK_DEMOS";
    ASSERT_TRUE(MakeStandInGame(Engine().Quake2Dir(), "quake2.exe"));
    ScriptedRelay relay;
    Engine().SetViewerPort(relay.Port());
    Engine().Connect("127.0.0.1");
    ASSERT_TRUE(relay.WaitForViewer());

    relay.Send("2");
    const auto pieces = Pieces(demo, 3);
    for (size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_TRUE(relay.SendFrame('2', static_cast<int>(i), pieces[i])) << i;
    }
    EXPECT_EQ(relay.Acks(), QByteArray(static_cast<int>(pieces.size()), 'K'));
    const QString path = Engine().DemoFilePath();
    EXPECT_EQ(path, vek::JoinPath({Engine().Quake2Dir(), "baseq2/demos/streamdemo.dm2"}));
    ASSERT_TRUE(WaitFor([&] { return Engine().WriteIndex() == static_cast<int>(pieces.size()); }));
    EXPECT_EQ(ReadFile(path), demo);
    EXPECT_EQ(statuses.first(), "Waiting for Quake 2 Demo to start");
    // A recording the viewer reads: buffering until the game starts, then how
    // far behind live it plays.
    EXPECT_TRUE(statuses.at(1).startsWith("Buffering : Decompressed "))
        << statuses.join('|').toStdString();
    EXPECT_FALSE(statuses.filter(QRegularExpression("^Watching live, \\d+ s behind$")).isEmpty())
        << statuses.join('|').toStdString();

    ASSERT_TRUE(WaitFor([&] { return !RecordedStarts(Engine().Quake2Dir()).empty(); }));
    const auto starts = RecordedStarts(Engine().Quake2Dir());
    ASSERT_EQ(starts.size(), 1u);
    // Told to quit where its demo ends.
    EXPECT_EQ(starts[0],
              (QStringList{QDir(Engine().Quake2Dir()).canonicalPath(), "+set", "nextserver", "quit",
                           "+set", "game", "baseq2", "+map", "streamdemo.dm2"}));

    // The relay goes away: clean-up once, no message.
    relay.CloseViewer();
    ASSERT_TRUE(WaitFor([&] { return finished == 1; }));
    EXPECT_TRUE(client->WasConnected());
    EXPECT_FALSE(Engine().DemoFileOpen());
    EXPECT_EQ(statuses.last(), "");
    EXPECT_TRUE(errors.isEmpty());
}

// The settings store behind the engine's values: defaults for missing values
// and for a number that does not parse, the section written back whole.
TEST_F(ViewerClientTest, SettingsAreReadWithDefaultsAndWrittenBackWhole) {
    SettingsStore raw("Config");
    for (const QString& name : raw.Names()) raw.Remove(name);
    raw.WriteString("LastValidPacket", "not a number");
    raw.WriteString("LastDemoServer", "relay.example");
    const vek::ViewerSettings read = client->StoredSettings();
    EXPECT_EQ(read.LastValidPacket, -1);
    EXPECT_EQ(read.LastDemoServer, "relay.example");
    EXPECT_EQ(read.Quake2Dir, "C:\\Quake2");
    EXPECT_EQ(read.Quake3Dir, "C:\\Quake3");
    EXPECT_EQ(read.Quake2ModName, "baseq2");
    EXPECT_EQ(read.Quake3ModName, "baseq3");

    client->StartUp({});
    SettingsStore check("Config");
    EXPECT_EQ(check.Names(), (QStringList{"LastDemoServer", "LastValidPacket", "Quake2Dir",
                                          "Quake2ModName", "Quake3Dir", "Quake3ModName"}));
    EXPECT_EQ(check.ReadString("LastValidPacket", "?"), "-1");
    EXPECT_EQ(check.ReadString("LastDemoServer", "?"), "relay.example");
    EXPECT_EQ(check.ReadString("Quake2Dir", "?"), "C:\\Quake2");

    // A chosen game is stored, an unchosen one removed again.
    Engine().SetGame('3', "openarena");
    EXPECT_EQ(SettingsStore("Config").ReadString("Quake3Game", "?"), "openarena");
    Engine().SetGame('3', "");
    EXPECT_FALSE(SettingsStore("Config").Contains("Quake3Game"));
}

TEST_F(ViewerClientTest, RefusedConnectionCleansUpWithoutAMessage) {
    quint16 port;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    Engine().SetViewerPort(port);
    Engine().Connect("127.0.0.1");
    ASSERT_TRUE(WaitFor([&] { return finished == 1; }));
    EXPECT_FALSE(client->WasConnected());
    EXPECT_FALSE(client->LastSocketError().isEmpty());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(statuses, QStringList{""});
}

TEST_F(ViewerClientTest, UnresolvableAddressIsShownWithoutTheCleanUp) {
    // A name with an empty label is refused by the resolver without asking
    // any name server.
    Engine().Connect("no..such.host");
    ASSERT_TRUE(WaitFor([&] { return finished == 1; }));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_FALSE(client->WasConnected());
    // No connection ended, so the status panel was not touched.
    EXPECT_TRUE(statuses.isEmpty()) << statuses.join('|').toStdString();
    EXPECT_FALSE(Engine().WriterEnabled());

    // The viewer is idle again: the next Connect starts a new attempt.
    ScriptedRelay relay;
    Engine().SetViewerPort(relay.Port());
    Engine().Connect("127.0.0.1");
    ASSERT_TRUE(relay.WaitForViewer());
    relay.Send("3");
    ASSERT_TRUE(relay.SendFrame('3', 0, "piece"));
    EXPECT_EQ(Engine().Packets().Count(), 1);
}

TEST_F(ViewerClientTest, ConnectWithoutAddressOrDuringAnAttemptThrows) {
    EXPECT_THROW(Engine().Connect(""), vek::IoError);
    ScriptedRelay relay;
    Engine().SetViewerPort(relay.Port());
    Engine().Connect("127.0.0.1");
    // Still connecting: the second attempt is refused, the first goes on.
    EXPECT_THROW(Engine().Connect("127.0.0.1"), vek::IoError);
    ASSERT_TRUE(relay.WaitForViewer());
    relay.Send("3");
    ASSERT_TRUE(relay.SendFrame('3', 0, "piece"));
    EXPECT_EQ(Engine().Packets().Count(), 1);
}

TEST_F(ViewerClientTest, WriterTimerIsAPreciseSecondOffUntilTheDemoFileOpens) {
    auto* timer = client->findChild<QTimer*>("WriteStreamToFile");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
    EXPECT_FALSE(timer->isActive());
}

// The writer tick of the run: --tick-ms when given, else the setting TickMs
// (20 to 1000, anything else 1000); the timer starts with it once a demo file
// opens, and the setting stays as it was.
TEST_F(ViewerClientTest, WriterTimerRunsOnTheTickOfTheOptionOrTheSetting) {
    struct Case {
        const char* setting;  // nullptr: none stored
        int option;           // 0: no --tick-ms
        int interval;
    };
    for (const Case& c : {Case{nullptr, 0, 1000}, Case{"50", 0, 50}, Case{"50", 200, 200},
                          Case{"1001", 0, 1000}, Case{nullptr, 20, 20}}) {
        SCOPED_TRACE(testing::Message() << (c.setting ? c.setting : "none") << " / " << c.option);
        store->Remove("TickMs");
        if (c.setting) store->WriteString("TickMs", c.setting);
        vek::ViewerClient ticking(*store, nullptr, c.option);
        ticking.StartUp({});
        EXPECT_EQ(ticking.Engine().TickMs(), c.interval);
        ScriptedRelay relay;
        ticking.Engine().SetViewerPort(relay.Port());
        ticking.Engine().Connect("127.0.0.1");
        ASSERT_TRUE(relay.WaitForViewer());
        relay.Send("3");
        ASSERT_TRUE(relay.SendFrame('3', 0, "piece"));
        auto* timer = ticking.findChild<QTimer*>("WriteStreamToFile");
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), c.interval);
        ticking.Engine().Disconnect();
        EXPECT_EQ(store->ReadString("TickMs", "none"), c.setting ? c.setting : "none");
    }
}

// The setting StartBuffer: seconds from 0 to 60, anything else 1; read only.
TEST_F(ViewerClientTest, StartBufferComesFromTheSettingAndIsNeverWritten) {
    struct Case {
        const char* setting;  // nullptr: none stored
        int ms;
    };
    for (const Case& c :
         {Case{nullptr, 1000}, Case{"2.5", 2500}, Case{"0", 0}, Case{"60", 60000}, Case{"61", 1000},
          Case{"-1", 1000}, Case{"soon", 1000}, Case{"nan", 1000}}) {
        SCOPED_TRACE(c.setting ? c.setting : "none");
        store->Remove("StartBuffer");
        if (c.setting) store->WriteString("StartBuffer", c.setting);
        vek::ViewerClient viewer(*store);
        viewer.StartUp({});
        EXPECT_EQ(viewer.Engine().StartBufferMs(), c.ms);
        viewer.Engine().SaveSettings();
        EXPECT_EQ(store->ReadString("StartBuffer", "none"), c.setting ? c.setting : "none");
    }
}

// The setting Behind: seconds from 0 to 3600, anything else 0; read only.
TEST_F(ViewerClientTest, BehindComesFromTheSettingAndIsNeverWritten) {
    struct Case {
        const char* setting;  // nullptr: none stored
        int ms;
    };
    for (const Case& c :
         {Case{nullptr, 0}, Case{"20", 20000}, Case{"0.5", 500}, Case{"3600", 3600000},
          Case{"3601", 0}, Case{"-5", 0}, Case{"later", 0}}) {
        SCOPED_TRACE(c.setting ? c.setting : "none");
        store->Remove("Behind");
        if (c.setting) store->WriteString("Behind", c.setting);
        vek::ViewerClient viewer(*store);
        viewer.StartUp({});
        EXPECT_EQ(viewer.Engine().BehindMs(), c.ms);
        viewer.Engine().SaveSettings();
        EXPECT_EQ(store->ReadString("Behind", "none"), c.setting ? c.setting : "none");
    }
}

// The headless control lines: the moves of the window's time line; anything
// else is no command. Without a stream nothing moves.
TEST_F(ViewerClientTest, HeadlessControlLinesAreTheTimeLineMoves) {
    struct Case {
        const char* line;
        bool command;
    };
    vek::ViewerClient viewer(*store);
    viewer.StartUp({});
    for (const Case& c :
         {Case{"move 30", true}, Case{"move 12.5", true}, Case{"  Move   0 ", true},
          Case{"replay", true}, Case{"previous frag", true}, Case{"next  frag", true},
          Case{"live", true}, Case{"move", false}, Case{"move -3", false}, Case{"move soon", false},
          Case{"jump", false}, Case{"livejournal", false}}) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(vek::RunViewerControl(viewer.Engine(), QString::fromLatin1(c.line)), c.command);
        EXPECT_FALSE(viewer.Engine().Moved());
        EXPECT_EQ(viewer.Engine().PlaybackState(), vek::ViewerEngine::Playback::NotStarted);
    }
}

TEST_F(ViewerClientTest, DisconnectClosesTheConnectionOnce) {
    ScriptedRelay relay;
    Engine().SetViewerPort(relay.Port());
    Engine().Connect("127.0.0.1");
    ASSERT_TRUE(relay.WaitForViewer());
    relay.Send("3");
    ASSERT_TRUE(relay.SendFrame('3', 0, "piece"));
    Engine().Disconnect();
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(Engine().DemoFileOpen());
    ASSERT_TRUE(WaitFor([&] { return relay.ViewerClosed(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);
}

TEST_F(ViewerClientTest, BadHeaderDropsTheConnection) {
    ScriptedRelay relay;
    Engine().SetViewerPort(relay.Port());
    Engine().Connect("127.0.0.1");
    ASSERT_TRUE(relay.WaitForViewer());
    relay.Send("33abc000010");
    ASSERT_TRUE(WaitFor([&] { return finished == 1; }));
    ASSERT_TRUE(WaitFor([&] { return relay.ViewerClosed(); }));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(relay.Acks().isEmpty());
}

TEST_F(ViewerClientTest, HttpAddressRetriesInTheStatusLineUntilDisconnected) {
    const vek_test::RefusingPort refusing;
    const quint16 port = refusing.Port();
    ASSERT_NE(port, 0);
    Engine().Connect(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    ASSERT_TRUE(WaitFor([&] { return statuses.contains("Connection refused; retrying in 1 s"); }));
    // Connect is ignored while it is under way; Disconnect ends it.
    Engine().Connect(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    Engine().Disconnect();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(statuses.last(), "");
    const int shown = statuses.size();
    WaitFor([] { return false; }, 2500);
    EXPECT_EQ(statuses.size(), shown);  // no more tries
    EXPECT_TRUE(errors.isEmpty());

    // An address that is not a URL is refused at once.
    EXPECT_THROW(Engine().Connect("http://"), vek::IoError);
    EXPECT_THROW(Engine().Connect("http://host/path?query"), vek::IoError);
    EXPECT_THROW(Engine().Connect("https:///"), vek::IoError);
}

// The stream's HTTP address names a folder of the relay: stream.json is
// asked for under it, for either address form (with or without the slash).
TEST_F(ViewerClientTest, StreamHttpAddressFetchesUnderItsPath) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QStringList requests;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [socket, &requests] {
            const QByteArray head = socket->readAll();
            requests << QString::fromLatin1(head.left(head.indexOf("\r\n")));
            socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
        });
    });
    for (const char* path : {"/streams/cup1/", "/streams/cup1"}) {
        requests.clear();
        Engine().Connect(
            QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
        ASSERT_TRUE(WaitFor([&] { return !requests.isEmpty(); })) << path;
        EXPECT_EQ(requests.first(), "GET /streams/cup1/stream.json HTTP/1.1") << path;
        Engine().Disconnect();
    }
}

}  // namespace
