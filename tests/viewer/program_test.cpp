#include <gtest/gtest.h>
#include <zlib.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "common/settings_store.h"
#include "tests/support/process_memory.h"
#include "viewer_test_support.h"

using namespace viewer_test;

namespace {

// VekStream --headless as a real process against a relay played by the test.
class HeadlessViewerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vek_test::EnsureApplication("viewer_program_tests"); }

    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        ini = temp.filePath("VekComm.ini");
        gameDir = temp.filePath("q3") + "/";
        // The variable is set only while the store is written and is cleared again, so the test
        // process keeps no setting; children get the ini path through their own environment
        // instead.
        qputenv("VEKCOMM_SETTINGS", ini.toUtf8());
        SettingsStore settings("Config");
        settings.WriteString("Quake3Dir", gameDir);
        settings.WriteString("Quake2Dir", "C:\\Quake2");
        qunsetenv("VEKCOMM_SETTINGS");
    }

    // A fatal ASSERT here returns only from this helper, but gtest still records the failure
    // against the test.
    void Start(const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VEKCOMM_SETTINGS", ini);
        // measuringMemory has to be set before Start is called; StartWithGoodFrames sets it first.
        if (measuringMemory) env.insert("ASAN_OPTIONS", vek_test::AsanOptionsForMeasuring());
        viewer.setProcessEnvironment(env);
        // The working directory is the temporary folder, so anything the child writes by relative
        // path lands there and is removed with it.
        viewer.setWorkingDirectory(temp.path());
        viewer.start(VEKSTREAM_PATH, arguments);
        ASSERT_TRUE(viewer.waitForStarted(10000));
    }
    void StartAgainst(quint16 port) {
        Start({"--headless", "--relay", "127.0.0.1", "--viewer-port", QString::number(port)});
    }
    bool WaitForExit() {
        // Polls for up to 60 s and returns false on timeout, leaving the child running.
        return WaitFor([&] { return viewer.state() == QProcess::NotRunning; }, 60000);
    }
    QStringList OutputLines() {
        // readAllStandardOutput drains the pipe, so new text is appended to output and the whole
        // text is split again; an output of "\n" splits into {"", ""}, because the trailing
        // newline leaves an empty last element.
        output += viewer.readAllStandardOutput();
        return QString::fromUtf8(output).split('\n');
    }

    bool SettingsStoreHas(const QString& name) {
        // Uses the same set-then-clear of VEKCOMM_SETTINGS as SetUp, so it reads the very ini the
        // child was given.
        qputenv("VEKCOMM_SETTINGS", ini.toUtf8());
        const bool has = SettingsStore("Config").Contains(name);
        qunsetenv("VEKCOMM_SETTINGS");
        return has;
    }

    QTemporaryDir temp;
    QString ini;
    QString gameDir;
    QProcess viewer;
    // Accumulated standard output of the current child; it has to be cleared when the same
    // QProcess runs again.
    QByteArray output;
    // Makes Start pass the memory-measuring ASAN options to the child.
    bool measuringMemory = false;
};

TEST_F(HeadlessViewerTest, WritesEveryReceivedPacketThenExitsWhenTheRelayCloses) {
    const QByteArray demo = SharedDemo("duel.dm3");
    ASSERT_FALSE(demo.isEmpty()) << "VEK_DEMOS";
    ASSERT_TRUE(MakeStandInGame(gameDir, "quake3.exe"));
    ScriptedRelay relay;
    StartAgainst(relay.Port());
    ASSERT_TRUE(relay.WaitForViewer());
    // The game letter goes before any frame.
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
    // One waiting line, four buffering lines and two empty elements give at least 6.
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[0], "Waiting for Quake 3 Demo to start");
    for (int i = 1; i <= 4; ++i) EXPECT_TRUE(lines[i].startsWith("Buffering : Decompressed ")) << i;
    // The kb figure uses integer division: a demo of 204800 bytes has to end in " into 200 kb".
    EXPECT_TRUE(lines[4].endsWith(QString(" into %1 kb").arg(demo.size() / 1024)));
    // The final printed line is empty, and its newline leaves one more empty element after the
    // split.
    EXPECT_EQ(lines.mid(5), (QStringList{"", ""}));  // the clean-up's empty status, then the end

    // The start may be recorded only after the viewer has exited, so this polls rather than
    // reading once.
    ASSERT_TRUE(WaitFor([&] { return !RecordedStarts(gameDir).empty(); }));
    const auto starts = RecordedStarts(gameDir);
    ASSERT_EQ(starts.size(), 1u);
    // The first element is the canonical game folder, followed by the arguments the game was
    // started with.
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
    // Builds its own environment rather than calling Start, because HOME has to point into the
    // temporary folder.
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
    // The demo keeps its bytes but gets the engine's file suffix and lands under HOME in the
    // engine's own folder.
    EXPECT_EQ(ReadFile(home + "/.openarena/baseoa/demos/streamdemo.dm_71"), demo);
    const auto starts = RecordedStarts(tools);
    ASSERT_EQ(starts.size(), 1u);
    // With this engine the game is also told to quit when the demo ends.
    EXPECT_EQ(starts[0], QStringList({home + "/.openarena", "+set", "nextdemo", "quit", "+demo",
                                      "streamdemo.dm_71"}));
    // Nothing of the run was stored.
    EXPECT_FALSE(SettingsStoreHas("Quake3Game"));
}

TEST_F(HeadlessViewerTest, InflateFailureIsPrintedAndReceivingGoesOn) {
    ScriptedRelay relay;
    StartAgainst(relay.Port());
    ASSERT_TRUE(relay.WaitForViewer());
    // A header announcing a body of length 0 comes straight after the letter.
    relay.Send("3" + vek::BuildFrameHeader('3', 0, 0));
    // The frame is acknowledged even though its body will not inflate.
    ASSERT_TRUE(WaitFor([&] { return relay.Acks() == "K"; }));
    ASSERT_TRUE(WaitFor(
        [&] { return OutputLines().contains("Error in Archiving Routines: buffer error."); }));
    // A later frame is still taken, which shows the connection stayed up.
    ASSERT_TRUE(relay.SendFrame('3', 1, "more"));
    relay.CloseViewer();
    ASSERT_TRUE(WaitForExit());
    EXPECT_EQ(viewer.exitCode(), 0);
    // Neither frame leaves bytes in the demo file.
    EXPECT_EQ(ReadFile(vek::JoinPath({gameDir, "baseq3/demos/streamdemo.dm3"})), QByteArray());
}

TEST_F(HeadlessViewerTest, BadFrameHeaderDropsTheConnectionWithANonZeroExit) {
    ScriptedRelay relay;
    StartAgainst(relay.Port());
    ASSERT_TRUE(relay.WaitForViewer());
    // A header the viewer rejects, sent before any frame is acknowledged.
    relay.Send("33x01000010");
    ASSERT_TRUE(WaitForExit());
    // Exit code 3 marks a connection the viewer dropped, which is distinct from 1 for not
    // connecting at all.
    EXPECT_EQ(viewer.exitCode(), 3);
    EXPECT_TRUE(relay.Acks().isEmpty());
    EXPECT_TRUE(viewer.readAllStandardError().contains("dropped"));
}

TEST_F(HeadlessViewerTest, NoRelayMeansANonZeroExit) {
    quint16 port;
    {
        // The probe gets a free port from the system and releases it at the end of the block, so
        // nothing listens there and the connection is refused.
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
    // No --viewer-port is given, so the viewer fails on the name before any port matters.
    Start({"--headless", "--relay", "no..such.host"});
    ASSERT_TRUE(WaitForExit());
    EXPECT_EQ(viewer.exitCode(), 1);
    // The error, with the error box's full stop, and no status change.
    const QStringList lines = OutputLines();
    // Exactly two elements: the error line and the empty element after its newline.
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    EXPECT_TRUE(lines[0].endsWith('.')) << lines[0].toStdString();
    EXPECT_EQ(lines[1], "");
    EXPECT_FALSE(viewer.readAllStandardError().isEmpty());
}

// VekStream ADDRESS, as a "Watch" link starts it: the window connects at
// once to the address's own viewer port.
TEST_F(HeadlessViewerTest, WindowConnectsAtOnceToTheAddressGiven) {
    ASSERT_TRUE(MakeStandInGame(gameDir, "quake3.exe"));
    const QString q2 = temp.filePath("q2") + "/";
    ASSERT_TRUE(MakeStandInGame(q2, "quake2.exe"));
    qputenv("VEKCOMM_SETTINGS", ini.toUtf8());
    SettingsStore("Config").WriteString("Quake2Dir", q2);  // no folder prompt at start-up
    qunsetenv("VEKCOMM_SETTINGS");
    ScriptedRelay relay;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VEKCOMM_SETTINGS", ini);
    // The offscreen platform lets the window run with no display.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    viewer.setProcessEnvironment(env);
    viewer.start(VEKSTREAM_PATH,
                 {QStringLiteral("vek://127.0.0.1:%1/").arg(relay.Port()), "--viewer-port", "1"});
    ASSERT_TRUE(viewer.waitForStarted(10000));
    EXPECT_TRUE(relay.WaitForViewer());
    // The window does not exit by itself, so it is killed once the connection has been seen.
    viewer.kill();
    viewer.waitForFinished(10000);
}

TEST_F(HeadlessViewerTest, OptionsAreChecked) {
    struct Case {
        QStringList arguments;
        int exitCode;
        const char* expected;
    };
    // Exit 0 for help and listing, and 2 for every usage error; the expected text may come from
    // either stream.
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
        {{"--help"}, 0, "--tick-ms <N>"},
        {{"--help"}, 0, "--start-buffer <S>"},
        {{"--headless", "--relay", "127.0.0.1", "--start-buffer", "61"},
         2,
         "VekStream: --start-buffer needs a number of seconds from 0 to 60, not \"61\""},
        {{"--headless", "--relay", "127.0.0.1", "--start-buffer", "later"}, 2, "not \"later\""},
        {{"--help"}, 0, "--behind <S>"},
        {{"--headless", "--relay", "127.0.0.1", "--behind", "3601"},
         2,
         "VekStream: --behind needs a number of seconds from 0 to 3600, not \"3601\""},
        {{"--headless", "--relay", "127.0.0.1", "--behind", "-1"}, 2, "not \"-1\""},
        {{"--headless", "--relay", "127.0.0.1", "--tick-ms", "19"},
         2,
         "VekStream: --tick-ms needs a number of milliseconds from 20 to 1000, not \"19\""},
        {{"--headless", "--relay", "127.0.0.1", "--tick-ms", "1001"}, 2, "not \"1001\""},
        {{"--headless", "--relay", "127.0.0.1", "--tick-ms", "soon"}, 2, "not \"soon\""},
        {{"--headless", "--relay", "127.0.0.1", "--tick-ms=0"}, 2, "not \"0\""},
        {{"--headless", "--relay", "127.0.0.1", "--tick-ms"}, 2, "tick-ms"},
        {{"--help"}, 0, "vek://HOST[:VIEWERPORT]"},
        {{"--headless", "ftp://relay"},
         2,
         "VekStream: Not a stream address: ftp://relay (unknown scheme \"ftp\"; give "
         "vek://HOST[:PORT] or http://HOST:PORT/streams/NAME/)\n"},
        {{"--headless", "vek://relay:0"}, 2, "(the port must be a number from 1 to 65535)"},
        {{"--headless", "vek://relay:38960x"}, 2, "(the port must be a number from 1 to 65535)"},
        {{"--headless", "vek://"}, 2, "Not a stream address: vek:// (no host)"},
        {{"--headless", "vek://:38960"}, 2, "(no host)"},
        {{"--headless", "http://relay/streams/cup1/?x"}, 2, "(not a usable HTTP address)"},
        {{"vek://relay", "vek://other"}, 2, "unexpected argument: vek://other"},
        {{"--headless", "--relay", "127.0.0.1", "vek://relay"},
         2,
         "VekStream: give one address: --relay 127.0.0.1 or vek://relay, not both"},
    };
    for (const Case& c : cases) {
        // Labels every failure with the arguments of the case.
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VEKCOMM_SETTINGS", ini);
        process.setProcessEnvironment(env);
        process.start(VEKSTREAM_PATH, c.arguments);
        // Each case runs a fresh process that has to end within 30 s.
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), c.exitCode);
        // Standard output and error are joined, so a case passes whichever stream carries its
        // text.
        const QByteArray all = process.readAllStandardOutput() + process.readAllStandardError();
        EXPECT_TRUE(all.contains(c.expected)) << all.toStdString();
    }
}

// A relay that turns hostile after two good frames. Whatever it does, the
// viewer's memory stays bounded, its last status line says what happened, and
// the demo file holds the good frames.
class HostileRelayTest : public HeadlessViewerTest {
protected:
    void StartWithGoodFrames() {
        // Set before StartAgainst so the child starts with the measuring ASAN options.
        measuringMemory = true;
        ASSERT_TRUE(MakeStandInGame(gameDir, "quake3.exe"));
        StartAgainst(relay.Port());
        ASSERT_TRUE(relay.WaitForViewer());
        relay.Send("3");
        const QByteArray demo = SharedDemo("duel.dm3");
        ASSERT_FALSE(demo.isEmpty()) << "VEK_DEMOS";
        // The good frames carry the first 9000 bytes as two halves of 4500; CloseAndExpect later
        // compares the file with this.
        good = demo.left(9000);
        ASSERT_TRUE(relay.SendFrame('3', 0, good.left(4500)));
        ASSERT_TRUE(relay.SendFrame('3', 1, good.mid(4500)));
        // Both are written before the attack begins.
        ASSERT_TRUE(WaitFor([&] { return OutputLines().filter("Buffering : ").size() >= 2; }));
        // One sample while it surely runs: an attack it drops at once may
        // end the process before the flood samples it.
        Sample();
        // A zero here would mean the sampling itself does not work, which would make the memory
        // bound meaningless.
        ASSERT_GT(peakKb, 0);
    }
    // Sends chunk count times, as fast as the viewer takes it, while it runs.
    void Flood(const QByteArray& chunk, int count) {
        // sent only counts chunks actually written, and the loop stops early once the viewer has
        // exited or has closed the connection.
        for (int sent = 0;
             sent < count && viewer.state() != QProcess::NotRunning && !relay.ViewerClosed();) {
            // Writes only while fewer than four chunks are pending, so the test does not pile the
            // whole flood into its own socket buffer.
            if (relay.Viewer()->bytesToWrite() < 4 * chunk.size()) {
                relay.Viewer()->write(chunk);
                ++sent;
            }
            // Up to 5 ms of events let the socket flush and the relay read replies.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            Sample();
        }
    }
    // Keeps the largest value seen across all samples.
    void Sample() { peakKb = std::max(peakKb, vek_test::PeakMemoryKb(viewer.processId())); }
    void CloseAndExpect(int exitCode, const QString& lastStatus) {
        Sample();
        // Some attacks end with the viewer closing the connection itself, so the relay closes only
        // if it has not.
        if (!relay.ViewerClosed()) relay.CloseViewer();
        ASSERT_TRUE(WaitForExit());
        EXPECT_EQ(viewer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(viewer.exitCode(), exitCode);
        const QStringList lines = OutputLines();
        ASSERT_GE(lines.size(), 2);
        // The last status is the second-to-last element: "A\nB\n" splits into {"A", "B", ""},
        // which gives "B".
        EXPECT_EQ(lines[lines.size() - 2], lastStatus) << lines.join('|').toStdString();
        EXPECT_TRUE(ReadFile(vek::JoinPath({gameDir, "baseq3/demos/streamdemo.dm3"})) == good);
        EXPECT_GT(peakKb, 0);
        // The bound is 200 * 1024 kB, that is 200 MB.
        EXPECT_LT(peakKb, 200 * 1024) << "kB at the peak";
    }

    ScriptedRelay relay;
    QByteArray good;
    qint64 peakKb = 0;
};

TEST_F(HostileRelayTest, EndlessFramesWithoutWaitingForTheAnswers) {
    StartWithGoodFrames();
    // Headers of empty frames, on and on, 300 MB of them.
    Flood(QByteArray("3002000000").repeated(100000), 300);
    CloseAndExpect(
        3, "Connection dropped: the relay sends frames without waiting for their acknowledgement");
}

TEST_F(HostileRelayTest, LongestLengthThenNothing) {
    StartWithGoodFrames();
    // A header followed by 100 bytes, with nothing after them.
    relay.Send("3002999999" + QByteArray(100, 'x'));
    // Nothing arrives any more: the viewer waits, and answers nothing.
    WaitFor([] { return false; }, 1500);
    EXPECT_EQ(viewer.state(), QProcess::Running);
    // Only the two good frames were acknowledged.
    EXPECT_EQ(relay.Acks(), "KK");
    CloseAndExpect(0, "The relay closed the connection in the middle of a frame");
}

TEST_F(HostileRelayTest, ZipBomb) {
    StartWithGoodFrames();
    // A body of 200 KB that inflates to 200 MB of zeros.
    z_stream stream{};
    // Level 9 gives the highest compression zlib offers.
    ASSERT_EQ(deflateInit(&stream, 9), Z_OK);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray body(1 << 20, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(body.data());
    stream.avail_out = uInt(body.size());
    // Each pass feeds the same 1 MiB of zeros again, 200 MiB in all, into one 1 MiB output buffer.
    for (int i = 0; i < 200; ++i) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(zeros.size());
        // Z_STREAM_END on the last call also proves that the whole compressed body fit into the
        // buffer.
        ASSERT_EQ(deflate(&stream, i == 199 ? Z_FINISH : Z_NO_FLUSH),
                  i == 199 ? Z_STREAM_END : Z_OK);
    }
    // Trims the body to the bytes deflate actually produced.
    body.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    relay.Send(vek::BuildFrame('3', 2, body));
    ASSERT_TRUE(WaitFor([&] {
        Sample();
        // The limit in the message is 64 MiB, well below the 200 MiB this body would inflate to.
        return OutputLines().contains(
            "Error in Archiving Routines: inflated body exceeds 67108864 bytes.");
    })) << OutputLines().join('|').toStdString();
    // Receiving goes on.
    EXPECT_TRUE(WaitFor([&] { return relay.Acks() == "KKK"; }));
    // An empty last status is expected, and the file still holds only the good frames.
    CloseAndExpect(0, "");
}

TEST_F(HostileRelayTest, GarbageLetters) {
    StartWithGoodFrames();
    relay.Send("Hello? Is this thing on? It is not a frame.");
    CloseAndExpect(3, "Connection dropped: frame header is not a valid header");
}

TEST_F(HostileRelayTest, CloseInTheMiddleOfAFrame) {
    StartWithGoodFrames();
    // Cuts the frame short after its first 15 bytes.
    relay.Send(vek::BuildFrame('3', 2, vek::CompressPiece("the rest of the demo")).left(15));
    CloseAndExpect(0, "The relay closed the connection in the middle of a frame");
}

// A frame sent and the connection closed at once, again and again: the
// viewer writes that last frame every time.
TEST_F(HeadlessViewerTest, LastFrameBeforeAnImmediateCloseIsWritten) {
    const QByteArray demo = SharedDemo("duel.dm3");
    ASSERT_FALSE(demo.isEmpty()) << "VEK_DEMOS";
    // The classic game in its folder, whatever engines this machine has.
    ASSERT_TRUE(MakeStandInGame(gameDir, "quake3.exe"));
    const QString demoPath = vek::JoinPath({gameDir, "baseq3/demos/streamdemo.dm3"});
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // Each round takes its own 3000 bytes: round 2 sends bytes 6000 to 8999.
        const QByteArray piece = demo.mid(round * 3000, 3000);
        // A new relay is made each round, and the same QProcess is started again against it.
        ScriptedRelay relay;
        StartAgainst(relay.Port());
        ASSERT_TRUE(relay.WaitForViewer());
        // Letter, frame and close in one go, the close without waiting for "K".
        relay.Send("3" + vek::BuildFrame('3', 0, vek::CompressPiece(piece)));
        relay.CloseViewer();
        ASSERT_TRUE(WaitForExit());
        EXPECT_EQ(viewer.exitCode(), 0);
        // Each run rewrites the file from the start, so it holds only that round's piece.
        EXPECT_TRUE(ReadFile(demoPath) == piece);
        // OutputLines keeps appending, so the previous round's text has to be dropped.
        output.clear();
    }
}

}  // namespace
