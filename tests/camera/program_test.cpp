// VekCam --headless as a real process against a relay scripted in this test
// (a QTcpServer on a free loopback port).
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
#include "tests/support/process_memory.h"
#include "tests/support/qt_application.h"
#include "tests/support/wait.h"

namespace {

// Upper bound, in milliseconds, for each one-shot VekCam run in BadCommandLinesAreRefused to exit.
constexpr int kWaitMs = 30000;

using vek_test::WaitFor;

// Returns 40,000 bytes for the first test to feed the camera. The fixed seed 21 makes the random
// fallback identical on every run, and the test only compares bytes after reassembly, so random
// content works as well as a real demo.
QByteArray Recording() {
    // The start of a real recording when there is one, else random bytes.
    QFile demo(qEnvironmentVariable("VEK_DEMOS") + "/team_chat.dm_68");
    // read(40000) returns at most that many bytes. A shorter demo gives a shorter array, and the
    // upload loop stops on demo.size(), so the test still holds.
    if (demo.open(QIODevice::ReadOnly)) return demo.read(40000);
    QByteArray bytes(40000, '\0');
    QRandomGenerator gen(21);
    for (char& c : bytes) c = static_cast<char>(gen.bounded(256));
    return bytes;
}

// Each test gets a temporary Quake 3 folder and a settings ini passed by environment variable. A
// QTcpServer on a system-chosen loopback port plays the relay. Bytes from the camera pile up in
// received, and relaySide is the most recently accepted socket, which the test writes replies to.
class CameraProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        vek_test::EnsureApplication("camera_program_tests");
        ASSERT_TRUE(dir.isValid());
        // The trailing slash matters, because every path below is built by plain concatenation
        // onto game.
        game = dir.path() + "/game/";
        ASSERT_TRUE(QDir().mkpath(game + "baseq3"));
        // An empty file is enough. The MissingGame test shows the camera reports a folder that
        // lacks quake3.exe.
        QFile program(game + "quake3.exe");
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        QFile autoexec(game + "baseq3/autoexec.cfg");
        ASSERT_TRUE(autoexec.open(QIODevice::WriteOnly));
        // autoexec.cfg runs vekcam.cfg. The first test checks that the camera wrote that file with
        // its F12 bind.
        autoexec.write("exec vekcam.cfg\r\n");
        // This file is opened for writing only after the camera prints its waiting line, so the
        // camera has created the demos folder by then.
        recording = game + "baseq3/demos/streamrecord.dm3";
        ini = dir.path() + "/VekComm.ini";
        QSettings settings(ini, QSettings::IniFormat);
        settings.setValue("Config/Quake2Dir", "");
        settings.setValue("Config/Quake3Dir", game);
        // 10,000 bytes a second gives pieces of at most 15,000 bytes (1.5 ×), which the upload
        // test checks on each inflated body.
        settings.setValue("Config/BytesPerSecond", "10000");
        settings.setValue("Config/RecordDemoKey", "15");
        // Port 0 lets the system choose the port; StartCamera passes serverPort() to the camera as
        // --sender-port.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // Every accepted connection replaces relaySide, and all sockets append to the same
            // received buffer. The last test relies on this when a second camera connects.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                relaySide = socket;
                QObject::connect(socket, &QTcpSocket::readyRead,
                                 [this, socket] { received += socket->readAll(); });
            }
        });
    }

    void TearDown() override {
        // Kill only a camera that is still running, and wait so that QProcess is not destroyed
        // with a live child.
        if (camera.state() != QProcess::NotRunning) {
            camera.kill();
            camera.waitForFinished();
        }
    }

    // The password goes through VEKCAM_PASSWORD and not argv. The settings file comes from
    // VEKCOMM_SETTINGS, so the user's real ini is never touched.
    void StartCamera(const QString& password, quint16 port) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VEKCOMM_SETTINGS", ini);
        env.insert("VEKCAM_PASSWORD", password);
        env.insert("ASAN_OPTIONS", vek_test::AsanOptionsForMeasuring());
        // No engine on PATH: the classic games.
        env.insert("PATH", dir.path());
        camera.setProcessEnvironment(env);
        camera.setWorkingDirectory(dir.path());
        // With separate channels, stdout streams into output through the signal, while stderr
        // stays buffered until Output() drains it. Printed therefore sees stdout only.
        camera.setProcessChannelMode(QProcess::SeparateChannels);
        // Each StartCamera call adds another connection. In the last test the later lambda reads
        // nothing, because the earlier one has already drained the channel.
        QObject::connect(&camera, &QProcess::readyReadStandardOutput,
                         [this] { output += camera.readAllStandardOutput(); });
        camera.start(VEKCAM_PATH, {"--headless", "--relay", "127.0.0.1", "--sender-port",
                                   QString::number(port)});
        ASSERT_TRUE(camera.waitForStarted());
    }

    // Matches whole lines only, so a partial line or one still being written does not count.
    bool Printed(const QString& line) {
        return QString::fromUtf8(output).split('\n').contains(line);
    }
    bool Finished() { return camera.state() == QProcess::NotRunning; }
    // Used as the failure message. Reading stderr drains it, so a later call shows only newer
    // stderr.
    std::string Output() {
        return output.toStdString() + camera.readAllStandardError().toStdString();
    }

    QTemporaryDir dir;
    QString game, recording, ini;
    QTcpServer server;
    QTcpSocket* relaySide = nullptr;
    QByteArray received;
    QProcess camera;
    QByteArray output;
};

// The camera's demo reaches the relay frame by frame; the inflated bodies
// rebuild the recording; the relay closing the connection ends the camera
// with status 0.
TEST_F(CameraProgramTest, UploadsTheGrowingRecordingAndEndsWhenTheRelayCloses) {
    StartCamera("s3cret pass", server.serverPort());
    // 11 is the length of "s3cret pass": the camera sends the password bare, with no terminator.
    // Finished() makes a crashed camera fail fast instead of waiting out the timeout.
    ASSERT_TRUE(WaitFor([&] { return received.size() >= 11 || Finished(); })) << Output();
    EXPECT_EQ(received, "s3cret pass");
    received.clear();
    // The reply "OK3" arrives as "O", a 100 ms pause, then "K3". The camera must join its reply
    // across reads.
    relaySide->write("O");
    relaySide->flush();
    // The condition is never true, so this only runs the event loop for 100 ms; the false return
    // is ignored.
    WaitFor([&] { return false; }, 100);  // let the first byte go on its own
    relaySide->write("K3");
    ASSERT_TRUE(WaitFor([&] { return Printed("Waiting for Quake 3 Demo to start"); })) << Output();
    QFile bindFile(game + "baseq3/vekcam.cfg");
    ASSERT_TRUE(bindFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(bindFile.readAll().startsWith("bind F12 \"seta cl_noprint 1;"));

    const QByteArray demo = Recording();
    QFile file(recording);
    // Unbuffered makes every write reach the file at once, so the camera sees the growth on its
    // next tick.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    ASSERT_EQ(file.write(demo.left(9000)), 9000);

    vek::FrameReassembler frames;
    QByteArray rebuilt;
    int expected = 0;
    // Each pass handles at most one frame, because the camera sends no further frame until it
    // reads "ACK". A partial frame just loops back to wait for more bytes.
    while (rebuilt.size() < demo.size()) {
        ASSERT_TRUE(WaitFor([&] { return !received.isEmpty() || Finished(); })) << Output();
        ASSERT_FALSE(Finished()) << Output();
        frames.Append(received);
        received.clear();
        QByteArray frame;
        vek::FrameHeader header;
        const auto result = frames.CutFrame(frame, header);
        ASSERT_NE(result, vek::FrameReassembler::Result::ProtocolError);
        if (result != vek::FrameReassembler::Result::Frame) continue;
        EXPECT_EQ(header.GameLetter, '3');
        // Packet numbers start at 0 and rise by one per frame.
        EXPECT_EQ(header.PacketNumber, expected++);
        const QByteArray piece = vek::InflateBody(frame.mid(vek::kFrameHeaderSize));
        EXPECT_LE(piece.size(), 15000);
        rebuilt += piece;
        // The game goes on recording; the acknowledgement comes in two parts.
        if (file.size() < demo.size()) file.write(demo.mid(file.size(), 16000));
        // "ACK" is split over two flushed writes, so the camera must join the acknowledgement as
        // well.
        relaySide->write("AC");
        relaySide->flush();
        relaySide->write("K");
    }
    EXPECT_EQ(rebuilt, demo);
    EXPECT_TRUE(frames.Buffer().isEmpty());
    // One "Compressed " status line per frame sent, so the count must equal the number of frames.
    EXPECT_EQ(QString::fromUtf8(output).count("Compressed "), expected);
    // The last status names the raw total in whole kilobytes. For example, 40,000 / 1024 gives
    // "Compressed 39 kb into ".
    EXPECT_TRUE(
        output.contains(QString("\nCompressed %1 kb into ").arg(demo.size() / 1024).toUtf8()))
        << Output();

    // A close from the relay side is a normal end, so the camera exits 0.
    relaySide->close();
    ASSERT_TRUE(WaitFor([&] { return Finished(); })) << Output();
    EXPECT_EQ(camera.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(camera.exitCode(), 0) << Output();
}

TEST_F(CameraProgramTest, RefusedPasswordEndsWithNonZeroStatus) {
    StartCamera("wrong", server.serverPort());
    // The condition waits for the whole password "wrong" to arrive before the refusal "BAD" is
    // written.
    ASSERT_TRUE(WaitFor([&] { return received == "wrong" || Finished(); })) << Output();
    relaySide->write("BAD");
    ASSERT_TRUE(WaitFor([&] { return Finished(); })) << Output();
    EXPECT_EQ(camera.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(camera.exitCode(), 1) << Output();
    EXPECT_FALSE(Printed("Waiting for Quake 3 Demo to start"));
}

// No relay listening, and a game folder without its program: both reported
// on standard output, no dialog waits, and the status says the connection failed.
TEST_F(CameraProgramTest, MissingGameAndNoRelayAreReportedWithoutDialogs) {
    // A folder that does not exist. The ini must still hold this exact value afterwards.
    QSettings(ini, QSettings::IniFormat).setValue("Config/Quake3Dir", dir.path() + "/nogame/");
    const quint16 port = server.serverPort();
    // The port is read first and the server closed, so nothing listens and the connect is refused.
    // The camera then exits with status 3.
    server.close();
    StartCamera("pw", port);
    ASSERT_TRUE(WaitFor([&] { return Finished(); })) << Output();
    EXPECT_EQ(camera.exitCode(), 3) << Output();
    EXPECT_TRUE(Printed(QString("Cannot find quake3.exe in the game folder \"%1\"; the folder is "
                                "left as it is")
                            .arg(dir.path() + "/nogame/")))
        << Output();
    EXPECT_TRUE(Printed("Connection refused.")) << Output();
    EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value("Config/Quake3Dir").toString(),
              dir.path() + "/nogame/");
}

TEST_F(CameraProgramTest, BadCommandLinesAreRefused) {
    // Each case must exit with 2 and print usage on stderr. The cases are: no --relay, an empty
    // relay, a port above 65535, an unknown option, an unknown game, --game without a value, a
    // --game-program, tick values just outside 20 to 1000, and a tick that is not a number.
    const QStringList cases[] = {
        {"--headless"},
        {"--headless", "--relay", ""},
        {"--headless", "--relay", "127.0.0.1", "--sender-port", "70000"},
        {"--headless", "--relay", "127.0.0.1", "--bogus"},
        {"--headless", "--relay", "127.0.0.1", "--game", "doom"},
        {"--headless", "--relay", "127.0.0.1", "--game"},
        {"--headless", "--relay", "127.0.0.1", "--game-program", "/usr/games/openarena"},
        {"--headless", "--relay", "127.0.0.1", "--tick-ms", "19"},
        {"--headless", "--relay", "127.0.0.1", "--tick-ms", "1001"},
        {"--headless", "--relay", "127.0.0.1", "--tick-ms", "soon"},
    };
    for (const QStringList& arguments : cases) {
        QProcess process;
        process.start(VEKCAM_PATH, arguments);
        ASSERT_TRUE(process.waitForFinished(kWaitMs));
        EXPECT_EQ(process.exitCode(), 2) << arguments.join(' ').toStdString();
        const QByteArray error = process.readAllStandardError();
        EXPECT_TRUE(error.contains("Usage: VekCam"));
        // In every --tick-ms case the rejected value is the last argument, and stderr must quote
        // it on its first line.
        if (arguments.contains("--tick-ms")) {
            EXPECT_TRUE(
                error.startsWith("VekCam: --tick-ms needs a number of milliseconds from "
                                 "20 to 1000, not \"" +
                                 arguments.last().toUtf8() + "\""))
                << error.constData();
        }
    }
    QProcess help;
    help.start(VEKCAM_PATH, {"--help"});
    ASSERT_TRUE(help.waitForFinished(kWaitMs));
    EXPECT_EQ(help.exitCode(), 0);
    const QByteArray helpText = help.readAllStandardOutput();
    EXPECT_TRUE(helpText.contains("VekCam --headless --relay <ADDRESS> [options]"));
    EXPECT_TRUE(helpText.contains("  --tick-ms <N> ")) << helpText.constData();
    QProcess list;
    list.start(VEKCAM_PATH, {"--list-games"});
    ASSERT_TRUE(list.waitForFinished(kWaitMs));
    EXPECT_EQ(list.exitCode(), 0);
    // The leading newline proves the quake3 row is not the first line. Its fields are
    // tab-separated: name, letter, title, program.
    EXPECT_TRUE(
        list.readAllStandardOutput().contains("\nquake3\t3\tQuake III Arena\tquake3.exe\t"));
}

// A relay that answers with bytes and bytes that are no reply, before and
// after accepting the password: the camera keeps little of them, says so in
// its status line and waits on; when the relay closes it ends as usual.
TEST_F(CameraProgramTest, EndlessNonsenseFromTheRelayIsShownAndKeepsMemoryBounded) {
    // The same flood runs once before the password is accepted and once after.
    for (const bool accepted : {false, true}) {
        SCOPED_TRACE(accepted);
        output.clear();
        received.clear();
        // Clearing relaySide ensures the socket written to belongs to this iteration's camera.
        relaySide = nullptr;
        StartCamera("pw", server.serverPort());
        // 2 is the length of "pw".
        ASSERT_TRUE(WaitFor([&] { return received.size() >= 2 || Finished(); })) << Output();
        if (accepted) {
            relaySide->write("OK3");
            ASSERT_TRUE(WaitFor([&] { return Printed("Waiting for Quake 3 Demo to start"); }))
                << Output();
        }
        // The header of a frame with the longest body, then 200 MB of body.
        relaySide->write("3000999999");
        ASSERT_TRUE(WaitFor([&] {
            return Printed("Unexpected reply from the relay: 3000999999") || Finished();
        })) << Output();
        // 200 chunks of 1 MiB give about 200 MiB in total.
        const QByteArray chunk(1 << 20, 'x');
        qint64 peakKb = 0;
        for (int sent = 0; sent < 200 && !Finished();) {
            // Queue a chunk only while fewer than four are pending in this socket, so the test's
            // own memory stays small. sent counts queued chunks only.
            if (relaySide->bytesToWrite() < 4 * chunk.size()) {
                relaySide->write(chunk);
                ++sent;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The camera's peak memory is sampled on every pass, while the bytes are still
            // arriving.
            peakKb = std::max(peakKb, vek_test::PeakMemoryKb(camera.processId()));
        }
        // Waits until every byte has left this socket, so the camera has been offered the whole
        // flood.
        ASSERT_TRUE(WaitFor([&] { return relaySide->bytesToWrite() == 0 || Finished(); }))
            << Output();
        peakKb = std::max(peakKb, vek_test::PeakMemoryKb(camera.processId()));
        ASSERT_FALSE(Finished()) << Output();
        // The limit of 150 MiB is below the 200 MiB sent, so the camera cannot have kept it all.
        EXPECT_LT(peakKb, 150 * 1024) << "kB at the peak";

        // disconnectFromHost closes after any pending writes. The camera must then exit 0.
        relaySide->disconnectFromHost();
        ASSERT_TRUE(WaitFor([&] { return Finished(); })) << Output();
        EXPECT_EQ(camera.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(camera.exitCode(), 0) << Output();
    }
}

}  // namespace
