// The whole chain in one process: the camera's, the relay's and viewers'
// engines wired through fake Io on one simulated clock (tests/support/chain.h).
// What the real programs prove over sockets is proven in the program tests;
// here the rules of the three engines together, in milliseconds.
#include "tests/support/chain.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QtEndian>

#include "demo/quake3_tracker.h"
#include "stream_core/replies.h"
#include "tests/chain/chain_demo.h"

namespace {

using vek::demo::Quake3Tracker;
using vek_test::Chain;
using vek_test::ChainViewer;
using namespace vek_test::chain_demo;

// Three engines on a tick of 50 ms: a recording the viewers cannot read
// (Quake III 1.17's .dm3) reaches two viewers byte for byte, each starting
// its game once past the byte threshold, on the demo as it grows.
TEST(Chain, RecordingReachesEveryViewerByteForByteOnAShortTick) {
    const QByteArray recording = Fixture("duel.dm3").left(90000);
    ASSERT_EQ(recording.size(), 90000) << "VEK_DEMOS";
    Chain chain({.tickMs = 50, .bytesPerSecond = 10000, .join = RelayJoin::Live});
    for (int i = 0; i < 2; ++i) chain.AddViewer().Connect();
    chain.Run(100);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(chain.Viewer(i).statuses.last(), "Waiting for Quake 3 Demo to start");
    }
    ConnectCamera(chain);

    // 6,000 bytes a second; the camera reads at most 750 a tick.
    RecordAtPace(chain, recording, 0, recording.size(), 600, 100);
    ASSERT_TRUE(chain.RunUntil(
        [&] {
            return chain.Viewer(0).DemoFile().size() == recording.size() &&
                   chain.Viewer(1).DemoFile().size() == recording.size();
        },
        20000));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ChainViewer& viewer = chain.Viewer(i);
        EXPECT_TRUE(viewer.DemoFile() == recording);
        ASSERT_EQ(viewer.starts.size(), 1u);
        EXPECT_EQ(viewer.starts[0].arguments, (QStringList{"+demo", "streamdemo.dm3"}));
        EXPECT_TRUE(viewer.starts[0].watchedDemo.isEmpty());
        // Started once past 40,000 bytes, on the file as it was then.
        EXPECT_GT(viewer.starts[0].file.size(), 40000);
        EXPECT_TRUE(recording.startsWith(viewer.starts[0].file));
        EXPECT_TRUE(viewer.errors.isEmpty()) << viewer.errors.join('\n').toStdString();
    }
    // One frame a tick, each within the tick's share of the packet size.
    EXPECT_EQ(chain.Camera().Engine().PacketNumber(), chain.Relay().Packets().Count());
    EXPECT_GE(chain.Relay().Packets().Count(), 90000 / 750);
    EXPECT_TRUE(chain.Camera().errors.isEmpty());
    EXPECT_TRUE(chain.relayErrors.isEmpty());
}

// A viewer that connects while a real Quake III recording streams enters it
// near live: its file is an entry head and the recording from the relay's
// newest entry point on, and it plays there what the original plays. A
// viewer there from the start has the recording byte for byte.
TEST(Chain, LateViewerEntersARealRecordingNearLiveAndPlaysTheOriginalFromThere) {
    const QByteArray recording = Fixture("team_chat.dm_68");
    ASSERT_FALSE(recording.isEmpty()) << "VEK_DEMOS";
    Chain chain({.tickMs = 50, .bytesPerSecond = 10000, .join = RelayJoin::Live});
    ChainViewer& early = chain.AddViewer();
    early.Connect();
    ConnectCamera(chain);

    const qsizetype half = recording.size() / 2;
    RecordAtPace(chain, recording, 0, half, 700, 100);
    ChainViewer& late = chain.AddViewer();
    late.Connect();
    RecordAtPace(chain, recording, half, recording.size(), 700, 100);
    ASSERT_TRUE(chain.RunUntil(
        [&] {
            return early.DemoFile().size() == recording.size() &&
                   late.Engine().WriteIndex() == late.Engine().Packets().Count();
        },
        20000));
    chain.Run(1000);

    EXPECT_TRUE(early.DemoFile() == recording);
    const QByteArray file = late.DemoFile();
    const qsizetype entry = EntryPoint(file, recording);
    ASSERT_GT(entry, 0) << "the late viewer's file does not end with the recording";
    // Near live: past what had been recorded when it connected, less a few
    // pieces the camera had not sent yet; not the whole demo.
    EXPECT_GT(entry, half - 4 * 750);
    EXPECT_LT(file.size(), recording.size());
    EXPECT_TRUE(PlaysTheOriginalFrom(file, recording, entry));

    // Its game was started on an entry it can read, told to quit at the end.
    ASSERT_EQ(late.starts.size(), 1u);
    EXPECT_EQ(late.starts[0].watchedDemo, late.Engine().DemoFilePath());
    EXPECT_EQ(late.starts[0].arguments.mid(0, 3), (QStringList{"+set", "nextdemo", "quit"}));
    Quake3Tracker started;
    started.Feed(late.starts[0].file);
    EXPECT_TRUE(started.Readable()) << started.Problem().toStdString();
    EXPECT_EQ(started.Protocol(), 68);
    EXPECT_TRUE(chain.relayErrors.isEmpty());
}

// The viewer's game quits where its demo runs out while the stream goes on:
// the file is made anew at the newest entry point as soon as new data comes,
// and the game started again on it; from there it plays the original.
TEST(Chain, ViewerStartsAgainAtTheNewestEntryAfterItsGameRanOut) {
    const QByteArray recording = Fixture("team_chat.dm_68");
    ASSERT_FALSE(recording.isEmpty()) << "VEK_DEMOS";
    Chain chain({.tickMs = 50, .bytesPerSecond = 10000, .join = RelayJoin::Live});
    ChainViewer& viewer = chain.AddViewer();
    viewer.Connect();
    ConnectCamera(chain);

    const qsizetype stop = recording.size() * 2 / 5;
    RecordAtPace(chain, recording, 0, stop, 700, 100);
    ASSERT_TRUE(chain.RunUntil([&] { return !viewer.starts.empty(); }, 10000));
    chain.Run(2000);  // everything recorded so far is written
    ASSERT_EQ(viewer.starts.size(), 1u);
    EXPECT_TRUE(recording.startsWith(viewer.DemoFile()));

    // The game reaches the end of what there is, and quits.
    viewer.EndGame(true);
    EXPECT_EQ(viewer.Engine().PlaybackState(), vek::ViewerEngine::Playback::OutOfData);
    EXPECT_EQ(viewer.statuses.last(), "Waiting for the stream to go on");
    chain.Run(2000);  // nothing new: nothing happens
    EXPECT_EQ(viewer.starts.size(), 1u);

    RecordAtPace(chain, recording, stop, recording.size(), 700, 100);
    ASSERT_TRUE(chain.RunUntil(
        [&] { return viewer.Engine().WriteIndex() == viewer.Engine().Packets().Count(); }, 20000));
    chain.Run(1000);
    ASSERT_EQ(viewer.starts.size(), 2u);
    EXPECT_EQ(viewer.starts[1].watchedDemo, viewer.Engine().DemoFilePath());
    EXPECT_GT(viewer.starts[1].gameId, viewer.starts[0].gameId);
    // The file anew: an entry past where the first game ran out.
    const QByteArray file = viewer.DemoFile();
    const qsizetype entry = EntryPoint(file, recording);
    ASSERT_GT(entry, 0) << "the file made anew does not end with the recording";
    EXPECT_GE(entry, stop - 4 * 750);
    EXPECT_TRUE(PlaysTheOriginalFrom(file, recording, entry));
    // The game was started on that file, which has only grown since.
    EXPECT_TRUE(file.startsWith(viewer.starts[1].file));
    EXPECT_GT(viewer.starts[1].file.size(),
              file.size() - (recording.size() - entry) + vek::demo::quake3::kRecordHeaderSize);
    EXPECT_TRUE(viewer.errors.isEmpty()) << viewer.errors.join('\n').toStdString();
}

// A viewer has packet 0 of a demo and has not answered it when a new
// sender is accepted: its "K" for the old frame makes it ready for packet 0
// of the new demo, which it gets whole, and its file starts again.
TEST(Chain, ViewerWithAFrameInFlightAtANewSenderGetsTheNewDemoWhole) {
    const QByteArray duel = Fixture("duel.dm3");
    ASSERT_FALSE(duel.isEmpty()) << "VEK_DEMOS";
    const QByteArray first = duel.left(6000);
    const QByteArray second = duel.mid(100000, 7500);
    Chain chain({.tickMs = 50, .bytesPerSecond = 10000, .join = RelayJoin::Live});
    ChainViewer& viewer = chain.AddViewer();
    viewer.Connect();
    chain.Run(100);
    viewer.Hold();  // from now on its answers wait
    ConnectCamera(chain);
    chain.Camera().Record(first);
    ASSERT_TRUE(chain.RunUntil([&] { return viewer.Engine().Packets().Count() == 1; }, 5000));
    chain.Run(2000);
    EXPECT_EQ(viewer.Engine().Packets().Count(), 1);  // no second frame before its "K"

    // The player connects again and records a new demo.
    chain.Camera().Engine().Disconnect();
    chain.Run(100);
    EXPECT_EQ(chain.relayLog.filter("DEMO SENDER DISCONNECTED").size(), 1);
    ConnectCamera(chain);
    chain.Camera().Record(second);
    chain.Run(1000);
    viewer.Release();
    ASSERT_TRUE(chain.RunUntil([&] { return viewer.DemoFile() == second; }, 10000))
        << viewer.DemoFile().size() << " bytes";
    // Frames 000... of the new demo, each once.
    EXPECT_EQ(viewer.Engine().Packets().Count(), chain.Relay().Packets().Count());
    EXPECT_EQ(chain.Relay().Viewers().Items(0).Position, chain.Relay().Packets().Count());
}

// A match longer than one demo's 1,000 frames: the camera goes on past frame
// 999 in a new demo whose frame 000 is an entry head into what it sent. A
// viewer there from the start appends only what it lacks to the same file
// (the recording byte for byte, its game started once); a viewer that
// connects during the second demo enters it near live.
TEST(Chain, AMatchPastFrame999PlaysOnAcrossTheSeam) {
    const QByteArray recording = Fixture("team_chat.dm_68");
    ASSERT_FALSE(recording.isEmpty()) << "VEK_DEMOS";
    // 100 bytes every 50 ms tick, 150 at most a tick: about 1,100 frames.
    Chain chain({.tickMs = 50, .bytesPerSecond = 2000, .join = RelayJoin::Live});
    ChainViewer& early = chain.AddViewer();
    early.Connect();
    ConnectCamera(chain);
    const uint64_t firstDemo = chain.Relay().DemoId();

    const qsizetype seam = 1000 * 100;
    RecordAtPace(chain, recording, 0, seam + 3000, 100, 50);
    ASSERT_EQ(chain.Relay().DemoId(), firstDemo + 1) << "the camera did not go on in a new demo";
    ChainViewer& late = chain.AddViewer();
    late.Connect();
    RecordAtPace(chain, recording, seam + 3000, recording.size(), 100, 50);
    ASSERT_TRUE(chain.RunUntil(
        [&] {
            return early.DemoFile().size() == recording.size() &&
                   late.Engine().WriteIndex() == late.Engine().Packets().Count();
        },
        20000));
    chain.Run(1000);

    EXPECT_TRUE(early.DemoFile() == recording);
    EXPECT_EQ(early.Engine().DemosContinued(), 1);
    EXPECT_EQ(early.starts.size(), 1u);
    EXPECT_TRUE(early.errors.isEmpty()) << early.errors.join('\n').toStdString();

    const QByteArray file = late.DemoFile();
    const qsizetype entry = EntryPoint(file, recording);
    ASSERT_GT(entry, seam) << "the late viewer's file does not enter the second demo";
    EXPECT_TRUE(PlaysTheOriginalFrom(file, recording, entry));
    EXPECT_EQ(late.starts.size(), 1u);
    EXPECT_TRUE(chain.Camera().errors.isEmpty());
    EXPECT_TRUE(chain.relayErrors.isEmpty());
}

// With a delay, a match past frame 999 reaches a viewer from the start
// whole and byte for byte, held back while the camera streams, across the
// seam where the camera goes on in a new demo.
TEST(Chain, ADelayedMatchPastFrame999ReachesAViewerWhole) {
    const QByteArray recording = Fixture("team_chat.dm_68");
    ASSERT_FALSE(recording.isEmpty()) << "VEK_DEMOS";
    Chain chain({.tickMs = 50, .bytesPerSecond = 2000, .join = RelayJoin::Live, .delaySeconds = 5});
    ChainViewer& early = chain.AddViewer();
    early.Connect();
    ConnectCamera(chain);
    const uint64_t firstDemo = chain.Relay().DemoId();

    RecordAtPace(chain, recording, 0, recording.size(), 100, 50);
    ASSERT_EQ(chain.Relay().DemoId(), firstDemo + 1) << "the camera did not go on in a new demo";
    // The newest seconds of the match are held back.
    EXPECT_LT(early.DemoFile().size(), recording.size());
    EXPECT_TRUE(recording.startsWith(early.DemoFile()));
    for (int i = 0; i < chain.Relay().ServedFrames().Count(); ++i) {
        vek::FrameHeader header;
        const QByteArray& frame = chain.Relay().ServedFrames().Items(i).Data;
        ASSERT_EQ(vek::ParseFrameHeader(frame.constData(), frame.size(), header),
                  vek::HeaderStatus::Valid);
        EXPECT_EQ(header.PacketNumber, i);
    }

    // The camera leaves: the rest goes out S seconds later.
    chain.Camera().Engine().Disconnect();
    ASSERT_TRUE(chain.RunUntil([&] { return early.DemoFile().size() == recording.size(); }, 30000))
        << early.DemoFile().size() << " of " << recording.size() << "; served demo "
        << chain.Relay().ServedDemoId() - firstDemo << ", " << chain.Relay().ServedFrames().Count()
        << " frames, " << chain.Relay().View()->HeldBytes() << " bytes held back";
    chain.Run(1000);
    EXPECT_TRUE(early.DemoFile() == recording);
    EXPECT_EQ(early.Engine().DemosContinued(), 1);
    EXPECT_EQ(early.starts.size(), 1u);
    EXPECT_TRUE(early.errors.isEmpty()) << early.errors.join('\n').toStdString();
    EXPECT_TRUE(chain.Camera().errors.isEmpty());
    EXPECT_TRUE(chain.relayErrors.isEmpty());
}

}  // namespace
