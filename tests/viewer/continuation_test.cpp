// The viewer when a new demo begins on a stream it reads: a demo that goes
// on from the file (an entry head, then records the file ends with) is
// appended to the same file without restarting the game; any other starts
// the file and the game over.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "common/paths.h"
#include "demo/demo_tracker.h"
#include "fake_viewer_io.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"
#include "tests/support/toy_demo.h"
#include "viewer/viewer_engine.h"

namespace {

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
    return file.readAll();
}

// Toy records for game times from..to (tenths of a second, inclusive).
QByteArray Toy(int from, int to) {
    QByteArray bytes;
    for (int t = from; t <= to; ++t) bytes += ToyDemoTracker::ToyRecord(t);
    return bytes;
}

// The toy format with a game identity the test sets: trackers made while it
// is "B" see another game than those made while it was "A".
QByteArray toyIdentity = "A";
class NamedToy : public ToyDemoTracker {
public:
    NamedToy() : identity_(toyIdentity) {}
    QByteArray GameIdentity() const override { return identity_; }

private:
    QByteArray identity_;
};

class ViewerContinuationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        toyIdentity = "A";
        engine.reset();
        io = std::make_unique<FakeViewerIo>();
        engine = std::make_unique<vek::ViewerEngine>(*io);
        io->engine = engine.get();
        vek::GameRun run;
        run.Environment = vek::GameEnvironment{{}, temp.path()};
        io->run = run;
        vek::ViewerSettings settings;
        settings.Quake3Dir = temp.filePath("q3") + "/";
        engine->LoadSettings(settings);
        QDir().mkpath(engine->Quake3Dir());
        QFile program(vek::JoinPath({engine->Quake3Dir(), "quake3.exe"}));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    }
    void UseToy() {
        engine->SetTrackerFactory([](char) -> std::unique_ptr<vek::demo::DemoTracker> {
            return std::make_unique<NamedToy>();
        });
    }
    void Connect() {
        engine->Connect("relay.example");
        io->Accept();
        engine->OnRelayBytes("3");
    }
    void Frame(int number, const QByteArray& piece) {
        engine->OnRelayBytes(vek::BuildFrame('3', number, vek::CompressPiece(piece)));
    }
    // Writer ticks until every packet received is written.
    void WriteAll() {
        for (int i = 0; i < 10000 && engine->WriteIndex() < engine->Packets().Count(); ++i) {
            io->now += 1000;
            if (io->timer) engine->OnWriterTick();
        }
    }
    QByteArray File() { return ReadFile(engine->DemoFilePath()); }

    QTemporaryDir temp;
    std::unique_ptr<FakeViewerIo> io;
    std::unique_ptr<vek::ViewerEngine> engine;
};

// The first demo: game times 0 to 1.9 s in three packets, and three bytes of
// the record for 2.0 s. Its game runs.
constexpr int kCut = 3;

TEST_F(ViewerContinuationTest, ANewDemoGoesOnFromTheFileOrStartsItOver) {
    const QByteArray first = Toy(0, 19) + ToyDemoTracker::ToyRecord(20).left(kCut);
    const QByteArray head = ToyDemoTracker::ToyHead(17);
    struct Case {
        const char* what;
        QByteArray newDemo;      // its frame 000 ...
        QByteArray next;         // ... and 001
        bool oldPacketsWritten;  // before the new demo came
        QByteArray identity;     // of the trackers made from then on
        bool goesOn;
    };
    const Case cases[] = {
        {"head at 1.7 s, then the records from there", head + Toy(17, 24), Toy(25, 40), true, "A",
         true},
        {"the old demo's last packets not written yet", head + Toy(17, 24), Toy(25, 40), false, "A",
         true},
        {"head at the file's last record", ToyDemoTracker::ToyHead(19) + Toy(19, 24), Toy(25, 40),
         true, "A", true},
        {"a gap after the file's end", head + Toy(22, 24), Toy(25, 40), true, "A", false},
        {"the record after the file's end differs from what the file holds of it",
         head + Toy(17, 19) + ToyDemoTracker::ToyRecord(20, 12) + Toy(21, 24), Toy(25, 40), true,
         "A", false},
        {"another game at that point", head + Toy(17, 24), Toy(25, 40), true, "B", false},
        {"records the file never had", head + Toy(50, 54), Toy(55, 70), true, "A", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        UseToy();
        Connect();
        Frame(0, first.left(60));
        Frame(1, first.mid(60, 70));
        if (c.oldPacketsWritten) WriteAll();
        Frame(2, first.mid(130));
        if (c.oldPacketsWritten) WriteAll();
        ASSERT_EQ(io->starts.size(), c.oldPacketsWritten ? 1u : 0u);
        const size_t startsBefore = io->starts.size();

        toyIdentity = c.identity;
        Frame(0, c.newDemo);
        Frame(1, c.next);
        WriteAll();
        EXPECT_EQ(io->sent, "KKKKK");
        if (c.goesOn) {
            // One file: the first demo's records, then only what it lacked.
            EXPECT_EQ(File(), Toy(0, 40));
            EXPECT_EQ(engine->DemosContinued(), 1);
            // The game started once, and plays on.
            EXPECT_EQ(io->starts.size(), 1u);
            EXPECT_EQ(engine->PlaybackState(), vek::ViewerEngine::Playback::Running);
            EXPECT_EQ(engine->WriteIndex(), 2);
            EXPECT_EQ(engine->DecompressedTotal(), Toy(0, 40).size());
        } else {
            // Started over: the new demo's whole records in a new file.
            EXPECT_EQ(File(), c.newDemo + c.next);
            EXPECT_EQ(engine->DemosContinued(), 0);
            EXPECT_EQ(io->starts.size(), startsBefore + 1) << "the game started on the new file";
        }
        engine->Disconnect();
    }
}

// A demo after a continued one can go on from it too, and a new connection
// counts afresh.
TEST_F(ViewerContinuationTest, EveryNextDemoOfTheRecordingGoesOn) {
    UseToy();
    Connect();
    Frame(0, Toy(0, 14));
    WriteAll();
    Frame(0, ToyDemoTracker::ToyHead(14) + Toy(14, 29));
    WriteAll();
    Frame(0, ToyDemoTracker::ToyHead(28) + Toy(28, 40));
    WriteAll();
    EXPECT_EQ(File(), Toy(0, 40));
    EXPECT_EQ(engine->DemosContinued(), 2);
    EXPECT_EQ(io->starts.size(), 1u);

    engine->Disconnect();
    Connect();
    Frame(0, Toy(0, 3));
    EXPECT_EQ(engine->DemosContinued(), 0);
}

// A real Quake III recording in two demos as the camera makes them past
// frame 999: the second's head is built at the start of the first's last
// whole message. The file is the recording byte for byte and the game starts
// once. With the head one message further on (nothing repeated) it starts
// over.
TEST_F(ViewerContinuationTest, RealRecordingAcrossTheSeam) {
    QFile source(qEnvironmentVariable("VEK_DEMOS") + "/team_chat.dm_68");
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray recording = source.readAll();
    auto format = vek::demo::DemoTracker::ForGame('3');
    const std::vector<int64_t> ends = format->WholeRecordEnds(recording);
    const int64_t sent = ends[ends.size() / 2] + 5;  // the first demo: up to inside a record
    for (const bool repeated : {true, false}) {
        SCOPED_TRACE(repeated ? "repeating the last whole message" : "repeating nothing");
        SetUp();
        Connect();
        const int pieces = 40;
        const int64_t size = sent / pieces + 1;
        for (int i = 0; i < pieces; ++i)
            Frame(i, recording.mid(i * size, std::min(size, sent - i * size)));
        WriteAll();
        ASSERT_EQ(io->starts.size(), 1u);
        const size_t last = ends.size() / 2 - (repeated ? 1 : 0);
        auto reader = vek::demo::DemoTracker::ForGame('3');
        reader->Feed(recording.left(ends[last]));
        ASSERT_EQ(reader->EntryOffset(), ends[last]);
        const QByteArray second = reader->EntryHead() + recording.mid(ends[last]);
        for (int i = 0; i * 20000 < second.size(); ++i) Frame(i, second.mid(i * 20000, 20000));
        WriteAll();
        if (repeated) {
            EXPECT_EQ(File(), recording);
            EXPECT_EQ(engine->DemosContinued(), 1);
            EXPECT_EQ(io->starts.size(), 1u);
        } else {
            EXPECT_EQ(File(), second);
            EXPECT_EQ(engine->DemosContinued(), 0);
        }
        engine->Disconnect();
    }
}

}  // namespace
