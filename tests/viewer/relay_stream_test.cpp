#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

#include "common/settings_store.h"
#include "stream_core/replies.h"
#include "viewer_test_support.h"

using namespace viewer_test;

namespace {

// A sender that speaks the protocol: password, "OK3", then each frame (header
// and body as two writes) only after the "ACK" of the previous one.
class ScriptedSender {
public:
    bool Connect(quint16 port, const QByteArray& password) {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        if (!WaitFor([&] { return socket_.state() == QAbstractSocket::ConnectedState; }))
            return false;
        QObject::connect(&socket_, &QTcpSocket::readyRead,
                         [this] { replies_ += socket_.readAll(); });
        socket_.write(password);
        if (!WaitFor([&] { return replies_.size() >= 3; })) return false;
        const bool accepted = replies_ == vek::AcceptReply('3');
        replies_.clear();
        return accepted;
    }
    bool SendFrame(int number, const QByteArray& piece) {
        const QByteArray body = vek::CompressPiece(piece);
        socket_.write(vek::BuildFrameHeader('3', number, static_cast<int>(body.size())));
        socket_.write(body);
        if (!WaitFor([&] { return replies_.size() >= 3; })) return false;
        const bool acknowledged = replies_ == vek::kAckReply;
        replies_.clear();
        return acknowledged;
    }
    void Close() { socket_.disconnectFromHost(); }

private:
    QTcpSocket socket_;
    QByteArray replies_;
};

class RelayStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "viewer_relay_stream_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        gameDir = temp.filePath("q3") + "/";
        env = QProcessEnvironment::systemEnvironment();
        env.insert("VEKCOMM_SETTINGS", temp.filePath("VekComm.ini"));
        qputenv("VEKCOMM_SETTINGS", temp.filePath("VekComm.ini").toUtf8());
        SettingsStore("Config").WriteString("Quake3Dir", gameDir);
        qunsetenv("VEKCOMM_SETTINGS");
        relay.setProcessEnvironment(env);
        viewer.setProcessEnvironment(env);
        viewer.setWorkingDirectory(temp.path());
    }
    void TearDown() override {
        for (QProcess* process : {&viewer, &relay}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QTemporaryDir temp;
    QString gameDir;
    QProcessEnvironment env;
    QProcess relay;
    QProcess viewer;
};

TEST_F(RelayStreamTest, DemoThroughTheRealRelayIsRebuiltByteForByteAndTheGameStartsOnce) {
    const QByteArray demo = SharedDemo("duel.dm3");
    ASSERT_FALSE(demo.isEmpty()) << "VEK_DEMOS";
    ASSERT_TRUE(MakeStandInGame(gameDir, "quake3.exe"));

    const quint16 senderPort = FreePort();
    const quint16 viewerPort = FreePort();
    ASSERT_NE(senderPort, 0);
    ASSERT_NE(viewerPort, 0);
    ASSERT_NE(senderPort, viewerPort);
    // The relay's first line (on standard error) says it listens.
    relay.setProcessChannelMode(QProcess::MergedChannels);
    relay.start(VEKRELAY_PATH, {"--headless", "--sender-port", QString::number(senderPort),
                                "--viewer-port", QString::number(viewerPort), "--http-port",
                                "0"});
    ASSERT_TRUE(relay.waitForStarted(10000));
    ASSERT_TRUE(
        WaitFor([&] { return relay.canReadLine() || relay.state() == QProcess::NotRunning; }));
    ASSERT_EQ(relay.state(), QProcess::Running) << relay.readAllStandardError().toStdString();

    viewer.start(VEKSTREAM_PATH, {"--headless", "--relay", "127.0.0.1", "--viewer-port",
                                  QString::number(viewerPort)});
    ASSERT_TRUE(viewer.waitForStarted(10000));
    QByteArray viewerOutput;
    ASSERT_TRUE(WaitFor([&] {
        viewerOutput += viewer.readAllStandardOutput();
        return viewerOutput.contains("Waiting for Quake 3 Demo to start\n") ||
               viewer.state() == QProcess::NotRunning;
    }));
    ASSERT_EQ(viewer.state(), QProcess::Running) << viewerOutput.toStdString();

    ScriptedSender sender;
    ASSERT_TRUE(sender.Connect(senderPort, "halvik"));
    const auto pieces = Pieces(demo, 4);
    for (size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_TRUE(sender.SendFrame(static_cast<int>(i), pieces[i])) << i;
    }
    sender.Close();

    const QString demoPath = vek::JoinPath({gameDir, "baseq3/demos/streamdemo.dm3"});
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(demoPath).size() >= demo.size(); }, 60000));
    // The relay goes away: the viewer ends with it.
    relay.terminate();
    ASSERT_TRUE(WaitFor([&] { return viewer.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);
    EXPECT_TRUE(ReadFile(demoPath) == demo) << "rebuilt demo differs from duel.dm3";

    ASSERT_TRUE(WaitFor([&] { return !RecordedStarts(gameDir).empty(); }));
    const auto starts = RecordedStarts(gameDir);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], (QStringList{QDir(gameDir).canonicalPath(), "+demo", "streamdemo.dm3"}));
}

}  // namespace
