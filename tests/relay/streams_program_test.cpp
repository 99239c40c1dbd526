/*
 * These tests run the real VekRelay executable as a separate process, pointed at a per-test
 * settings file through VEKCOMM_SETTINGS, to check one relay carrying several streams. RunToEnd
 * covers one-shot runs, such as storing a password, refused arguments and --help, and returns the
 * exit code with the output joined. Start launches a long-lived headless relay on loopback with
 * every port picked by the system, reads its stderr until one listening line per expected stream
 * appears, and records each stream's ports in ports_ and the HTTP port in httpPort_. Tests then
 * talk to those ports with Peer sockets and HttpGet, and TearDown stops any relay still running.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <map>

#include "relay/listening_line.h"
#include "relay_process.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"

// VekRelay --headless carrying several streams: each stream's cameras reach
// its own viewers alone, each has its own password, and HTTP tells them apart.
namespace {

// The sender and viewer ports of one stream as read from its listening line; both are 0 until
// filled.
struct StreamPorts {
    quint16 sender = 0;
    quint16 viewer = 0;
};

class RelayStreamsProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    // This is only for the relay from Start; RunToEnd processes are waited on by RunToEnd itself.
    void TearDown() override {
        if (process_.state() != QProcess::NotRunning) {
            // The relay is asked to end first, killed only if it has not finished within kWaitMs,
            // and then waited for again after the kill.
            process_.terminate();
            if (!process_.waitForFinished(kWaitMs)) process_.kill();
            process_.waitForFinished(kWaitMs);
        }
    }

    // RunToEnd and Start both use this, so a password stored by one run is read by the next relay,
    // and every test gets its own file inside dir_.
    QProcessEnvironment Environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("VEKCOMM_SETTINGS", dir_.filePath("VekComm.ini"));
        return environment;
    }

    // Runs the relay with arguments (and stdinText) until it ends; its exit
    // status and everything it wrote.
    int RunToEnd(const QStringList& arguments, QByteArray& output,
                 const QByteArray& stdinText = {}) {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(VEK_RELAY_PATH, arguments);
        // Closing the write channel ends the relay's input right after stdinText; with no
        // stdinText, the relay sees empty input at once.
        process.write(stdinText);
        process.closeWriteChannel();
        // On a timeout it returns -1 and leaves output as it was.
        if (!process.waitForFinished(kWaitMs)) return -1;
        // stdout comes before stderr, so a check can find a message in either stream.
        output = process.readAllStandardOutput() + process.readAllStandardError();
        return process.exitCode();
    }

    // Starts the relay on loopback with streams, each on ports the system
    // picks, and waits for one listening line per stream.
    void Start(const QStringList& streams, int count = -1) {
        // By default, one line is expected per --stream option; the settings-section test passes 3
        // because a section adds a stream that no option names.
        if (count < 0) count = static_cast<int>(streams.size());
        // HTTP port 0 and stream specs such as "red:0:0" let the system pick every port, so
        // parallel runs do not collide.
        QStringList arguments{"--headless", "--listen", "127.0.0.1", "--http-port", "0"};
        for (const QString& stream : streams) arguments << "--stream" << stream;
        process_.setProcessEnvironment(Environment());
        process_.start(VEK_RELAY_PATH, arguments);
        ASSERT_TRUE(process_.waitForStarted(kWaitMs));
        std::vector<vek::ListeningLine> lines;
        WaitFor([&] {
            // notes_ builds up across polls, so a line split between two reads is parsed once it
            // is whole.
            notes_ += process_.readAllStandardError();
            lines = vek::FindListeningLines(notes_.toStdString());
            // Polling also stops when the relay has exited, so a refused start fails quickly at
            // the assertion below with the notes printed.
            return lines.size() >= static_cast<size_t>(count) ||
                   process_.state() == QProcess::NotRunning;
        });
        // The result of WaitFor is not used; this count check is what fails, including when more
        // lines than expected appear.
        ASSERT_EQ(lines.size(), static_cast<size_t>(count)) << notes_.constData();
        for (const vek::ListeningLine& line : lines) {
            ports_[QString::fromStdString(line.stream)] = {line.senderPort, line.viewerPort};
            // Each line is read for the HTTP port, and the last line's value is kept.
            httpPort_ = line.httpPort;
        }
    }

    QByteArray Body(const QByteArray& path) {
        // A status other than 200 fails the check, but the body is still returned and the test
        // goes on.
        const HttpReply reply = HttpGet(httpPort_, path);
        EXPECT_EQ(reply.status, 200) << path.toStdString();
        return reply.body;
    }

    // The whole demo file cut into pieces of pieceSize bytes.
    static QList<QByteArray> DemoPieces(const QString& file, int pieceSize) {
        // The file is read from the VEK_DEMOS folder; if it cannot be opened, the list comes back
        // empty.
        QFile demo(qEnvironmentVariable("VEK_DEMOS") + "/" + file);
        EXPECT_TRUE(demo.open(QIODevice::ReadOnly)) << demo.fileName().toStdString();
        QList<QByteArray> pieces;
        while (!demo.atEnd()) pieces.append(demo.read(pieceSize));
        return pieces;
    }

    QStringList LogLines() {
        // stdout_ builds up, so each call returns the whole log so far.
        stdout_ += process_.readAllStandardOutput();
        return QString::fromLocal8Bit(stdout_).split('\n');
    }

    QTemporaryDir dir_;
    QProcess process_;
    QByteArray notes_;
    QByteArray stdout_;
    std::map<QString, StreamPorts> ports_;
    quint16 httpPort_ = 0;
};

TEST_F(RelayStreamsProgramTest, EachStreamCarriesItsOwnCameraToItsOwnViewers) {
    QByteArray output;
    // Each stream's password is stored first, in its own run, through one line on stdin.
    ASSERT_EQ(RunToEnd({"--set-password", "--stream", "red"}, output, "red pass\n"), 0)
        << output.constData();
    EXPECT_TRUE(output.contains("the sender password of stream red is stored"))
        << output.constData();
    ASSERT_EQ(RunToEnd({"--set-password", "--stream", "blue"}, output, "blue pass\n"), 0);
    // red names no game and gets '3', blue is given 2, as the "OK3" and "OK2" replies below
    // confirm.
    Start({"red:0:0", "blue:0:0:2"});
    ASSERT_EQ(ports_.size(), 2u);
    const StreamPorts red = ports_["red"];
    const StreamPorts blue = ports_["blue"];

    // Each stream speaks its own game to its viewers.
    Peer redViewer;
    Peer blueViewer;
    ASSERT_TRUE(redViewer.Connect(red.viewer));
    ASSERT_TRUE(blueViewer.Connect(blue.viewer));
    // A viewer's first byte is its stream's game letter.
    EXPECT_EQ(redViewer.Take(1), "3");
    EXPECT_EQ(blueViewer.Take(1), "2");

    // One stream's password does not open the other's sender port, nor does
    // the relay's own.
    for (const auto& [port, password] : {std::pair{red.sender, QByteArray("blue pass")},
                                         std::pair{blue.sender, QByteArray("red pass")},
                                         std::pair{red.sender, QByteArray("halvik")}}) {
        // Each wrong try, whether another stream's password or the relay's default one, must get
        // "BAD" and a closed connection.
        Peer wrong;
        ASSERT_TRUE(wrong.Connect(port));
        wrong.Write(password);
        EXPECT_EQ(wrong.Take(3), "BAD") << password.constData();
        EXPECT_TRUE(wrong.WaitClosed());
    }
    Peer redCamera;
    Peer blueCamera;
    ASSERT_TRUE(redCamera.Connect(red.sender));
    redCamera.Write("red pass");
    ASSERT_EQ(redCamera.Take(3), "OK3");
    ASSERT_TRUE(blueCamera.Connect(blue.sender));
    blueCamera.Write("blue pass");
    ASSERT_EQ(blueCamera.Take(3), "OK2");

    // Two recordings of different games and maps, sent interleaved.
    const QList<QByteArray> redPieces = DemoPieces("team_chat.dm_68", 16000);
    const QList<QByteArray> bluePieces = DemoPieces("testduel.dm2", 40000);
    QList<QByteArray> redFrames;
    QList<QByteArray> blueFrames;
    // n runs up to the longer list, and each frame is acknowledged before the next one is sent, so
    // the two streams' frames alternate at the relay.
    for (int n = 0; n < std::max(redPieces.size(), bluePieces.size()); ++n) {
        if (n < redPieces.size()) {
            // The frame is kept as sent, so each viewer's bytes can be compared exactly.
            redFrames.append(vek::BuildFrame('3', n, vek::CompressPiece(redPieces[n])));
            redCamera.Write(redFrames.last());
            ASSERT_EQ(redCamera.Take(3), "ACK") << "red frame " << n;
        }
        if (n < bluePieces.size()) {
            blueFrames.append(vek::BuildFrame('2', n, vek::CompressPiece(bluePieces[n])));
            blueCamera.Write(blueFrames.last());
            ASSERT_EQ(blueCamera.Take(3), "ACK") << "blue frame " << n;
        }
    }

    // Each viewer gets exactly its camera's frames, and nothing more.
    for (auto [viewer, frames] :
         {std::pair{&redViewer, &redFrames}, std::pair{&blueViewer, &blueFrames}}) {
        for (int n = 0; n < frames->size(); ++n) {
            ASSERT_EQ(viewer->TakeFrame(), frames->at(n)) << "frame " << n;
            // Each frame is taken and answered with "K" before the next one is read.
            viewer->Write("K");
        }
        // 300 ms of silence after the last frame shows that no frame of the other stream reached
        // this viewer.
        EXPECT_TRUE(viewer->QuietFor(300));
    }

    // The list of streams, in the order given, with each one's match.
    QJsonArray list;
    // The list is polled, because each stream's match object only appears once the relay has it;
    // both must be present.
    ASSERT_TRUE(WaitFor([&] {
        list = QJsonDocument::fromJson(Body("/streams.json")).array();
        return list.size() == 2 && list[0].toObject().value("match").isObject() &&
               list[1].toObject().value("match").isObject();
    })) << QJsonDocument(list).toJson().constData();
    const QJsonObject first = list[0].toObject();
    const QJsonObject second = list[1].toObject();
    EXPECT_EQ(first.value("name").toString(), "red");
    EXPECT_EQ(first.value("game").toString(), "3");
    EXPECT_EQ(first.value("state").toString(), "streaming");
    // The one viewer is redViewer.
    EXPECT_EQ(first.value("viewers").toInt(), 1);
    EXPECT_EQ(first.value("viewer_port").toInt(), red.viewer);
    EXPECT_EQ(first.value("http_path").toString(), "/streams/red/");
    EXPECT_EQ(first.value("match").toObject().value("map").toString(), "Q3DM7");
    EXPECT_EQ(second.value("name").toString(), "blue");
    EXPECT_EQ(second.value("game").toString(), "2");
    EXPECT_EQ(second.value("viewer_port").toInt(), blue.viewer);
    EXPECT_EQ(second.value("http_path").toString(), "/streams/blue/");
    EXPECT_EQ(second.value("match").toObject().value("map").toString(), "q2rdm2");
    // A separate request is needed to see the reply's headers.
    const HttpReply listReply = HttpGet(httpPort_, "/streams.json");
    EXPECT_TRUE(listReply.head.contains("Cache-Control: no-cache")) << listReply.head.constData();

    // Each stream's routes under its path: its own frames, its own status.
    const QJsonObject blueStream =
        QJsonDocument::fromJson(Body("/streams/blue/stream.json")).object();
    EXPECT_EQ(blueStream.value("frames").toInt(), blueFrames.size());
    EXPECT_EQ(blueStream.value("game").toString(), "2");
    // The entry object is optional, so its head path is checked only when it is present.
    if (blueStream.contains("entry")) {
        EXPECT_TRUE(blueStream.value("entry").toObject().value("head").toString().startsWith(
            "/streams/blue/stream/"));
    }
    // The demo number from stream.json builds the frame path; the path ending in 001 must return
    // blueFrames[1].
    const QByteArray demo = QByteArray::number(blueStream.value("demo").toInteger());
    EXPECT_EQ(Body("/streams/blue/stream/" + demo + "/001"), blueFrames[1]);
    const QJsonObject redStatus =
        QJsonDocument::fromJson(Body("/streams/red/status.json")).object();
    EXPECT_EQ(redStatus.value("sender").toObject().value("frames").toInt(), redFrames.size());
    EXPECT_EQ(redStatus.value("match").toObject().value("map").toString(), "Q3DM7");
    EXPECT_TRUE(Body("/streams/red/").contains("<html")) << "the status page";
    // No stream "main": nothing at the root but the page and the lists.
    EXPECT_EQ(HttpGet(httpPort_, "/stream.json").status, 404);
    EXPECT_EQ(HttpGet(httpPort_, "/streams/green/status.json").status, 404);
    // A stream path without its trailing slash redirects to the path with one.
    const HttpReply bare = HttpGet(httpPort_, "/streams/red");
    EXPECT_EQ(bare.status, 301);
    EXPECT_TRUE(bare.head.contains("Location: /streams/red/")) << bare.head.constData();

    // The metrics name each stream's series.
    const QString metrics = QString::fromUtf8(Body("/metrics"));
    // Every series carries the stream's label, and each count equals the frames that stream sent.
    EXPECT_TRUE(metrics.contains(
        QStringLiteral("vek_frames_received_total{stream=\"red\"} %1\n").arg(redFrames.size())))
        << metrics.toStdString();
    EXPECT_TRUE(metrics.contains(
        QStringLiteral("vek_frames_received_total{stream=\"blue\"} %1\n").arg(blueFrames.size())));
    EXPECT_TRUE(metrics.contains("vek_sender_state{stream=\"blue\",state=\"streaming\"} 1\n"));
    // The TYPE line appears once, however many streams share the series.
    EXPECT_EQ(metrics.count("# TYPE vek_viewers gauge"), 1);
    // The HTTP connection series has no label and starts its own line.
    EXPECT_TRUE(metrics.contains("\nvek_http_connections "));

    // The log says which stream each line is of.
    const QStringList log = LogLines();
    // Exactly one good-login line per stream, each tagged with its stream's name.
    EXPECT_TRUE(log.filter("[red] GOOD AUTH : 127.0.0.1").size() == 1) << stdout_.constData();
    EXPECT_TRUE(log.filter("[blue] GOOD AUTH : 127.0.0.1").size() == 1);

    // The stored passwords are digests in each stream's section.
    QFile settings(dir_.filePath("VekComm.ini"));
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray stored = settings.readAll();
    // Only digests are stored, so neither clear password appears anywhere in the file.
    EXPECT_FALSE(stored.contains("red pass") || stored.contains("blue pass"));
}

TEST_F(RelayStreamsProgramTest, SectionsConfigureStreamsAndOptionsOverrideThem) {
    {
        // The block closes the QSettings, which writes the file before the relay starts.
        QSettings ini(dir_.filePath("VekComm.ini"), QSettings::IniFormat);
        ini.setValue("Stream cup/SenderPort", "0");
        ini.setValue("Stream cup/ViewerPort", "0");
        ini.setValue("Stream cup/QuakeServer", "Quake 2 Server");
        ini.setValue("Stream final/SenderPort", "1");  // replaced by the option
        ini.setValue("Stream final/ViewerPort", "2");
    }
    // Three streams are expected: two from options and "cup" from its section.
    Start({"final:0:0", "extra:0:0:3"}, 3);
    const QJsonArray list = QJsonDocument::fromJson(Body("/streams.json")).array();
    QStringList names;
    QStringList games;
    for (const QJsonValue& entry : list) {
        names << entry.toObject().value("name").toString();
        games << entry.toObject().value("game").toString();
    }
    // The options in their order, then the sections no option names.
    EXPECT_EQ(names, (QStringList{"final", "extra", "cup"}));
    // final and extra come out as '3'; cup's section sets Quake 2, so it comes out as '2'.
    EXPECT_EQ(games, (QStringList{"3", "3", "2"}));
    // The option's port 0 replaces the section's 1, so the system picks the port.
    EXPECT_NE(ports_["final"].sender, 1);
}

TEST_F(RelayStreamsProgramTest, BadStreamsAreRefusedWithExitStatusTwo) {
    struct Case {
        QStringList arguments;
        const char* output;
    };
    for (const Case& c :
         {Case{{"--headless", "--stream", "cup!:0:0"}, "Not a stream name"},
          Case{{"--headless", "--stream", QString(33, 'a') + ":0:0"}, "Not a stream name"},
          Case{{"--headless", "--stream", "cup"}, "Not NAME:SENDERPORT:VIEWERPORT[:GAME]: cup"},
          Case{{"--headless", "--stream", "cup:1:2:3:4"}, "Not NAME:SENDERPORT:VIEWERPORT"},
          Case{{"--headless", "--stream", "cup:70000:0"}, "Not a port number: 70000"},
          Case{{"--headless", "--stream", "cup:0:x"}, "Not a port number: x"},
          Case{{"--headless", "--stream", "cup:0:0:4"}, "Not a game, 2 or 3: 4"},
          Case{{"--headless", "--stream", "cup:0:0", "--stream", "cup:0:0"},
               "Stream cup is given twice"},
          Case{{"--headless", "--stream", "a:5000:5001", "--stream", "b:5002:5000"},
               "Port 5000 is given twice"},
          Case{{"--set-password", "--stream", "cup:1:2"}, "--set-password takes one --stream NAME"},
          Case{{"--help"}, "--stream <NAME:SENDERPORT:VIEWERPORT[:GAME]>"}}) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QByteArray output;
        // --help exits with 0, and every refused case exits with 2.
        EXPECT_EQ(RunToEnd(c.arguments, output), c.arguments.first() == "--help" ? 0 : 2);
        EXPECT_TRUE(output.contains(c.output)) << output.constData();
    }
    // A section without its ports.
    {
        QSettings ini(dir_.filePath("VekComm.ini"), QSettings::IniFormat);
        // The section has a SenderPort but no ViewerPort, which is enough to stop the relay.
        ini.setValue("Stream cup/SenderPort", "38961");
    }
    QByteArray output;
    EXPECT_EQ(RunToEnd({"--headless"}, output), 2);
    EXPECT_TRUE(output.contains("Settings section \"Stream cup\": SenderPort and ViewerPort"))
        << output.constData();
}

// A relay started without streams carries one, "main", at the root and
// under /streams/main/ alike; its lines are as they always were.
TEST_F(RelayStreamsProgramTest, ARelayWithoutStreamsCarriesMainAlone) {
    RelayProcess relay(dir_.filePath("VekComm.ini"));
    relay.Start();
    const HttpReply list = HttpGet(relay.httpPort, "/streams.json");
    ASSERT_EQ(list.status, 200);
    const QJsonArray streams = QJsonDocument::fromJson(list.body).array();
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].toObject().value("name").toString(), "main");
    EXPECT_EQ(streams[0].toObject().value("viewer_port").toInt(), relay.viewerPort);
    EXPECT_EQ(streams[0].toObject().value("http_path").toString(), "/streams/main/");
    // The root and /streams/main/ serve the same stream.
    EXPECT_EQ(HttpGet(relay.httpPort, "/streams/main/stream.json").body,
              HttpGet(relay.httpPort, "/stream.json").body);
    const QString metrics = QString::fromUtf8(HttpGet(relay.httpPort, "/metrics").body);
    // With only main, the series carry no stream label, and the notes do not mention streams.
    EXPECT_FALSE(metrics.contains("stream=")) << metrics.toStdString();
    for (const QString& note : relay.NoteTexts()) EXPECT_FALSE(note.contains("stream"));
    // The relay ends with exit status 0.
    EXPECT_EQ(relay.Stop(), 0);
}

}  // namespace
