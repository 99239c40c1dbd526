/*
 * Runs the built relay program as a child process and talks to it only through its sender, viewer,
 * live viewer and HTTP ports, its exit status and its output. The fixture gives each test its own
 * temporary directory for the settings file, and every run of the program is pointed at that file
 * through VEKCOMM_SETTINGS. The tests cover three things: frames fetched over HTTP match the bytes
 * TCP viewers get; the HTTP port can come from an option, from the setting, or be turned off, with
 * exit statuses 0, 1 and 2; and the delay and live viewer port behave as described.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>

#include "relay_process.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"

// VekRelay --headless with its HTTP port: the port options, and the stream
// over HTTP next to the stream over TCP.
namespace {

class RelayHttpProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override {
        // Every test writes or reads its settings under this directory, so the test stops here if
        // the directory could not be made.
        ASSERT_TRUE(dir_.isValid());
        // Each test gets a fresh process object bound to its own settings path but not yet
        // started, so the test can pass its own options to Start.
        relay_ = std::make_unique<RelayProcess>(dir_.filePath("VekComm.ini"));
    }
    // A status other than 200 fails the test, but the parsed object is still returned, and it is
    // empty when the body is not JSON, so later checks fail in readable ways.
    QJsonObject Json(const QByteArray& path) {
        const HttpReply reply = HttpGet(relay_->httpPort, path);
        EXPECT_EQ(reply.status, 200) << path.toStdString();
        return QJsonDocument::fromJson(reply.body).object();
    }
    // Runs the relay with arguments until it ends; its exit status and output.
    int RunToEnd(const QStringList& arguments, QByteArray& output) {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // This is the same variable RelayProcess is given, so a run through RunToEnd reads the ini
        // that the test just wrote into dir_.
        environment.insert("VEKCOMM_SETTINGS", dir_.filePath("VekComm.ini"));
        process.setProcessEnvironment(environment);
        process.start(VEK_RELAY_PATH, arguments);
        // A relay that has not ended within kWaitMs yields -1, which matches none of the statuses
        // these tests expect. In that case output is left as it was.
        if (!process.waitForFinished(kWaitMs)) return -1;
        // Standard output comes first, then standard error. Tests search the joined text, so they
        // pass whichever stream a message went to.
        output = process.readAllStandardOutput() + process.readAllStandardError();
        return process.exitCode();
    }

    QTemporaryDir dir_;
    std::unique_ptr<RelayProcess> relay_;
};

TEST_F(RelayHttpProgramTest, FramesOverHttpAreTheBytesTcpViewersGet) {
    relay_->Start();
    ASSERT_NE(relay_->httpPort, 0);
    // The demo identifier is read before any sender connects, so the test can later check that
    // accepting a sender changed it.
    const qint64 before = Json("/stream.json").value("demo").toInteger();

    Peer viewer;
    ASSERT_TRUE(viewer.Connect(relay_->viewerPort));
    // A new viewer is greeted with the single game character, the same '3' the frames below are
    // built with.
    EXPECT_EQ(viewer.Take(1), "3");
    Peer sender;
    ASSERT_TRUE(sender.Connect(relay_->senderPort));
    sender.Write("halvik");
    // The sender's password is answered with OK followed by the game character.
    ASSERT_EQ(sender.Take(3), "OK3");
    QFile demo(qEnvironmentVariable("VEK_DEMOS") + "/duel.dm3");
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    // Three pieces of up to 4000 bytes from the demo file are each compressed, framed with numbers
    // 0, 1 and 2, and acknowledged before the next one is written.
    for (int n = 0; n < 3; ++n) {
        sender.Write(vek::BuildFrame('3', n, vek::CompressPiece(demo.read(4000))));
        ASSERT_EQ(sender.Take(3), "ACK");
    }

    const QJsonObject stream = Json("/stream.json");
    const qint64 id = stream.value("demo").toInteger();
    // The identifier only has to differ from the earlier one; its value is not predicted.
    EXPECT_NE(id, before);  // the accepted sender began a new demo
    EXPECT_EQ(stream.value("game").toString(), "3");
    EXPECT_EQ(stream.value("frames").toInt(), 3);
    // Each frame is answered with K, so the relay can send the next one over TCP; the HTTP copy of
    // the same frame number must match it byte for byte.
    for (int n = 0; n < 3; ++n) {
        const QByteArray tcp = viewer.TakeFrame();
        viewer.Write("K");
        // The frame number is padded to three digits, so frame 1 of demo 42 is /stream/42/001.
        const QByteArray path = "/stream/" + QByteArray::number(id) + '/' +
                                QByteArray::number(n).rightJustified(3, '0');
        const HttpReply http = HttpGet(relay_->httpPort, path);
        EXPECT_EQ(http.status, 200);
        EXPECT_EQ(http.body, tcp) << "frame " << n;
        EXPECT_TRUE(http.head.contains("Cache-Control: public, max-age=31536000, immutable"));
        // HEAD on the same path gives the same status with an empty body.
        const HttpReply head = HttpGet(relay_->httpPort, path, "HEAD");
        EXPECT_EQ(head.status, 200);
        EXPECT_TRUE(head.body.isEmpty());
    }
    // Only 000 to 002 exist, so 003 is not found yet rather than gone.
    EXPECT_EQ(HttpGet(relay_->httpPort, "/stream/" + QByteArray::number(id) + "/003").status, 404);

    const QJsonObject status = Json("/status.json");
    EXPECT_EQ(status.value("sender").toObject().value("state").toString(), "streaming");
    EXPECT_EQ(status.value("viewers").toObject().value("connected").toInt(), 1);
    const QByteArray metrics = HttpGet(relay_->httpPort, "/metrics").body;
    EXPECT_TRUE(metrics.contains("\nvek_frames_received_total 3\n")) << metrics.constData();
    // Six comes from three GETs plus three HEADs, which are counted under the same route and code.
    EXPECT_TRUE(metrics.contains("vek_http_requests_total{route=\"frame\",code=\"200\"} 6\n"));
    EXPECT_TRUE(HttpGet(relay_->httpPort, "/").body.contains("VekRelay"));

    // Nothing on the HTTP port reached the log.
    for (const QString& line : relay_->LogTexts()) {
        EXPECT_FALSE(line.contains("stream") || line.contains("HTTP")) << line.toStdString();
    }
    EXPECT_EQ(relay_->Stop(), 0);
}

TEST_F(RelayHttpProgramTest, HttpPortFromOptionOrSettingOrOff) {
    // Off by option: the line says so and nothing more listens.
    relay_->Start({"--http-port", "off"});
    EXPECT_EQ(relay_->httpPort, 0);
    EXPECT_TRUE(relay_->NoteTexts().filter("Listening on").first().endsWith(", HTTP port off"));
    EXPECT_EQ(relay_->Stop(), 0);

    // Off by the setting, when no option is given.
    QFile settings(dir_.filePath("VekComm.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[Relay]\nHttpPort=off\n");
    settings.close();
    QByteArray output;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VEKCOMM_SETTINGS", dir_.filePath("VekComm.ini"));
    process.setProcessEnvironment(environment);
    // The process is started by hand here: this relay keeps running, so RunToEnd, which waits for
    // the exit, would only time out. Standard error is read until the Listening line appears or
    // the process ends.
    process.start(VEK_RELAY_PATH, {"--headless", "--listen", "127.0.0.1", "--sender-port", "0",
                                   "--viewer-port", "0"});
    ASSERT_TRUE(WaitFor([&] {
        output += process.readAllStandardError();
        return output.contains("Listening on") || process.state() == QProcess::NotRunning;
    }));
    EXPECT_TRUE(output.contains("viewer port ") && output.contains(", HTTP port off\n"))
        << output.constData();
    // A terminated headless relay is expected to end with status 0.
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(kWaitMs));
    EXPECT_EQ(process.exitCode(), 0);

    // A port in use ends the relay with status 1 and says which.
    QTcpServer occupied;
    // The test holds a port the system chose, so the relay cannot bind it.
    ASSERT_TRUE(occupied.listen(QHostAddress::LocalHost, 0));
    const QString busy = QString::number(occupied.serverPort());
    // A busy port given by option ends the relay with status 1, and the output names that port.
    EXPECT_EQ(RunToEnd({"--headless", "--listen", "127.0.0.1", "--sender-port", "0",
                        "--viewer-port", "0", "--http-port", busy},
                       output),
              1);
    EXPECT_TRUE(output.contains(("HTTP port " + busy).toUtf8())) << output.constData();
    // So does a port the setting asks for.
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // This time no option is given, so the busy port comes from the setting and must fail the same
    // way.
    settings.write("[Relay]\nHttpPort=" + busy.toUtf8() + "\n");
    settings.close();
    EXPECT_EQ(RunToEnd({"--headless", "--listen", "127.0.0.1", "--sender-port", "0",
                        "--viewer-port", "0"},
                       output),
              1);
    EXPECT_TRUE(output.contains(("cannot listen on 127.0.0.1, HTTP port " + busy + ": ").toUtf8()))
        << output.constData();

    // Bad values are bad options.
    for (const char* bad : {"70000", "x", "-1", "OFF", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(RunToEnd({"--headless", "--http-port", bad}, output), 2);
        EXPECT_TRUE(output.contains("Not a port number or \"off\"")) << output.constData();
    }
    // --help ends with status 0 and documents the option's form.
    EXPECT_EQ(RunToEnd({"--help"}, output), 0);
    EXPECT_TRUE(output.contains("--http-port <N|off>")) << output.constData();
}

}  // namespace

namespace {

// VekRelay --headless with a delay and a live viewer port: what it says it
// does, a stream it cannot read held back by wall-clock time on the viewer
// port and over HTTP but not on the live port, and an address outside
// --live-allow closed at once.
TEST_F(RelayHttpProgramTest, DelayHoldsTheStreamBackAndTheLivePortServesAllowedAddresses) {
    // The password file must be written successfully before the relay starts; the sender below
    // then logs in with it.
    ASSERT_EQ(relay_->SetPassword("halvik\n"), 0);
    relay_->Start({"--delay", "2", "--live-viewer-port", "0"});
    const QStringList notes = relay_->NoteTexts();
    ASSERT_TRUE(notes.contains("Delayed by 2 s")) << notes.join('\n').toStdString();
    quint16 livePort = 0;
    for (const QString& note : notes) {
        // By default the live port allows only the loopback addresses, IPv4 and IPv6; the first
        // capture is the port the system chose.
        static const QRegularExpression live("^Live viewer port (\\d+) for 127.0.0.1/32,::1/128$");
        const QRegularExpressionMatch match = live.match(note);
        if (match.hasMatch()) livePort = quint16(match.captured(1).toUInt());
    }
    ASSERT_NE(livePort, 0) << notes.join('\n').toStdString();
    EXPECT_EQ(Json("/status.json").value("delay_s").toInt(), 2);
    EXPECT_TRUE(HttpGet(relay_->httpPort, "/metrics").body.contains("\nvek_delay_seconds 2\n"));

    Peer viewer;
    Peer caster;
    ASSERT_TRUE(viewer.Connect(relay_->viewerPort));
    ASSERT_TRUE(caster.Connect(livePort));
    EXPECT_EQ(viewer.Take(1), "3");
    EXPECT_EQ(caster.Take(1), "3");
    Peer sender;
    ASSERT_TRUE(sender.Connect(relay_->senderPort));
    sender.Write("halvik");
    ASSERT_EQ(sender.Take(3), "OK3");
    // Not a demo the relay reads: its frames go out 2 s after they came.
    const QByteArray frame = vek::BuildFrame('3', 0, vek::CompressPiece("not a demo"));
    QElapsedTimer stored;
    sender.Write(frame);
    ASSERT_EQ(sender.Take(3), "ACK");
    // The timer starts only after the ACK, so elapsed time is never more than the real time since
    // the frame was stored; 1900 ms leaves 100 ms of slack under the 2 s delay.
    stored.start();
    // The live port is not delayed, so the frame arrives there well before the delay ends.
    EXPECT_EQ(caster.TakeFrame(), frame);
    EXPECT_LT(stored.elapsed(), 1900);
    const QJsonObject stream = Json("/stream.json");
    // The count of 0 is only checked if the request came back inside the delay, because a slow
    // request may find the frame already released.
    if (stored.elapsed() < 1900) {
        EXPECT_EQ(stream.value("frames").toInt(), 0);
    }
    // This waits until the delayed viewer port releases the frame.
    EXPECT_EQ(viewer.TakeFrame(), frame);
    EXPECT_GE(stored.elapsed(), 1900);
    EXPECT_EQ(Json("/stream.json").value("frames").toInt(), 1);
    relay_->Stop();

    // Only this machine may use the live port unless --live-allow says more.
    relay_ = std::make_unique<RelayProcess>(dir_.filePath("VekComm.ini"));
    relay_->Start({"--delay", "2", "--live-viewer-port", "0", "--live-allow", "10.0.0.0/8"});
    livePort = 0;
    for (const QString& note : relay_->NoteTexts()) {
        // The fourth space-separated word of the note is the port number.
        if (note.startsWith("Live viewer port "))
            livePort = quint16(note.section(' ', 3, 3).toUInt());
    }
    ASSERT_NE(livePort, 0);
    Peer outsider;
    ASSERT_TRUE(outsider.Connect(livePort));
    EXPECT_TRUE(outsider.WaitClosed());
    EXPECT_TRUE(outsider.Pending().isEmpty());
    EXPECT_TRUE(relay_->WaitForLog("LIVE VIEWER REFUSED : 127.0.0.1"));
}

}  // namespace
