/*
 * Runs the real relay program with headless VekStream viewers, and in one test the camera program
 * too, and checks that demos sent into the relay come out byte for byte over TCP and over HTTP.
 * RelayStreamTest writes a settings file in SetUp, hands every child the same environment, and
 * kills anything still running in TearDown. ScriptedSender plays the demo sender on the relay's
 * sender port: it connects, sends the password, then sends each frame only after the previous one
 * was acknowledged. StartViewer and StartHeadless start a viewer and return once it has printed
 * its first status line, or once it has failed.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <memory>

#include "common/settings_store.h"
#include "stream_core/replies.h"
#include "tests/support/relay_launcher.h"
#include "viewer_test_support.h"

using namespace viewer_test;

namespace {

// A sender that speaks the protocol: password, "OK3", then each frame (header
// and body as two writes) only after the "ACK" of the previous one.
class ScriptedSender {
public:
    // Returns false if the socket does not connect, if no reply of at least 3 bytes arrives, or if
    // the reply is not the acceptance for game letter '3'.
    bool Connect(quint16 port, const QByteArray& password) {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        if (!WaitFor([&] { return socket_.state() == QAbstractSocket::ConnectedState; }))
            return false;
        // Hooked only after connecting; from then on every reply byte collects in replies_.
        QObject::connect(&socket_, &QTcpSocket::readyRead,
                         [this] { replies_ += socket_.readAll(); });
        socket_.write(password);
        if (!WaitFor([&] { return replies_.size() >= 3; })) return false;
        // An exact comparison, so a longer reply counts as a refusal.
        const bool accepted = replies_ == vek::AcceptReply('3');
        // Cleared so the next SendFrame sees only its own reply.
        replies_.clear();
        return accepted;
    }
    bool SendFrame(int number, const QByteArray& piece) {
        // The header has to carry the compressed length, so the body is built first.
        const QByteArray body = vek::CompressPiece(piece);
        socket_.write(vek::BuildFrameHeader('3', number, static_cast<int>(body.size())));
        socket_.write(body);
        // Waits for the relay's 3-byte reply before the caller may send the next frame.
        if (!WaitFor([&] { return replies_.size() >= 3; })) return false;
        const bool acknowledged = replies_ == vek::kAckReply;
        replies_.clear();
        return acknowledged;
    }
    void Close() { socket_.disconnectFromHost(); }

private:
    // Declared before replies_ and used by the readyRead lambda, which captures this, so the
    // sender must outlive any pending reads.
    QTcpSocket socket_;
    QByteArray replies_;
};

class RelayStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vek_test::EnsureApplication("viewer_relay_stream_tests"); }

    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        gameDir = temp.filePath("q3") + "/";
        // Every child gets the system environment plus the ini path.
        env = QProcessEnvironment::systemEnvironment();
        env.insert("VEKCOMM_SETTINGS", temp.filePath("VekComm.ini"));
        // Set only for the SettingsStore write in this process and cleared again right after.
        qputenv("VEKCOMM_SETTINGS", temp.filePath("VekComm.ini").toUtf8());
        SettingsStore("Config").WriteString("Quake3Dir", gameDir);
        qunsetenv("VEKCOMM_SETTINGS");
        relay.setProcessEnvironment(env);
        viewer.setProcessEnvironment(env);
        viewer.setWorkingDirectory(temp.path());
    }
    void TearDown() override {
        // Kills anything still running, so no child outlives its test; this also covers tests that
        // end on a failed ASSERT.
        for (QProcess* process : {&viewer, &relay}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // Starts the relay on free ports; returns its HTTP port (0 on failure).
    quint16 StartRelayWithHttp(quint16& senderPort, quint16& viewerPort) {
        // Merged channels let relayOutput catch the relay's lines whichever stream they come on.
        relay.setProcessChannelMode(QProcess::MergedChannels);
        const vek_test::RelayPorts ports = vek_test::StartRelay(
            relay, VEKRELAY_PATH, vek_test::RelayArgumentsOnFreePorts(), relayOutput);
        senderPort = ports.sender;
        viewerPort = ports.viewer;
        return ports.http;
    }
    // Starts a headless viewer on relay address and waits until it has taken
    // the game letter.
    bool StartViewer(QProcess& process, const QStringList& relayArguments, QByteArray& output) {
        // Puts "--relay" in front of the address arguments and leaves the rest to StartHeadless.
        return StartHeadless(process, QStringList{"--relay"} + relayArguments, output);
    }
    // The same with the arguments after --headless as given.
    bool StartHeadless(QProcess& process, const QStringList& arguments, QByteArray& output) {
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(temp.path());
        process.start(VEKSTREAM_PATH, QStringList{"--headless"} + arguments);
        // False if the process never starts, if it exits before printing the waiting line, or if
        // the wait times out.
        if (!process.waitForStarted(10000)) return false;
        return WaitFor([&] {
                   // The caller's buffer keeps everything read, so later reads continue from it.
                   output += process.readAllStandardOutput();
                   return output.contains("Waiting for Quake 3 Demo to start\n") ||
                          process.state() == QProcess::NotRunning;
               }) &&
               process.state() == QProcess::Running;
    }

    QTemporaryDir temp;
    QString gameDir;
    QProcessEnvironment env;
    QProcess relay;
    QProcess viewer;
    QByteArray relayOutput;
};

TEST_F(RelayStreamTest, DemoThroughTheRealRelayIsRebuiltByteForByteAndTheGameStartsOnce) {
    const QByteArray demo = SharedDemo("duel.dm3");
    ASSERT_FALSE(demo.isEmpty()) << "VEK_DEMOS";
    ASSERT_TRUE(MakeStandInGame(gameDir, "quake3.exe"));

    // The relay's first line (on standard error) says it listens, and where.
    relay.setProcessChannelMode(QProcess::MergedChannels);
    const vek_test::RelayPorts ports = vek_test::StartRelay(
        relay, VEKRELAY_PATH, vek_test::RelayArgumentsOnFreePorts(), relayOutput);
    // The relay's ports come from its own output, so that output is printed when they are not
    // found.
    ASSERT_TRUE(ports.found) << relayOutput.toStdString();
    ASSERT_EQ(relay.state(), QProcess::Running) << relayOutput.toStdString();
    const quint16 senderPort = ports.sender;
    const quint16 viewerPort = ports.viewer;

    viewer.start(VEKSTREAM_PATH, {"--headless", "--relay", "127.0.0.1", "--viewer-port",
                                  QString::number(viewerPort)});
    ASSERT_TRUE(viewer.waitForStarted(10000));
    QByteArray viewerOutput;
    ASSERT_TRUE(WaitFor([&] {
        viewerOutput += viewer.readAllStandardOutput();
        return viewerOutput.contains("Waiting for Quake 3 Demo to start\n") ||
               viewer.state() == QProcess::NotRunning;
    }));
    // A viewer that ended instead of waiting fails here and shows what it printed.
    ASSERT_EQ(viewer.state(), QProcess::Running) << viewerOutput.toStdString();

    ScriptedSender sender;
    // The relay accepts the sender only with this password.
    ASSERT_TRUE(sender.Connect(senderPort, "halvik"));
    const auto pieces = Pieces(demo, 4);
    for (size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_TRUE(sender.SendFrame(static_cast<int>(i), pieces[i])) << i;
    }
    sender.Close();

    const QString demoPath = vek::JoinPath({gameDir, "baseq3/demos/streamdemo.dm3"});
    // Waits until the file is at least as long as the demo, allowing up to 60 s for the relay to
    // pass everything on.
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(demoPath).size() >= demo.size(); }, 60000));
    // The relay goes away: the viewer ends with it.
    relay.terminate();
    // Exit 0 shows the viewer treats the relay going away as a normal end.
    ASSERT_TRUE(WaitFor([&] { return viewer.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(viewer.exitCode(), 0);
    EXPECT_TRUE(ReadFile(demoPath) == demo) << "rebuilt demo differs from duel.dm3";

    ASSERT_TRUE(WaitFor([&] { return !RecordedStarts(gameDir).empty(); }));
    const auto starts = RecordedStarts(gameDir);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], (QStringList{QDir(gameDir).canonicalPath(), "+demo", "streamdemo.dm3"}));
}

// The three real programs, each with --tick-ms 50: the camera reads the
// recording in pieces of a 50 ms share of its rate, the relay's pump and the
// viewer's writer pass every 50 ms, and the viewer's file is the recording.
TEST_F(RelayStreamTest, RecordingThroughTheThreeProgramsOnAShortTickArrivesByteForByte) {
    // The first 60000 bytes of the shared demo; a shorter file fails the size check and points at
    // VEK_DEMOS.
    const QByteArray recording = SharedDemo("duel.dm3").left(60000);
    ASSERT_EQ(recording.size(), 60000) << "VEK_DEMOS";
    ASSERT_TRUE(MakeStandInGame(gameDir, "quake3.exe"));
    // Camera and viewer share the section: the camera reads streamrecord.dm3
    // where the viewer writes streamdemo.dm3. 10,000 a second is a piece of
    // 750 bytes a tick of 50 ms.
    qputenv("VEKCOMM_SETTINGS", temp.filePath("VekComm.ini").toUtf8());
    {
        SettingsStore config("Config");
        // Quake2Dir is stored empty.
        config.WriteString("Quake2Dir", "");
        config.WriteString("BytesPerSecond", "10000");
    }
    qunsetenv("VEKCOMM_SETTINGS");
    const QStringList tick = {"--tick-ms", "50"};

    relay.setProcessChannelMode(QProcess::MergedChannels);
    const vek_test::RelayPorts ports = vek_test::StartRelay(
        relay, VEKRELAY_PATH, vek_test::RelayArgumentsOnFreePorts(tick), relayOutput);
    ASSERT_TRUE(ports.found) << relayOutput.toStdString();

    QByteArray viewerOutput;
    ASSERT_TRUE(StartViewer(
        viewer, QStringList{"127.0.0.1", "--viewer-port", QString::number(ports.viewer)} + tick,
        viewerOutput))
        << viewerOutput.toStdString();

    QProcess camera;
    QProcessEnvironment cameraEnv = env;
    // The camera takes its sender password from the environment.
    cameraEnv.insert("VEKCAM_PASSWORD", "halvik");
    camera.setProcessEnvironment(cameraEnv);
    camera.setWorkingDirectory(temp.path());
    camera.start(VEKCAM_PATH, QStringList{"--headless", "--relay", "127.0.0.1", "--sender-port",
                                          QString::number(ports.sender)} +
                                  tick);
    QByteArray cameraOutput;
    ASSERT_TRUE(WaitFor([&] {
        cameraOutput += camera.readAllStandardOutput();
        return cameraOutput.contains("Waiting for Quake 3 Demo to start\n") ||
               camera.state() == QProcess::NotRunning;
    })) << cameraOutput.toStdString();
    ASSERT_EQ(camera.state(), QProcess::Running) << cameraOutput.toStdString();

    // The game records the whole piece at once.
    {
        QFile file(vek::JoinPath({gameDir, "baseq3/demos/streamrecord.dm3"}));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(recording), recording.size());
    }
    const QString demoPath = vek::JoinPath({gameDir, "baseq3/demos/streamdemo.dm3"});
    ASSERT_TRUE(WaitFor([&] {
        cameraOutput += camera.readAllStandardOutput();
        // Also stops when either program ends, so a crash fails at the comparison instead of at
        // the timeout.
        return QFileInfo(demoPath).size() >= recording.size() ||
               camera.state() == QProcess::NotRunning || viewer.state() == QProcess::NotRunning;
    })) << "camera:\n"
        << cameraOutput.toStdString() << "viewer:\n"
        << (viewerOutput + viewer.readAllStandardOutput()).toStdString();
    EXPECT_TRUE(ReadFile(demoPath) == recording) << "the viewer's file differs from the recording";
    // One frame a tick of at most 750 bytes: 80 frames, each shown by the
    // camera as it is sent.
    cameraOutput += camera.readAllStandardOutput();
    // Counts only lines after the first that start with "Compressed "; the first line is the
    // waiting line.
    EXPECT_EQ(QString::fromUtf8(cameraOutput).count("\nCompressed "), 80)
        << cameraOutput.toStdString();
    // The game must be started exactly once for the whole stream.
    ASSERT_TRUE(WaitFor([&] { return RecordedStarts(gameDir).size() == 1; }));

    // The relay goes away: camera and viewer end with it, both with 0.
    relay.terminate();
    // Both programs have to end on their own with exit 0 once the relay is gone.
    for (QProcess* process : {&camera, &viewer}) {
        ASSERT_TRUE(WaitFor([&] { return process->state() == QProcess::NotRunning; }));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
    }
}

TEST_F(RelayStreamTest, DemoOverHttpIsRebuiltByteForByteAndANewDemoRestartsTheFile) {
    // Two demos cut from far-apart parts of the same file, so the second cannot be mistaken for a
    // continuation of the first.
    const QByteArray first = SharedDemo("duel.dm3").left(150000);
    const QByteArray second = SharedDemo("duel.dm3").mid(300000, 120000);
    ASSERT_EQ(first.size(), 150000);
    ASSERT_TRUE(MakeStandInGame(gameDir, "quake3.exe"));
    quint16 senderPort = 0;
    quint16 viewerPort = 0;
    const quint16 httpPort = StartRelayWithHttp(senderPort, viewerPort);
    ASSERT_NE(httpPort, 0) << relayOutput.toStdString();

    QByteArray viewerOutput;
    // The viewer reaches the relay through its HTTP port, not through the viewer port.
    ASSERT_TRUE(
        StartViewer(viewer, {QStringLiteral("http://127.0.0.1:%1/").arg(httpPort)}, viewerOutput))
        << viewerOutput.toStdString();

    ScriptedSender sender;
    ASSERT_TRUE(sender.Connect(senderPort, "halvik"));
    const auto pieces = Pieces(first, 4);
    for (size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_TRUE(sender.SendFrame(static_cast<int>(i), pieces[i])) << i;
    }
    const QString demoPath = vek::JoinPath({gameDir, "baseq3/demos/streamdemo.dm3"});
    ASSERT_TRUE(WaitFor([&] { return QFileInfo(demoPath).size() >= first.size(); }, 60000));
    EXPECT_TRUE(ReadFile(demoPath) == first) << "rebuilt demo differs";
    // Past the threshold the game starts once, as over TCP.
    ASSERT_TRUE(WaitFor([&] { return !RecordedStarts(gameDir).empty(); }));
    EXPECT_EQ(RecordedStarts(gameDir).size(), 1u);
    EXPECT_EQ(RecordedStarts(gameDir)[0],
              (QStringList{QDir(gameDir).canonicalPath(), "+demo", "streamdemo.dm3"}));

    // A new sender: a new demo; the viewer starts the file again.
    sender.Close();
    // Waits until the relay itself reports the sender gone, so the next connection counts as a new
    // sender.
    ASSERT_TRUE(WaitFor([&] {
        relayOutput += relay.readAll();
        return relayOutput.contains("DEMO SENDER DISCONNECTED");
    }));
    ScriptedSender next;
    ASSERT_TRUE(next.Connect(senderPort, "halvik"));
    const auto nextPieces = Pieces(second, 3);
    for (size_t i = 0; i < nextPieces.size(); ++i) {
        ASSERT_TRUE(next.SendFrame(static_cast<int>(i), nextPieces[i])) << i;
    }
    // An exact comparison: the file is started again for the new demo, not appended to.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(demoPath) == second; }, 60000))
        << "file after the new demo: " << QFileInfo(demoPath).size() << " bytes";
    // The new demo starts the game a second time.
    ASSERT_TRUE(WaitFor([&] { return RecordedStarts(gameDir).size() == 2; }));
    EXPECT_EQ(viewer.state(), QProcess::Running);
    viewer.terminate();
}

TEST_F(RelayStreamTest, ABodyThatDoesNotInflateIsTheSameErrorOverHttpAsOverTcp) {
    quint16 senderPort = 0;
    quint16 viewerPort = 0;
    const quint16 httpPort = StartRelayWithHttp(senderPort, viewerPort);
    ASSERT_NE(httpPort, 0) << relayOutput.toStdString();
    QByteArray httpOutput;
    ASSERT_TRUE(
        StartViewer(viewer, {QStringLiteral("http://127.0.0.1:%1").arg(httpPort)}, httpOutput))
        << httpOutput.toStdString();
    QProcess tcpViewer;
    QByteArray tcpOutput;
    // The same relay also feeds a TCP viewer, so both transports get the same bad frame.
    ASSERT_TRUE(StartViewer(tcpViewer, {"127.0.0.1", "--viewer-port", QString::number(viewerPort)},
                            tcpOutput))
        << tcpOutput.toStdString();

    QTcpSocket sender;
    sender.connectToHost(QHostAddress::LocalHost, senderPort);
    ASSERT_TRUE(WaitFor([&] { return sender.state() == QAbstractSocket::ConnectedState; }));
    // A raw socket sends the password and expects the acceptance reply "OK3".
    sender.write("halvik");
    ASSERT_TRUE(WaitFor([&] { return sender.readAll() == "OK3"; }));
    // A body that is not zlib data at all.
    sender.write(vek::BuildFrame('3', 0, "this is not a zlib stream"));

    const QByteArray error = "Error in Archiving Routines: data error.\n";
    EXPECT_TRUE(WaitFor([&] {
        httpOutput += viewer.readAllStandardOutput();
        tcpOutput += tcpViewer.readAllStandardOutput();
        // Both viewers must print the same inflate error line.
        return httpOutput.contains(error) && tcpOutput.contains(error);
    })) << "HTTP:\n"
        << httpOutput.toStdString() << "TCP:\n"
        << tcpOutput.toStdString();
    tcpViewer.kill();
    tcpViewer.waitForFinished(5000);
    viewer.terminate();
}

// The stream's address as a "Watch" link gives it, the only argument: a
// vek:// address over TCP on its viewer port, and the stream's HTTP address.
// Each viewer (in its own game folder) rebuilds the demo byte for byte.
TEST_F(RelayStreamTest, StreamAddressesAloneReceiveTheStreamByteForByte) {
    const QByteArray demo = SharedDemo("duel.dm3").left(200000);
    ASSERT_EQ(demo.size(), 200000);
    quint16 senderPort = 0;
    quint16 viewerPort = 0;
    const quint16 httpPort = StartRelayWithHttp(senderPort, viewerPort);
    ASSERT_NE(httpPort, 0) << relayOutput.toStdString();

    struct Viewer {
        QString address;
        QString gameDir;
        QProcess process;
        QByteArray output;
    };
    // Each viewer gets its own home, game folder and ini, so the two demo files cannot interfere.
    Viewer viewers[2];
    viewers[0].address = QStringLiteral("vek://127.0.0.1:%1").arg(viewerPort);
    // The HTTP address names the stream path of the main stream.
    viewers[1].address = QStringLiteral("http://127.0.0.1:%1/streams/main/").arg(httpPort);
    for (int i = 0; i < 2; ++i) {
        Viewer& v = viewers[i];
        SCOPED_TRACE(v.address.toStdString());
        const QString home = temp.filePath(QStringLiteral("viewer%1").arg(i));
        v.gameDir = home + "/q3/";
        ASSERT_TRUE(MakeStandInGame(v.gameDir, "quake3.exe"));
        const QString ini = home + "/VekComm.ini";
        qputenv("VEKCOMM_SETTINGS", ini.toUtf8());
        SettingsStore("Config").WriteString("Quake3Dir", v.gameDir);
        qunsetenv("VEKCOMM_SETTINGS");
        QProcessEnvironment own = env;
        own.insert("VEKCOMM_SETTINGS", ini);
        v.process.setProcessEnvironment(own);
        v.process.setWorkingDirectory(home);
        // Only --headless and the address are passed; the port comes from the address.
        v.process.start(VEKSTREAM_PATH, {"--headless", v.address});
        ASSERT_TRUE(v.process.waitForStarted(10000));
        ASSERT_TRUE(WaitFor([&] {
            v.output += v.process.readAllStandardOutput();
            return v.output.contains("Waiting for Quake 3 Demo to start\n") ||
                   v.process.state() == QProcess::NotRunning;
        }));
        ASSERT_EQ(v.process.state(), QProcess::Running) << v.output.toStdString();
    }

    ScriptedSender sender;
    ASSERT_TRUE(sender.Connect(senderPort, "halvik"));
    // Five frames, sent each after the acknowledgement of the previous one.
    const auto pieces = Pieces(demo, 5);
    for (size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_TRUE(sender.SendFrame(static_cast<int>(i), pieces[i])) << i;
    }
    for (Viewer& v : viewers) {
        SCOPED_TRACE(v.address.toStdString());
        const QString demoPath = vek::JoinPath({v.gameDir, "baseq3/demos/streamdemo.dm3"});
        ASSERT_TRUE(WaitFor([&] { return QFileInfo(demoPath).size() >= demo.size(); }, 60000));
        EXPECT_TRUE(ReadFile(demoPath) == demo) << "rebuilt demo differs";
        // Both viewers keep running after the stream, waiting for more.
        EXPECT_EQ(v.process.state(), QProcess::Running);
    }
    for (Viewer& v : viewers) {
        v.process.terminate();
        v.process.waitForFinished(10000);
    }
}

TEST_F(RelayStreamTest, AnUnreachableHttpRelayIsRetriedAndShownInTheStatusLine) {
    // A local port on which every connection is refused.
    const vek_test::RefusingPort refusing;
    const quint16 port = refusing.Port();
    ASSERT_NE(port, 0);
    QByteArray output;
    viewer.setProcessEnvironment(env);
    viewer.start(VEKSTREAM_PATH,
                 {"--headless", "--relay", QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    ASSERT_TRUE(viewer.waitForStarted(10000));
    // Two tries, a second apart, then two seconds.
    EXPECT_TRUE(WaitFor([&] {
        output += viewer.readAllStandardOutput();
        // The retry delay grows: first 1 s, then 2 s.
        return output.contains("Connection refused; retrying in 2 s\n");
    })) << output.toStdString();
    EXPECT_TRUE(output.contains("Connection refused; retrying in 1 s\n"));
    // Refused connections do not end the viewer; it keeps retrying.
    EXPECT_EQ(viewer.state(), QProcess::Running);
    viewer.terminate();

    // An address that is no URL is a bad start, as an empty one is.
    QProcess bad;
    bad.setProcessEnvironment(env);
    bad.start(VEKSTREAM_PATH, {"--headless", "--relay", "http://"});
    ASSERT_TRUE(bad.waitForFinished(10000));
    EXPECT_EQ(bad.exitCode(), 1);
    // An HTTP address with no host ends the viewer at once with exit 1.
    EXPECT_TRUE(bad.readAllStandardError().contains("Not a relay address: http://"));
}

}  // namespace
