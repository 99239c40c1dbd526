#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <stdexcept>
#include <vector>

#include "common/settings_store.h"
#include "raw_peers.h"
#include "relay/relay_server.h"
#include "test_wait.h"

// The Qt adapter in this process, on loopback ports the system picks.
namespace {

class RelayServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        qputenv("VEKCOMM_SETTINGS", dir_.filePath("VekComm.ini").toUtf8());
    }
    void TearDown() override { qunsetenv("VEKCOMM_SETTINGS"); }

    void Start(RelayServer& server) {
        QString error;
        ASSERT_TRUE(server.Start(QHostAddress::LocalHost, 0, 0, error)) << error.toStdString();
    }
    // True once the connection was made, also when the relay has closed it
    // again by the time this looks.
    static bool Connect(QTcpSocket& socket, quint16 port) {
        bool connected = false;
        const auto watch =
            QObject::connect(&socket, &QTcpSocket::connected, [&] { connected = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
        const bool made = WaitFor([&] { return connected; });
        QObject::disconnect(watch);
        return made;
    }
    // Waits for exactly expected to arrive.
    static bool Receives(QTcpSocket& socket, const QByteArray& expected) {
        QByteArray received;
        WaitFor([&] {
            received += socket.readAll();
            return received.size() >= expected.size();
        });
        return received == expected;
    }
    static bool ClosedByRelay(QTcpSocket& socket) {
        return WaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; });
    }

    QTemporaryDir dir_;
};

TEST_F(RelayServerTest, TimersRunEveryFullSecond) {
    RelayServer server;
    for (const char* name : {"SendDemoData", "PasswordTimeOut"}) {
        SCOPED_TRACE(name);
        const auto* timer = server.findChild<QTimer*>(QString::fromLatin1(name));
        ASSERT_NE(timer, nullptr);
        EXPECT_EQ(timer->interval(), 1000);
        // Never early: a coarse timer may fire up to 50 ms before its time.
        EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
        EXPECT_FALSE(timer->isActive());
    }
    Start(server);
    EXPECT_TRUE(server.findChild<QTimer*>("SendDemoData")->isActive());
    EXPECT_FALSE(server.findChild<QTimer*>("PasswordTimeOut")->isActive());
}

// The pump's timer runs on this run's tick: --tick-ms when given (the
// setting stays as it was), else the setting TickMs; the authentication
// timer keeps its second.
TEST_F(RelayServerTest, PumpTimerRunsOnTheTickOfTheOptionOrTheSetting) {
    struct Case {
        const char* setting;  // nullptr: none stored
        int option;           // 0: no --tick-ms
        int interval;
    };
    for (const Case& c : {Case{nullptr, 0, 1000}, Case{"50", 0, 50}, Case{"50", 200, 200},
                          Case{nullptr, 20, 20}, Case{"never", 0, 1000}}) {
        SCOPED_TRACE(testing::Message() << (c.setting ? c.setting : "none") << " / " << c.option);
        QFile::remove(dir_.filePath("VekComm.ini"));
        if (c.setting) SettingsStore("Relay").WriteString("TickMs", c.setting);
        RelayServer server;
        server.SetTickMs(c.option);
        Start(server);
        const auto* pump = server.findChild<QTimer*>("SendDemoData");
        EXPECT_TRUE(pump->isActive());
        EXPECT_EQ(pump->interval(), c.interval);
        EXPECT_EQ(server.findChild<QTimer*>("PasswordTimeOut")->interval(), 1000);
        server.Shutdown();
        EXPECT_EQ(SettingsStore("Relay").ReadString("TickMs", "none"),
                  QString::fromLatin1(c.setting ? c.setting : "none"));
    }
}

TEST_F(RelayServerTest, SenderArrivingWhileTheCurrentOneIsClosingIsClosedToo) {
    RelayServer server;
    Start(server);
    QTcpSocket first;
    ASSERT_TRUE(Connect(first, server.SenderPort()));
    first.write("halvik");
    ASSERT_TRUE(Receives(first, "OK3"));
    const ConnectionId firstId = server.Engine().SenderClient();

    // The relay closes its streaming sender (as the idle expiry or a bad
    // header does) just as the next connection opens, before that close is
    // through: the new one is not adopted, and must not stay.
    bool closeAsked = false;
    QObject::connect(&server, &RelayServer::LogLine, &server, [&](const QString& line) {
        if (!closeAsked && line.endsWith(QStringLiteral(" DEMO SENDER CONNECTED"))) {
            closeAsked = true;
            server.Close(firstId);
        }
    });
    QTcpSocket second;
    ASSERT_TRUE(Connect(second, server.SenderPort()));
    ASSERT_TRUE(WaitFor([&] { return closeAsked; }));
    EXPECT_TRUE(ClosedByRelay(first));
    EXPECT_TRUE(ClosedByRelay(second));
    ASSERT_TRUE(
        WaitFor([&] { return server.Engine().SenderState() == vek::RelaySenderState::Idle; }));

    // The slot is free: the next sender is adopted and accepted.
    QTcpSocket third;
    ASSERT_TRUE(Connect(third, server.SenderPort()));
    third.write("halvik");
    EXPECT_TRUE(Receives(third, "OK3"));
    EXPECT_EQ(third.state(), QAbstractSocket::ConnectedState);
}

// A world whose peer addresses cannot be had: every engine handler that asks
// for one fails.
class FailingServer : public RelayServer {
public:
    QString PeerAddress(ConnectionId) const override { throw std::runtime_error("no address"); }
};

TEST_F(RelayServerTest, HandlerErrorsGoToTheLogOrTheOwnersHandlerNotToABox) {
    FailingServer server;
    QStringList log;
    QObject::connect(&server, &RelayServer::LogLine, &server,
                     [&](const QString& line) { log << line.mid(9); });
    Start(server);
    QTcpSocket viewer;
    ASSERT_TRUE(Connect(viewer, server.ViewerPort()));
    ASSERT_TRUE(WaitFor([&] { return log.contains("ERROR : no address"); }))
        << log.join('|').toStdString();
    // What the handler sent before it failed is still sent, and the relay goes on.
    EXPECT_TRUE(Receives(viewer, "3"));

    QStringList reported;
    server.SetErrorHandler([&](const QString& text) { reported << text; });
    QTcpSocket sender;
    ASSERT_TRUE(Connect(sender, server.SenderPort()));
    ASSERT_TRUE(WaitFor([&] { return !reported.isEmpty(); }));
    EXPECT_EQ(reported, QStringList{"no address"});
    EXPECT_EQ(log.count("ERROR : no address"), 1);
}

TEST_F(RelayServerTest, AcceptErrorShedsTheWaitingConnectionsAndAcceptingGoesOn) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' own checks need descriptors (a pipe to probe memory):
    // in a process that has none left they report errors that are not there.
    GTEST_SKIP() << "runs in the build without sanitizers";
#endif
    RelayServer server;
    QStringList log;
    QObject::connect(&server, &RelayServer::LogLine, &server,
                     [&](const QString& line) { log << line.mid(9); });
    Start(server);
    const int viewerLimit = server.MaxViewers();

    // Connections queue up while the event loop does not run; then this
    // process, relay included, has no descriptor left until the relay has
    // dealt with them.
    auto runOutOfDescriptors = [&] {
        RawPeers waiting;
        for (int i = 0; i < 20; ++i) ASSERT_GE(waiting.Open(server.ViewerPort()), 0);
        rlimit saved = {};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
        const rlim_t open =
            rlim_t(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System).size());
        rlimit tight = saved;
        tight.rlim_cur = open + 16;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        std::vector<int> filler;
        for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            filler.push_back(fd);
        }
        // The relay cannot take them: it closes them all.
        EXPECT_TRUE(waiting.WaitSettled(0, 20, 1));
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(waiting.Closed(i) && waiting.Received(i).isEmpty()) << i;
        for (int fd : filler) ::close(fd);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    };
    const QString line = QStringLiteral("ACCEPT ERROR : Too many open files");

    // It says so once.
    runOutOfDescriptors();
    EXPECT_EQ(log.count(line), 1) << log.join('|').toStdString();

    // With descriptors free again it serves the next ones at once.
    RawPeers next;
    for (int i = 0; i < 3; ++i) ASSERT_GE(next.Open(server.ViewerPort()), 0);
    EXPECT_TRUE(next.WaitSettled(0, 3, 1));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(next.Received(i), "3") << i;
    EXPECT_EQ(server.MaxViewers(), viewerLimit);
    EXPECT_EQ(log.count(line), 1);

    // Once accepting has gone well for over a second the episode is over: a
    // second shortage is a second episode, and is logged again.
    WaitFor([] { return false; }, 1100);
    RawPeers later;
    ASSERT_GE(later.Open(server.ViewerPort()), 0);
    EXPECT_TRUE(later.WaitSettled(0, 1, 1));
    EXPECT_EQ(later.Received(0), "3");
    runOutOfDescriptors();
    EXPECT_EQ(log.count(line), 2) << log.join('|').toStdString();
}

}  // namespace
