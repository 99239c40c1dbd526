// The camera past frame 999: a recording its reader follows goes on in a
// new demo at the relay whose frame 000 is an entry head at the start of the
// last whole message sent, then the recording from there on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <random>

#include "camera/uploader.h"
#include "demo/demo_tracker.h"
#include "demo/file_tail.h"
#include "fake_cam_io.h"
#include "fake_upload_io.h"

namespace {

using camera_test::FakeIo;
using camera_test::RunClock;
using vek::CamCloseReason;
using vek::CamUploader;

QByteArray Fixture(const char* name) {
    QFile file(qEnvironmentVariable("VEK_DEMOS") + "/" + name);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

// One demo as the relay receives it: its frames' numbers and inflated bodies.
struct ReceivedDemo {
    std::vector<int> numbers;
    std::vector<qsizetype> sizes;  // of each frame's piece
    QByteArray bytes;
};

// The camera against a relay that answers every frame at once and accepts
// every connection for the game `letter`, on the fake clock.
class ContinuationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings.Quake2Dir = dir.path() + "/q2/";
        settings.Quake3Dir = dir.path() + "/q3/";
        files.run.Environment = vek::GameEnvironment{{}, dir.path()};
        engine.OnSettingsChanged(settings);
    }
    QString RecordingPath(char letter) const {
        return letter == '2' ? dir.path() + "/q2/baseq2/demos/streamrecord.dm2"
                             : dir.path() + "/q3/baseq3/demos/streamrecord.dm3";
    }
    void Append(char letter, const QByteArray& bytes) {
        QFile file(RecordingPath(letter));
        ASSERT_TRUE(file.open(QIODevice::Append));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    void Start(char letter) {
        this->letter = letter;
        engine.Connect("127.0.0.1", "secret");
        Answer();
    }
    // The relay's side after a tick: "ACK" for a frame, acceptance for a new
    // connection; each frame is collected into its demo.
    void Answer() {
        for (; seen < io.sent.size(); ++seen) {
            const QByteArray& bytes = io.sent[seen];
            if (bytes == "secret") continue;
            vek::FrameHeader header;
            ASSERT_EQ(vek::ParseFrameHeader(bytes.constData(), bytes.size(), header),
                      vek::HeaderStatus::Valid);
            ASSERT_LT(seen + 1, io.sent.size());
            if (header.PacketNumber == 0) demos.emplace_back();
            ASSERT_FALSE(demos.empty());
            demos.back().numbers.push_back(header.PacketNumber);
            const QByteArray piece = vek::InflateBody(io.sent[++seen]);
            demos.back().sizes.push_back(piece.size());
            demos.back().bytes += piece;
            engine.OnRelayBytes("ACK");
        }
        if (io.connects > accepted) {
            accepted = io.connects;
            engine.OnConnected();
            if (turnAway > 0) {
                // Closed at once, as a relay still holding a sender does.
                --turnAway;
                io.open = false;
                engine.OnClosed();
            } else {
                engine.OnRelayBytes(QByteArray("OK") + letter);
            }
            seen = io.sent.size();
        }
    }
    int Run(
        int64_t ms, const std::function<void()>& each = [] {}) {
        return RunClock(engine, io, ms, [&](int) {
            Answer();
            each();
        });
    }

    QTemporaryDir dir;
    vek::CamSettings settings;
    FakeIo io;
    FakeCamIo files;
    CamUploader engine{io, files, settings};
    char letter = '3';
    int turnAway = 0;  // new connections the relay closes before it answers
    size_t seen = 0;
    int accepted = 0;
    std::vector<ReceivedDemo> demos;
};

std::vector<int> Numbers(int count) {
    std::vector<int> numbers(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) numbers[size_t(i)] = i;
    return numbers;
}

// A recording needing about 1,200 frames, written as the game writes (some
// ticks more than a frame holds, some less), streams on as two demos: 000 to
// 999, then a new connection whose frame 000 is the head a reader builds at
// a record boundary before the last ten seconds of frames of the first demo,
// then the recording from there on. Together they carry every byte of the recording; a viewer
// that wrote the first finds in the second where it goes on.
TEST_F(ContinuationTest, ARecordingNeeding1200FramesStreamsOnAsTwoDemos) {
    struct Case {
        const char* name;
        char letter;
    };
    const Case cases[] = {{"team_chat.dm_68", '3'}, {"testduel.dm2", '2'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray recording = Fixture(c.name);
        ASSERT_FALSE(recording.isEmpty()) << "fixture missing";
        demos.clear();
        seen = io.sent.size();
        accepted = io.connects;
        io.ended.clear();
        // A frame holds about recording / 1200 bytes.
        settings.BytesPerSecond = static_cast<int>(recording.size() / 1800);
        engine.OnSettingsChanged(settings);
        const int64_t cap = CamUploader::UploadCap(settings.BytesPerSecond);
        Start(c.letter);

        std::mt19937 random(7);
        qsizetype written = 0;
        Run(1400 * 1000, [&] {
            if (written >= recording.size()) return;
            const auto piece = static_cast<qsizetype>(random() % uint32_t(2 * cap + 1));
            Append(c.letter, recording.mid(written, piece));
            written += std::min(piece, recording.size() - written);
        });

        ASSERT_EQ(demos.size(), 2u);
        EXPECT_EQ(demos[0].numbers, Numbers(1000));
        EXPECT_EQ(demos[1].numbers, Numbers(int(demos[1].numbers.size())));
        EXPECT_GT(demos[1].numbers.size(), 150u);
        EXPECT_EQ(io.ended, std::vector<CamCloseReason>{CamCloseReason::Continuation});
        EXPECT_EQ(engine.DemosOfRecording(), 2);
        EXPECT_TRUE(
            std::count(io.statuses.begin(), io.statuses.end(), CamUploader::ContinuationText()));
        EXPECT_EQ(engine.UploadState(), vek::CamUploadState::Streaming);

        // The first demo: the recording's start.
        const QByteArray& first = demos[0].bytes;
        ASSERT_EQ(first, recording.left(first.size()));
        auto format = vek::demo::DemoTracker::ForGame(c.letter);
        const std::vector<int64_t> ends = format->WholeRecordEnds(first);
        ASSERT_GE(ends.size(), 2u);

        // The second: a head at M, then the recording from M to its end. M
        // is a record boundary before the last ten frames' pieces (ten
        // seconds of ticks), with a whole record between.
        const int64_t m = engine.ContinuedFrom();
        EXPECT_GT(m, 0);
        qsizetype lastTen = 0;
        for (size_t i = 990; i < 1000; ++i) lastTen += demos[0].sizes[i];
        EXPECT_EQ(CamUploader::kContinuationOverlapMs / engine.TickMs(), 10);
        const int64_t limit = first.size() - lastTen;
        EXPECT_TRUE(std::binary_search(ends.begin(), ends.end(), m));
        EXPECT_LE(*std::upper_bound(ends.begin(), ends.end(), m), limit);
        // ... and no further back than needed for that.
        const auto beforeLimit = std::upper_bound(ends.begin(), ends.end(), limit) - 1;
        EXPECT_GE(m, *(beforeLimit - 2));
        const QByteArray& second = demos[1].bytes;
        const QByteArray rest = recording.mid(m);
        ASSERT_TRUE(second.endsWith(rest));
        const QByteArray head = second.left(second.size() - rest.size());
        // The head is the one a reader of the recording up to M builds.
        auto reader = vek::demo::DemoTracker::ForGame(c.letter);
        reader->Feed(recording.left(m));
        ASSERT_EQ(reader->EntryOffset(), m);
        EXPECT_EQ(head, reader->EntryHead());
        ASSERT_FALSE(head.isEmpty());
        // The second demo reads as a whole, as the same game.
        auto whole = vek::demo::DemoTracker::ForGame(c.letter);
        whole->Feed(second);
        EXPECT_TRUE(whole->Readable()) << whole->Problem().toStdString();
        EXPECT_TRUE(whole->Ended());
        EXPECT_EQ(whole->GameIdentity(), reader->GameIdentity());

        // A viewer that wrote the first demo's whole records goes on from
        // its file's end.
        vek::demo::FileTail tail;
        tail.Append(*format, first.left(ends.back()));
        const std::optional<int64_t> at = tail.NewBytesAt(*format, second);
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(second.mid(*at), recording.mid(ends.back()));

        engine.Disconnect();
        QFile::remove(RecordingPath(c.letter));
    }
}

// At frame 1000 with nothing new in the recording the camera waits,
// connected; once the recording grows the next demo begins.
TEST_F(ContinuationTest, AtFrame1000ItWaitsForTheRecordingToGrow) {
    const QByteArray recording = Fixture("team_chat.dm_68");
    ASSERT_FALSE(recording.isEmpty());
    settings.BytesPerSecond = 50;  // 75 bytes a frame
    engine.OnSettingsChanged(settings);
    Start('3');
    Append('3', recording.left(75 * 1000));
    Run(1000 * 1000);
    ASSERT_EQ(demos.size(), 1u);
    ASSERT_EQ(demos[0].numbers.size(), 1000u);
    const QString status = engine.StatusText();
    EXPECT_EQ(Run(5000), 5);
    EXPECT_EQ(io.closes, 0);
    EXPECT_EQ(engine.StatusText(), status);
    EXPECT_TRUE(engine.CanSend());

    Append('3', recording.mid(75 * 1000, 10));
    // A tick to close, one to connect, one for frame 000, one for 001.
    Run(4000);
    EXPECT_EQ(io.ended, std::vector<CamCloseReason>{CamCloseReason::Continuation});
    ASSERT_EQ(demos.size(), 2u);
    // Frame 000 of the new demo, then the ten new bytes.
    ASSERT_EQ(demos[1].numbers, Numbers(2));
    const int64_t m = engine.ContinuedFrom();
    EXPECT_TRUE(demos[1].bytes.endsWith(recording.mid(m, 75 * 1000 + 10 - m)));
}

// The relay closes the next demo's first connections before it answers (it
// has not seen the last one go yet): the camera tries again each tick, the
// recording still open, for up to kContinuationTryMs; then it gives up as
// when the relay closes a connection. The user's Disconnect ends the waiting.
TEST_F(ContinuationTest, TheNextDemosConnectionIsTriedAgainForAWhile) {
    const QByteArray recording = Fixture("team_chat.dm_68");
    ASSERT_FALSE(recording.isEmpty());
    settings.BytesPerSecond = 50;
    engine.OnSettingsChanged(settings);
    struct Case {
        int turnedAway;
        bool disconnect;  // the user disconnects while the camera waits
        int connects;     // connections made in all
        std::vector<CamCloseReason> ended;
        size_t demos;
    };
    const int tries = CamUploader::kContinuationTryMs / 1000;
    const Case cases[] = {
        {2, false, 1 + 3, {CamCloseReason::Continuation}, 2},
        {1000, false, 1 + tries, {CamCloseReason::Continuation, CamCloseReason::ByRelay}, 1},
        {0, true, 1, {CamCloseReason::Continuation, CamCloseReason::ByUser}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turnedAway);
        demos.clear();
        io.ended.clear();
        const int connectsBefore = io.connects;
        seen = io.sent.size();
        accepted = io.connects;
        Start('3');
        Append('3', recording.left(75 * 1000 + 500));
        Run(1000 * 1000);
        ASSERT_EQ(demos.size(), 1u);
        turnAway = c.turnedAway;
        // The tick that finds frame 1000 due closes the connection.
        Run(1000);
        ASSERT_FALSE(io.open);
        if (c.disconnect) engine.Disconnect();
        Run(30 * 1000);
        EXPECT_EQ(io.connects - connectsBefore, c.connects);
        EXPECT_EQ(io.ended, c.ended);
        EXPECT_EQ(demos.size(), c.demos);
        EXPECT_EQ(engine.DemoFileOpen(), c.demos == 2);
        if (c.demos == 1) {
            EXPECT_EQ(engine.StatusText(), QString());
        }
        turnAway = 0;
        engine.Disconnect();
        QFile::remove(RecordingPath('3'));
    }
}

// The relay answers the next demo's connection for another game: that
// game's recording is streamed from its start instead.
TEST_F(ContinuationTest, ARelayOfAnotherGameGetsThatGamesRecordingFromItsStart) {
    const QByteArray recording = Fixture("team_chat.dm_68");
    ASSERT_FALSE(recording.isEmpty());
    settings.BytesPerSecond = 50;
    engine.OnSettingsChanged(settings);
    Start('3');
    Append('3', recording.left(75 * 1000 + 500));
    Run(1000 * 1000);
    ASSERT_EQ(demos.size(), 1u);
    letter = '2';  // the next acceptance is "OK2"
    const QByteArray quake2("a quake 2 recording");
    QDir().mkpath(dir.path() + "/q2/baseq2/demos");
    Append('2', quake2);
    Run(3000);
    ASSERT_EQ(demos.size(), 2u);
    EXPECT_EQ(demos[1].numbers, Numbers(1));
    EXPECT_EQ(demos[1].bytes, quake2);
    EXPECT_EQ(engine.DemoPath(), RecordingPath('2'));
}

}  // namespace
