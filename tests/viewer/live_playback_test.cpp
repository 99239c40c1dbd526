#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "common/paths.h"
#include "fake_viewer_io.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"
#include "tests/support/toy_demo.h"
#include "viewer/viewer_engine.h"

// The viewer on a stream it can read (the toy format of
// tests/support/toy_demo.h: records of game time in tenths of a second).
namespace {

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return file.readAll();
}

// The rest of the record cut before (carry), records for game times
// from..to-1 (tenths), and the first three bytes of a record for game time
// to, whose rest goes to carry; whole counts the records completed.
QByteArray Records(int from, int to, QByteArray& carry, int& whole) {
    QByteArray piece = carry;
    if (!carry.isEmpty()) ++whole;
    for (int t = from; t < to; ++t) piece += ToyDemoTracker::ToyRecord(t);
    whole += to - from;
    const QByteArray last = ToyDemoTracker::ToyRecord(to);
    piece += last.left(3);
    carry = last.mid(3);
    return piece;
}

class LivePlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        engine = std::make_unique<vek::ViewerEngine>(io);
        io.engine = engine.get();
        vek::GameRun run;
        run.Environment = vek::GameEnvironment{{}, temp.path()};
        io.run = run;
        vek::ViewerSettings settings;
        settings.Quake3Dir = temp.filePath("q3") + "/";
        engine->LoadSettings(settings);
        engine->SetTrackerFactory(&ToyDemoTracker::Make);
        QDir().mkpath(engine->Quake3Dir());
        QFile program(vek::JoinPath({engine->Quake3Dir(), "quake3.exe"}));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        engine->Connect("relay.example");
        io.Accept();
    }
    // The next frame from the relay: game times from..to.
    void Send(int from, int to) {
        const QByteArray piece = Records(from, to, carry, whole);
        stream += piece;
        QByteArray bytes = vek::BuildFrame('3', number++, vek::CompressPiece(piece));
        if (first) bytes.prepend('3');
        first = false;
        engine->OnRelayBytes(bytes);
    }
    // A second passes: the writer's timer fires (it is restarted after
    // every packet written, so it fires a second after the last one).
    void Second() {
        io.now += 1000;
        if (io.timer) engine->OnWriterTick();
    }
    QByteArray File() { return ReadFile(engine->DemoFilePath()); }
    // The stream so far without the incomplete record at its end.
    QByteArray WholeStream() const { return stream.left(stream.size() - 3); }

    QTemporaryDir temp;
    FakeViewerIo io;
    std::unique_ptr<vek::ViewerEngine> engine;
    QByteArray stream;
    QByteArray carry;
    int number = 0;
    bool first = true;
    int whole = 0;  // records completed in the stream
};

TEST_F(LivePlaybackTest, FileHoldsWholeRecordsAndTheGameStartsAfterASecondOfGameTime) {
    // The first packet holds whole records: written as it comes.
    Send(0, 6);
    EXPECT_EQ(File(), WholeStream());
    EXPECT_TRUE(io.starts.empty());

    // Snapshots from 0 to 0.8 s: 0.9 s of game time held, not yet.
    Second();
    Send(6, 9);
    EXPECT_EQ(File(), WholeStream());
    EXPECT_TRUE(io.starts.empty());
    EXPECT_EQ(engine->PlaybackState(), vek::ViewerEngine::Playback::NotStarted);

    // Up to 1.1 s: started, told to quit where its demo ends.
    Second();
    Send(9, 12);
    ASSERT_EQ(io.starts.size(), 1u);
    EXPECT_EQ(io.starts[0].arguments,
              (QStringList{"+set", "nextdemo", "quit", "+demo", "streamdemo.dm3"}));
    EXPECT_EQ(io.starts[0].watchedDemo, engine->DemoFilePath());
    EXPECT_EQ(engine->PlaybackState(), vek::ViewerEngine::Playback::Running);
    EXPECT_EQ(engine->StatusText(), "Watching live, 1 s behind");
    // The parameters the window shows are the game's own.
    EXPECT_EQ(engine->LaunchParameters(), "+demo streamdemo.dm3");
}

// The newest snapshot stands until the next: its interval counts as held
// time. First-to-newest 0.9 s plus the 0.1 s interval is exactly the second
// of StartBuffer: the game starts with that snapshot, not one later.
TEST_F(LivePlaybackTest, GameStartsWhenFirstToNewestPlusOneIntervalReachesTheStartBuffer) {
    ASSERT_EQ(engine->StartBufferMs(), 1000);
    Send(0, 6);
    Second();
    Send(6, 9);  // newest snapshot at 0.8 s: 0.9 s held
    EXPECT_TRUE(io.starts.empty());
    Second();
    Send(9, 10);  // newest snapshot at 0.9 s: 1.0 s held
    EXPECT_EQ(io.starts.size(), 1u);
    EXPECT_EQ(engine->PlaybackState(), vek::ViewerEngine::Playback::Running);
}

// "Watching live, N s behind" rounds to the nearest second. The game starts
// on the packet that completes StartBuffer, so at its start it is the
// file's first-to-newest game time behind: StartBuffer less one interval.
struct BehindCase {
    int startBufferMs;
    const char* status;
    friend void PrintTo(const BehindCase& c, std::ostream* os) {
        *os << "StartBuffer " << c.startBufferMs << " ms";
    }
};

class BehindLiveTest : public LivePlaybackTest, public ::testing::WithParamInterface<BehindCase> {};

TEST_P(BehindLiveTest, BehindLiveIsShownRoundedToTheNearestSecond) {
    const BehindCase c = GetParam();
    engine->SetStartBufferMs(c.startBufferMs);
    Send(0, c.startBufferMs / 100);
    ASSERT_EQ(io.starts.size(), 1u);
    ASSERT_EQ(engine->BehindLiveMs(), c.startBufferMs - 100);
    EXPECT_EQ(engine->StatusText(), c.status);
}

INSTANTIATE_TEST_SUITE_P(Rounding, BehindLiveTest,
                         ::testing::Values(BehindCase{2500, "Watching live, 2 s behind"},  // 2.4 s
                                           BehindCase{2600, "Watching live, 3 s behind"},  // 2.5 s
                                           BehindCase{3000, "Watching live, 3 s behind"},  // 2.9 s
                                           BehindCase{1600, "Watching live, 2 s behind"},  // 1.5 s
                                           BehindCase{1500,
                                                      "Watching live, 1 s behind"}));  // 1.4 s

// The connection ends while the last record is still incomplete: nothing
// received is lost, its bytes reach the demo file at the clean-up, whether
// the relay closed the connection or the user did.
class EndWithIncompleteRecordTest : public LivePlaybackTest,
                                    public ::testing::WithParamInterface<bool> {};

TEST_P(EndWithIncompleteRecordTest, IncompleteRecordHeldBackReachesTheFile) {
    Send(0, 6);
    ASSERT_EQ(File(), WholeStream());
    ASSERT_NE(File(), stream);
    if (GetParam()) {
        engine->Disconnect();
    } else {
        io.PeerClosed();
    }
    EXPECT_FALSE(engine->DemoFileOpen());
    EXPECT_EQ(File(), stream);
}

INSTANTIATE_TEST_SUITE_P(RelayClosedOrUserDisconnected, EndWithIncompleteRecordTest,
                         ::testing::Bool());

TEST_F(LivePlaybackTest, PacketIsWrittenOnArrivalOnlyWhenTheWriterWaitedATick) {
    Send(0, 3);
    EXPECT_EQ(File(), WholeStream());
    // Sooner than a tick after the last write: it waits for the tick.
    const QByteArray before = File();
    io.now += 400;
    Send(3, 5);
    EXPECT_EQ(File(), before);
    io.now += 600;
    engine->OnWriterTick();
    EXPECT_EQ(File(), WholeStream());
    // The tick after that finds nothing: the next packet is written as it comes.
    Second();
    io.now += 300;
    Send(5, 7);
    EXPECT_EQ(File(), WholeStream());
    EXPECT_EQ(engine->WriteIndex(), 3);
}

TEST_F(LivePlaybackTest, GameThatRanOutStartsAgainAtTheNewestEntryWhenTheStreamGoesOn) {
    Send(0, 6);
    Second();
    Send(6, 12);
    ASSERT_EQ(io.starts.size(), 1u);
    const uint64_t firstGame = io.starts[0].gameId;

    engine->OnGameEnded(firstGame, true);
    EXPECT_EQ(engine->PlaybackState(), vek::ViewerEngine::Playback::OutOfData);
    EXPECT_EQ(engine->StatusText(), "Waiting for the stream to go on");

    // New data: the file anew, the entry head at its newest whole record.
    for (int n = 0; n < 12; ++n) Second();
    Send(130, 135);
    const int records = whole;
    EXPECT_EQ(File(), ToyDemoTracker::ToyHead(records));
    EXPECT_EQ(io.starts.size(), 1u);
    Second();
    Send(135, 147);
    EXPECT_EQ(File(), ToyDemoTracker::ToyHead(records) +
                          WholeStream().right(13 * ToyDemoTracker::ToyRecord(0).size()));
    ASSERT_EQ(io.starts.size(), 2u);
    EXPECT_NE(io.starts[1].gameId, firstGame);

    // The first game's end, reported late, changes nothing.
    engine->OnGameEnded(firstGame, false);
    EXPECT_EQ(engine->PlaybackState(), vek::ViewerEngine::Playback::Running);
}

TEST_F(LivePlaybackTest, GameTheSpectatorClosedStaysClosedUntilWatchAgain) {
    Send(0, 6);
    Second();
    Send(6, 12);
    ASSERT_EQ(io.starts.size(), 1u);
    engine->OnGameEnded(io.starts[0].gameId, false);
    EXPECT_EQ(engine->PlaybackState(), vek::ViewerEngine::Playback::Closed);
    EXPECT_EQ(engine->StatusText(), "The game was closed");
    for (int n = 0; n < 3; ++n) {
        Second();
        Send(12 + 10 * n, 22 + 10 * n);
    }
    EXPECT_EQ(io.starts.size(), 1u);
    EXPECT_EQ(engine->StatusText(), "The game was closed");

    engine->WatchAgain();
    EXPECT_EQ(engine->PlaybackState(), vek::ViewerEngine::Playback::NotStarted);
    EXPECT_EQ(File(), ToyDemoTracker::ToyHead(whole));
    Second();
    Send(42, 53);
    EXPECT_EQ(io.starts.size(), 2u);
}

TEST_F(LivePlaybackTest, GameThatCannotStartIsNotWatched) {
    io.startFails = true;
    Send(0, 6);
    Second();
    Send(6, 12);
    EXPECT_EQ(engine->PlaybackState(), vek::ViewerEngine::Playback::NotStarted);
    EXPECT_TRUE(engine->PlaybackStarted());  // one attempt per connection, as always
}

}  // namespace
