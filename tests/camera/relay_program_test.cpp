// VekCam --headless against the real VekRelay --headless on free loopback
// ports. A demo grown in a temp Quake 3 folder must reach the relay byte for
// byte: a viewer scripted here reads the relay's stored frames, and their
// inflated bodies must rebuild the recording.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "stream_core/frame.h"
#include "stream_core/zpacket.h"
#include "tests/support/qt_application.h"
#include "tests/support/relay_launcher.h"
#include "tests/support/wait.h"

namespace {

// Upper bound for the --set-password run to exit.
constexpr int kWaitMs = 60000;

using vek_test::WaitFor;

// A started program whose standard output is collected.
class Program {
public:
    // With merged channels, stderr lands in output too, so Printed searches both streams.
    explicit Program(const QProcessEnvironment& env) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { output += process.readAllStandardOutput(); });
    }
    // Kills a program still running at scope end. In the tests the relay is declared before the
    // camera, so the camera is destroyed first.
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Substring match, so the text may be part of a line, or span a newline when given one.
    bool Printed(const QString& text) const { return QString::fromUtf8(output).contains(text); }
    bool Finished() const { return process.state() == QProcess::NotRunning; }

    QProcess process;
    QByteArray output;
};

// Reads what the relay sends a viewer: the game letter, then frames, each
// answered with "K".
class ScriptedViewer {
public:
    // readyRead is connected before connecting, so no early bytes are missed. Returns false if no
    // connection is made within WaitFor's default timeout.
    bool Connect(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { Read(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        return WaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void Read() {
        frames.Append(socket.readAll());
        // The relay's first byte is the game letter. It is taken once and discarded, so the frames
        // start right after it.
        if (letter == 0 && frames.Size() > 0) {
            letter = frames.Buffer().at(0);
            frames.Discard(1);
        }
        QByteArray frame;
        vek::FrameHeader header;
        // Cuts every complete frame in the buffer, since one read can carry several. Each frame is
        // answered with "K" before the next one is cut.
        while (frames.CutFrame(frame, header) == vek::FrameReassembler::Result::Frame) {
            numbers.push_back(header.PacketNumber);
            demo += vek::InflateBody(frame.mid(vek::kFrameHeaderSize));
            socket.write("K");
        }
    }

    QTcpSocket socket;
    vek::FrameReassembler frames;
    char letter = 0;
    std::vector<int> numbers;
    QByteArray demo;
};

// 42,000 bytes; the fixed seed 5 keeps the random fallback the same on every run.
QByteArray Recording() {
    QFile demo(qEnvironmentVariable("VEK_DEMOS") + "/duel.dm3");
    if (demo.open(QIODevice::ReadOnly)) return demo.read(42000);
    QByteArray bytes(42000, '\0');
    QRandomGenerator gen(5);
    for (char& c : bytes) c = static_cast<char>(gen.bounded(256));
    return bytes;
}

TEST(CameraWithRelay, RecordingReachesTheRealRelayByteForByte) {
    vek_test::EnsureApplication("camera_relay_program_tests");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString game = dir.path() + "/game/";
    ASSERT_TRUE(QDir().mkpath(game + "baseq3"));
    {
        QFile program(game + "quake3.exe");
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        QFile autoexec(game + "baseq3/autoexec.cfg");
        ASSERT_TRUE(autoexec.open(QIODevice::WriteOnly));
        autoexec.write("exec vekcam.cfg\r\n");
    }
    const QString cameraIni = dir.path() + "/camera.ini";
    {
        // The QSettings is scoped so that its destructor writes the ini before any program reads
        // it.
        QSettings settings(cameraIni, QSettings::IniFormat);
        settings.setValue("Config/Quake2Dir", "");
        settings.setValue("Config/Quake3Dir", game);
        settings.setValue("Config/BytesPerSecond", "10000");
    }
    QProcessEnvironment relayEnv = QProcessEnvironment::systemEnvironment();
    // The relay has its own settings file, separate from the camera's.
    relayEnv.insert("VEKCOMM_SETTINGS", dir.path() + "/relay.ini");
    QProcessEnvironment cameraEnv = QProcessEnvironment::systemEnvironment();
    cameraEnv.insert("VEKCOMM_SETTINGS", cameraIni);

    // The relay with a password of its own.
    {
        QProcess setPassword;
        setPassword.setProcessEnvironment(relayEnv);
        // --set-password reads the password as a line on stdin. closeWriteChannel sends end of
        // input so the run can finish.
        setPassword.start(VEKRELAY_PATH, {"--set-password"});
        ASSERT_TRUE(setPassword.waitForStarted());
        setPassword.write("camera pass\n");
        setPassword.closeWriteChannel();
        ASSERT_TRUE(setPassword.waitForFinished(kWaitMs));
        ASSERT_EQ(setPassword.exitCode(), 0) << setPassword.readAll().toStdString();
    }
    // The relay on ports the system picks; its listening line names them.
    Program relay(relayEnv);
    // The relay chooses its own ports. The loop parses its output until the listening line appears
    // or the relay exits.
    relay.process.start(VEKRELAY_PATH, vek_test::RelayArgumentsOnFreePorts());
    vek_test::RelayPorts ports;
    ASSERT_TRUE(WaitFor([&] {
        ports = vek_test::ParseListeningLine(QString::fromLocal8Bit(relay.output));
        return ports.found || relay.Finished();
    }));
    ASSERT_FALSE(relay.Finished()) << relay.output.toStdString();
    const quint16 senderPort = ports.sender;
    const quint16 viewerPort = ports.viewer;

    ScriptedViewer viewer;
    // The viewer connects before any camera, so it receives the stream from frame 0 onward.
    ASSERT_TRUE(viewer.Connect(viewerPort));

    const QStringList cameraArguments = {"--headless", "--relay", "127.0.0.1", "--sender-port",
                                         QString::number(senderPort)};
    // A wrong password: refused, and the camera ends with a non-zero status.
    {
        // One letter short of the relay's "camera pass", so the relay refuses it and the camera
        // exits 1 by itself.
        cameraEnv.insert("VEKCAM_PASSWORD", "camera pas");
        Program camera(cameraEnv);
        camera.process.setWorkingDirectory(dir.path());
        camera.process.start(VEKCAM_PATH, cameraArguments);
        ASSERT_TRUE(WaitFor([&] { return camera.Finished(); })) << camera.output.toStdString();
        EXPECT_EQ(camera.process.exitCode(), 1) << camera.output.toStdString();
        EXPECT_FALSE(camera.Printed("Waiting for Quake 3 Demo to start"));
    }

    cameraEnv.insert("VEKCAM_PASSWORD", "camera pass");
    // A new Program for the correct password. The refused camera was already destroyed at the end
    // of the block above.
    Program camera(cameraEnv);
    camera.process.setWorkingDirectory(dir.path());
    camera.process.start(VEKCAM_PATH, cameraArguments);
    ASSERT_TRUE(WaitFor([&] {
        return camera.Printed("Waiting for Quake 3 Demo to start") || camera.Finished();
    })) << camera.output.toStdString();
    ASSERT_FALSE(camera.Finished()) << camera.output.toStdString();

    // The game records: the file grows in uneven chunks while it is sent.
    const QByteArray recording = Recording();
    QFile file(game + "baseq3/demos/streamrecord.dm3");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    qsizetype written = 0;
    int chunk = 0;
    // One round of these sizes sums to 42,000 (5000 + 23000 + 1 + 9000 + 4999), exactly the
    // recording size; the one-byte chunk is deliberate.
    const int chunks[] = {5000, 23000, 1, 9000, 4999};
    ASSERT_TRUE(WaitFor([&] {
        const int sent = QString::fromUtf8(camera.output).count("Compressed ");
        // A new chunk is written only after the camera has printed one more "Compressed " line, so
        // each chunk waits for at least one frame. Example: 5,000 bytes at once; the 23,000 bytes
        // after the first frame.
        if (written < recording.size() && sent >= chunk) {
            const qsizetype size = chunks[chunk % 5];
            written += file.write(recording.mid(written, size));
            ++chunk;
        }
        // Ends when the viewer has rebuilt the whole recording, or when either program exits
        // early.
        return viewer.demo.size() >= recording.size() || camera.Finished() || relay.Finished();
    })) << camera.output.toStdString()
        << relay.output.toStdString();
    EXPECT_EQ(viewer.letter, '3');
    EXPECT_EQ(viewer.demo, recording);
    // The relay must pass frames on in order, numbered 0, 1, 2, and so on.
    for (size_t i = 0; i < viewer.numbers.size(); ++i) EXPECT_EQ(viewer.numbers[i], int(i));

    // The relay goes away: the camera ends with status 0.
    relay.process.terminate();
    ASSERT_TRUE(WaitFor([&] { return camera.Finished(); })) << camera.output.toStdString();
    EXPECT_EQ(camera.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(camera.process.exitCode(), 0) << camera.output.toStdString();
}

// --relay names the relay's host: "localhost" is looked up and reaches the
// relay on 127.0.0.1; a name that does not resolve is said and ends the
// camera with status 3.
TEST(CameraWithRelay, RelayIsReachedByItsHostName) {
    vek_test::EnsureApplication("camera_relay_program_tests");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString game = dir.path() + "/game/";
    ASSERT_TRUE(QDir().mkpath(game + "baseq3"));
    {
        QFile program(game + "quake3.exe");
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        // Written inside the block so that QSettings saves the ini before the relay and the camera
        // start.
        QSettings settings(dir.path() + "/VekComm.ini", QSettings::IniFormat);
        settings.setValue("Config/Quake2Dir", "");
        settings.setValue("Config/Quake3Dir", game);
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VEKCOMM_SETTINGS", dir.path() + "/VekComm.ini");
    env.insert("VEKCAM_PASSWORD", "halvik");

    Program unknown(env);
    unknown.process.setWorkingDirectory(dir.path());
    // Names under the reserved .invalid top-level domain never resolve, so the camera fails at the
    // lookup, before any connect.
    unknown.process.start(VEKCAM_PATH, {"--headless", "--relay", "nonexistent.invalid"});
    ASSERT_TRUE(WaitFor([&] { return unknown.Finished(); })) << unknown.output.toStdString();
    EXPECT_EQ(unknown.process.exitCode(), 3) << unknown.output.toStdString();
    // The trailing "\n" makes sure the message ends right after the name.
    EXPECT_TRUE(unknown.Printed("Relay not found: nonexistent.invalid\n"))
        << unknown.output.toStdString();

    Program relay(env);
    relay.process.start(VEKRELAY_PATH, vek_test::RelayArgumentsOnFreePorts());
    vek_test::RelayPorts ports;
    ASSERT_TRUE(WaitFor([&] {
        ports = vek_test::ParseListeningLine(QString::fromLocal8Bit(relay.output));
        return ports.found || relay.Finished();
    }));
    ASSERT_FALSE(relay.Finished()) << relay.output.toStdString();
    ScriptedViewer viewer;
    ASSERT_TRUE(viewer.Connect(ports.viewer));

    Program camera(env);
    camera.process.setWorkingDirectory(dir.path());
    camera.process.start(VEKCAM_PATH, {"--headless", "--relay", "localhost", "--sender-port",
                                       QString::number(ports.sender)});
    ASSERT_TRUE(WaitFor([&] {
        return camera.Printed("Waiting for Quake 3 Demo to start") || camera.Finished();
    })) << camera.output.toStdString();
    ASSERT_FALSE(camera.Finished()) << camera.output.toStdString();
    const QByteArray recording = Recording().left(3000);
    {
        QFile file(game + "baseq3/demos/streamrecord.dm3");
        // The file is closed at block end, which flushes it; unbuffered writes are not needed
        // here.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(recording), recording.size());
    }
    ASSERT_TRUE(WaitFor([&] { return viewer.demo.size() >= recording.size(); }))
        << camera.output.toStdString();
    EXPECT_EQ(viewer.demo, recording);
    EXPECT_TRUE(relay.Printed("GOOD AUTH : 127.0.0.1")) << relay.output.toStdString();

    // Terminating the relay ends the connection, so the camera should exit 0.
    relay.process.terminate();
    ASSERT_TRUE(WaitFor([&] { return camera.Finished(); })) << camera.output.toStdString();
    EXPECT_EQ(camera.process.exitCode(), 0) << camera.output.toStdString();
}

}  // namespace
