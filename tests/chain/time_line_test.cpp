// The spectator's time line through the whole chain on the simulated clock:
// the game moved to a moment of the match, "Replay 10 s", the frags,
// "Back to live", and a game held S seconds behind.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <iostream>
#include <set>

#include "demo/quake2_tracker.h"
#include "demo/quake3_commands.h"
#include "demo/quake3_match.h"
#include "demo/quake3_states.h"
#include "tests/chain/chain_demo.h"
#include "tests/demo/demo_files.h"
#include "tests/demo/q2_test_support.h"

namespace {

using vek::ViewerEngine;
using vek::demo::Quake2Tracker;
using vek::demo::Quake3Tracker;
using vek_test::Chain;
using vek_test::ChainViewer;
using namespace vek_test::chain_demo;

// A recording's whole records with the newest snapshot's server time after
// each (the time before the first snapshot: that snapshot's).
struct TimedRecord {
    qsizetype End = 0;
    int32_t Time = 0;
};

std::vector<TimedRecord> TimedRecords(const QByteArray& recording, char letter) {
    auto tracker = vek::demo::DemoTracker::ForGame(letter);
    std::vector<TimedRecord> records;
    const std::vector<int64_t> ends = tracker->WholeRecordEnds(recording);
    int64_t at = 0;
    for (const int64_t end : ends) {
        tracker->Feed(QByteArrayView(recording).sliced(at, end - at));
        records.push_back({static_cast<qsizetype>(end), tracker->LatestTime().value_or(INT32_MIN)});
        at = end;
    }
    const int32_t first = tracker->LatestTime().value_or(0);
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->Time == INT32_MIN) it->Time = first;
    }
    int32_t earliest = records.empty() ? 0 : records.back().Time;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->Time == INT32_MIN || it->Time > earliest) it->Time = earliest;
        earliest = it->Time;
    }
    return records;
}

// The player's game writing its recording at the game's own pace: every
// 100 ms of the chain's clock, the records up to that much more game time.
// A stall: from stallAtMs on, for stallMs, nothing is written; then what
// was held back comes at once.
class GamePaceRecorder {
public:
    GamePaceRecorder(Chain& chain, const QByteArray& recording, char letter)
        : chain_(chain), recording_(recording), records_(TimedRecords(recording, letter)) {}

    // Records until gameMs of game time past the first snapshot are written
    // (the whole recording at most).
    void RecordUntil(int64_t gameMs, int64_t stallAtMs = -1, int64_t stallMs = 0) {
        while (clockMs_ < gameMs && next_ < records_.size()) {
            clockMs_ += 100;
            const bool stalled =
                stallAtMs >= 0 && clockMs_ >= stallAtMs && clockMs_ < stallAtMs + stallMs;
            if (!stalled) {
                const qsizetype from = written_;
                while (next_ < records_.size() &&
                       records_[next_].Time - records_.front().Time <= clockMs_) {
                    written_ = records_[next_++].End;
                }
                if (written_ > from) chain_.Camera().Record(recording_.mid(from, written_ - from));
            }
            chain_.Run(100);
        }
    }
    // Everything, at the game's pace.
    void RecordAll() { RecordUntil(INT64_MAX); }
    // The recording written so far.
    QByteArray Written() const { return recording_.left(written_); }
    int64_t LengthMs() const { return records_.back().Time - records_.front().Time; }
    int32_t FirstTime() const { return records_.front().Time; }

private:
    Chain& chain_;
    const QByteArray recording_;
    const std::vector<TimedRecord> records_;
    size_t next_ = 0;
    qsizetype written_ = 0;
    int64_t clockMs_ = 0;
};

// The first snapshot a game would show in a file.
std::optional<int32_t> FirstShown(const QByteArray& file, char letter) {
    auto tracker = vek::demo::DemoTracker::ForGame(letter);
    tracker->Feed(file);
    return tracker->FirstShownTime();
}

// The server time of the first snapshot at or after time in a recording.
int32_t FirstSnapshotFrom(const QByteArray& recording, char letter, int64_t time) {
    for (const TimedRecord& record : TimedRecords(recording, letter)) {
        if (record.Time >= time) return record.Time;
    }
    return INT32_MAX;
}

struct Connected {
    Chain chain{{.tickMs = 100, .bytesPerSecond = 100000, .join = RelayJoin::Live}};
    ChainViewer* viewer = nullptr;
    Connected() {
        viewer = &chain.AddViewer();
        viewer->Connect();
        ConnectCamera(chain);
    }
    ViewerEngine& Engine() { return viewer->Engine(); }
    // Everything recorded so far came and was written.
    bool AllWritten(const QByteArray& recorded) {
        return chain.RunUntil(
            [&] {
                return Engine().TimeLine() &&
                       Engine().TimeLine()->StreamLength() == recorded.size() &&
                       Engine().WriteIndex() == Engine().Packets().Count();
            },
            300000);
    }
};

const QRegularExpression kMovedStatus(
    QStringLiteral("^\\d+:\\d\\d \u00b7 \\d+:\\d\\d behind live$"));

// A move to match time t: the running game is ended, the demo file made
// anew, and the game started on it; from t on the file shows, message for
// message, what the original shows, its first snapshot being the first of
// the original at or after t.
TEST(TimeLine, AMoveGivesAFileThatPlaysTheOriginalFromThatMoment) {
    const QByteArray recording = Fixture("team_chat.dm_68");
    ASSERT_FALSE(recording.isEmpty()) << "VEK_DEMOS";
    Connected c;
    RecordAtPace(c.chain, recording, 0, recording.size(), 2000, 100);
    ASSERT_TRUE(c.AllWritten(recording));
    c.chain.Run(1000);
    ASSERT_EQ(c.viewer->starts.size(), 1u);
    const vek::SpectatorTimeLine* line = c.Engine().TimeLine();
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(line->FirstTime());
    const int64_t length = line->LengthMs();
    ASSERT_GT(length, 20000);

    for (const double part : {0.1, 0.5, 0.85, 0.0}) {
        const int64_t target = static_cast<int64_t>(part * length);
        SCOPED_TRACE(target);
        const uint64_t running = c.viewer->starts.back().gameId;
        ASSERT_TRUE(c.Engine().MoveTo(target));
        EXPECT_EQ(c.viewer->ended.back(), running);
        ASSERT_GE(c.viewer->starts.size(), 2u);
        EXPECT_GT(c.viewer->starts.back().gameId, running);
        EXPECT_TRUE(c.Engine().Moved());
        const QByteArray file = c.viewer->DemoFile();
        EXPECT_EQ(c.viewer->starts.back().file, file);
        EXPECT_EQ(FirstShown(file, '3'),
                  FirstSnapshotFrom(recording, '3', *line->FirstTime() + target));
        if (part == 0.0) {
            EXPECT_TRUE(file == recording);  // the stream's own start
            continue;
        }
        const qsizetype entry = EntryPoint(file, recording);
        ASSERT_GT(entry, 0);
        EXPECT_TRUE(PlaysTheOriginalFrom(file, recording, entry));
        c.chain.Run(2000);
        EXPECT_TRUE(kMovedStatus.match(c.viewer->statuses.last()).hasMatch())
            << c.viewer->statuses.last().toStdString();
    }
    EXPECT_TRUE(c.viewer->errors.isEmpty()) << c.viewer->errors.join('\n').toStdString();
}

// A match past frame 999 goes on in a new demo that goes on from the file:
// the time line goes on with it, and a move still reaches a moment of the
// first demo.
TEST(TimeLine, TheTimeLineGoesOnAcrossTheSeamOfANewDemo) {
    const QByteArray recording = Fixture("team_chat.dm_68");
    ASSERT_FALSE(recording.isEmpty()) << "VEK_DEMOS";
    // 100 bytes every 50 ms tick: about 1,100 frames.
    Chain chain({.tickMs = 50, .bytesPerSecond = 2000, .join = RelayJoin::Live});
    ChainViewer& viewer = chain.AddViewer();
    viewer.Connect();
    ConnectCamera(chain);
    RecordAtPace(chain, recording, 0, recording.size(), 100, 50);
    ASSERT_TRUE(
        chain.RunUntil([&] { return viewer.DemoFile().size() == recording.size(); }, 20000));
    chain.Run(1000);
    ASSERT_EQ(viewer.Engine().DemosContinued(), 1);
    const vek::SpectatorTimeLine* line = viewer.Engine().TimeLine();
    EXPECT_EQ(line->StreamLength(), recording.size());
    const QByteArray whole = viewer.DemoFile();

    const int64_t target = line->LengthMs() / 10;
    ASSERT_TRUE(viewer.Engine().MoveTo(target));
    const QByteArray file = viewer.DemoFile();
    const qsizetype entry = EntryPoint(file, recording);
    ASSERT_GT(entry, 0);
    EXPECT_LT(entry, 1000 * 100);  // in the first demo
    EXPECT_TRUE(PlaysTheOriginalFrom(file, recording, entry));
    EXPECT_EQ(FirstShown(file, '3'),
              FirstSnapshotFrom(recording, '3', *line->FirstTime() + target));
    EXPECT_TRUE(whole == recording);
    EXPECT_TRUE(viewer.errors.isEmpty()) << viewer.errors.join('\n').toStdString();
}

// "Replay 10 s" from the point shown, at the game's pace: the game starts
// again 10 s before it, the status line says where it is; "Back to live"
// makes the file anew at the newest point and the game watches live again.
TEST(TimeLine, ReplayTenSecondsThenBackToLive) {
    const QByteArray recording = Fixture("team_chat.dm_68");
    ASSERT_FALSE(recording.isEmpty()) << "VEK_DEMOS";
    Connected c;
    GamePaceRecorder recorder(c.chain, recording, '3');
    recorder.RecordUntil(recorder.LengthMs() * 3 / 5);
    ASSERT_EQ(c.viewer->starts.size(), 1u);
    EXPECT_FALSE(c.Engine().Moved());
    const std::optional<int64_t> shown = c.Engine().ShownMatchTime();
    ASSERT_TRUE(shown);
    ASSERT_GT(*shown, 12000);

    ASSERT_TRUE(c.Engine().ReplayLast());
    ASSERT_EQ(c.viewer->starts.size(), 2u);
    const int64_t target = recorder.FirstTime() + *shown - ViewerEngine::kReplayMs;
    EXPECT_EQ(FirstShown(c.viewer->starts[1].file, '3'), FirstSnapshotFrom(recording, '3', target));
    recorder.RecordUntil(recorder.LengthMs() * 3 / 5 + 3000);
    // About 10 s (and the start-up buffer) behind live.
    const QString moved = c.viewer->statuses.last();
    ASSERT_TRUE(kMovedStatus.match(moved).hasMatch()) << moved.toStdString();
    const int64_t behind = *c.Engine().BehindLiveMs();
    EXPECT_GE(behind, 9000);
    EXPECT_LE(behind, 13000);
    EXPECT_TRUE(moved.endsWith(QStringLiteral(" \u00b7 0:%1 behind live").arg(behind / 1000)))
        << moved.toStdString();

    ASSERT_TRUE(c.Engine().BackToLive());
    EXPECT_FALSE(c.Engine().Moved());
    EXPECT_EQ(c.viewer->ended.back(), c.viewer->starts[1].gameId);
    const QByteArray written = recorder.Written();
    ASSERT_TRUE(c.AllWritten(written));
    const qsizetype entry = EntryPoint(c.viewer->DemoFile(), written);
    ASSERT_GT(entry, 0);
    EXPECT_GT(entry, written.size() - 4000);  // the newest entry point
    recorder.RecordUntil(recorder.LengthMs() * 3 / 5 + 6000);
    ASSERT_EQ(c.viewer->starts.size(), 3u);
    EXPECT_TRUE(c.viewer->statuses.last().startsWith("Watching live, "))
        << c.viewer->statuses.last().toStdString();
    EXPECT_LE(*c.Engine().BehindLiveMs(), 3000);
    ASSERT_TRUE(c.AllWritten(recorder.Written()));
    const qsizetype live = EntryPoint(c.viewer->DemoFile(), recorder.Written());
    ASSERT_GT(live, 0);
    EXPECT_TRUE(PlaysTheOriginalFrom(c.viewer->DemoFile(), recorder.Written(), live));
}

// The obituaries of a recording, read on their own: each obituary event
// entity the first time a snapshot shows it.
std::vector<vek::FragMark> Obituaries(const QByteArray& recording) {
    const int type = vek::demo::quake3::EntityFieldIndex("eType");
    const int target = vek::demo::quake3::EntityFieldIndex("otherEntityNum");
    const int attacker = vek::demo::quake3::EntityFieldIndex("otherEntityNum2");
    Quake3Tracker tracker;
    std::vector<vek::FragMark> marks;
    std::set<std::array<int32_t, 3>> last;
    int32_t lastMessage = -1;
    std::optional<int32_t> first;
    const auto name = [&](int32_t client) {
        if (client < 0 || client >= 64) return QString();
        return vek::demo::PlainName(QString::fromLatin1(vek::demo::quake3::InfoValue(
            tracker.Configstring(vek::demo::quake3::kCsPlayers + client), "n")));
    };
    std::vector<qsizetype> offsets = RecordOffsets(recording);
    offsets.push_back(recording.size());
    for (size_t i = 0; i + 1 < offsets.size(); ++i) {
        tracker.Feed(QByteArrayView(recording).sliced(offsets[i], offsets[i + 1] - offsets[i]));
        const auto snapshot = tracker.NewestSnapshot();
        if (!snapshot || snapshot->MessageNum == lastMessage) continue;
        if (!first) first = snapshot->ServerTime;
        lastMessage = snapshot->MessageNum;
        std::set<std::array<int32_t, 3>> now;
        for (const auto& entity : snapshot->Entities) {
            if (entity.Fields[type] != 13 + 60) continue;
            const std::array<int32_t, 3> key{entity.Number, entity.Fields[target],
                                             entity.Fields[attacker]};
            now.insert(key);
            if (last.count(key)) continue;
            vek::FragMark mark{snapshot->ServerTime - *first, QString(), name(key[1])};
            if (key[2] != key[1]) mark.Attacker = name(key[2]);
            marks.push_back(mark);
        }
        last = now;
    }
    return marks;
}

TEST(TimeLine, FragMarksOfAQuake3RecordingAreItsObituaries) {
    const QByteArray recording = vek::demo::testing::ReadDemo088();
    if (recording.isEmpty()) GTEST_SKIP() << "OpenArena's demo088 is not installed";
    Connected c;
    c.Engine().SetStartBufferMs(1000000000);  // no game needed here
    RecordAtPace(c.chain, recording, 0, recording.size(), 30000, 100);
    ASSERT_TRUE(c.AllWritten(recording));
    const std::vector<vek::FragMark> expected = Obituaries(recording);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(c.Engine().TimeLine()->Frags(), expected);
    for (const vek::FragMark& mark : expected) EXPECT_FALSE(mark.Victim.isEmpty());
    // A kill names both.
    const auto kill = std::find_if(expected.begin(), expected.end(),
                                   [](const vek::FragMark& m) { return !m.Attacker.isEmpty(); });
    ASSERT_NE(kill, expected.end());
    EXPECT_EQ(kill->Text(), kill->Attacker + " fragged " + kill->Victim);
}

// Quake II: the frags are the death messages the server printed.
TEST(TimeLine, FragMarksOfAQuake2RecordingAreItsDeathMessages) {
    const QByteArray recording = Fixture("testduel.dm2");
    ASSERT_FALSE(recording.isEmpty()) << "VEK_DEMOS";
    vek::SpectatorTimeLine line('2');
    for (qsizetype at = 0, n = 0; at < recording.size(); at += 5000, ++n) {
        line.Feed(
            static_cast<int32_t>(n),
            QByteArrayView(recording).sliced(at, std::min<qsizetype>(5000, recording.size() - at)));
    }
    // Every medium-level print of the file that names a death, in order.
    QStringList printed;
    for (const auto& record : vek::demo::quake2::test::SplitRecords(recording)) {
        for (qsizetype at = record.message.indexOf("\x0a\x01"); at >= 0;
             at = record.message.indexOf("\x0a\x01", at + 1)) {
            const qsizetype end = record.message.indexOf('\0', at + 2);
            const QString text = QString::fromLatin1(record.message.mid(at + 2, end - at - 2));
            if (text.contains(
                    QRegularExpression(" (was railed by|almost dodged|was cut in half by|ate|"
                                       "was blasted by|was melted by|suicides|"
                                       "was gunned down by|was blown away by|"
                                       "was machinegunned by|was popped by|"
                                       "was shredded by|cratered|died)"))) {
                printed << text.trimmed();
            }
        }
    }
    ASSERT_FALSE(printed.isEmpty());
    QStringList marks;
    for (const vek::FragMark& mark : line.Frags()) marks << mark.Text();
    ASSERT_EQ(marks.size(), printed.size()) << marks.join('|').toStdString();
    for (qsizetype i = 0; i < marks.size(); ++i) {
        const vek::FragMark& mark = line.Frags()[static_cast<size_t>(i)];
        EXPECT_TRUE(printed[i].startsWith(mark.Victim + " ")) << printed[i].toStdString();
        if (!mark.Attacker.isEmpty()) {
            EXPECT_TRUE(printed[i].contains(" " + mark.Attacker));
        }
    }
    EXPECT_TRUE(std::is_sorted(line.Frags().begin(), line.Frags().end(),
                               [](const auto& a, const auto& b) { return a.TimeMs < b.TimeMs; }));
}

// Quake II streams move the same way: the file enters the recording at the
// chosen moment and shows from there, frame for frame, what it shows.
TEST(TimeLine, AQuake2StreamMovesTheSameWay) {
    const QByteArray recording = Fixture("testduel.dm2");
    ASSERT_FALSE(recording.isEmpty()) << "VEK_DEMOS";
    // The viewer's time line fed the recording as packets; the stream read
    // back from the recording itself.
    vek::SpectatorTimeLine line('2');
    for (qsizetype at = 0, n = 0; at < recording.size(); at += 4000, ++n) {
        line.Feed(
            static_cast<int32_t>(n),
            QByteArrayView(recording).sliced(at, std::min<qsizetype>(4000, recording.size() - at)));
    }
    ASSERT_TRUE(line.FirstTime());
    const int64_t length = line.LengthMs();
    ASSERT_GT(length, 10000);
    const auto read = [&](int64_t from) { return recording.mid(from); };
    for (const double part : {0.2, 0.6, 0.95}) {
        const int64_t target = *line.FirstTime() + static_cast<int64_t>(part * length);
        SCOPED_TRACE(target);
        const QByteArray file = line.DemoFrom(target, read);
        ASSERT_FALSE(file.isEmpty());
        // The file ends with the recording from a record boundary on.
        qsizetype entry = -1;
        for (const auto& record : vek::demo::quake2::test::SplitRecords(recording)) {
            const qsizetype rest = recording.size() - record.offset;
            if (record.offset > 0 && file.size() > rest &&
                file.endsWith(recording.mid(record.offset))) {
                entry = record.offset;
                break;
            }
        }
        ASSERT_GT(entry, 0);
        // From there it shows what the original shows, frame for frame.
        Quake2Tracker entered;
        Quake2Tracker reference;
        entered.Feed(QByteArrayView(file).first(file.size() - (recording.size() - entry)));
        reference.Feed(QByteArrayView(recording).first(entry));
        ASSERT_TRUE(entered.Readable()) << entered.Problem().toStdString();
        // The head's own frames (those the client keeps) stand for the
        // moment before the entry.
        const std::optional<int32_t> headTime = entered.LatestTime();
        ASSERT_TRUE(headTime);
        EXPECT_LT(*headTime, target);
        EXPECT_GE(*entered.FirstShownTime(), target - 2000);
        std::optional<int32_t> firstAfterHead;
        int compared = 0;
        for (const auto& record : vek::demo::quake2::test::SplitRecords(recording)) {
            if (record.offset < entry) continue;
            const QByteArrayView bytes =
                QByteArrayView(recording).sliced(record.offset, record.end - record.offset);
            entered.Feed(bytes);
            reference.Feed(bytes);
            ASSERT_TRUE(entered.Readable()) << entered.Problem().toStdString();
            if (!firstAfterHead && entered.LatestTime() != headTime)
                firstAfterHead = entered.LatestTime();
            const auto& shown = entered.State().LatestFrame;
            const auto& expected = reference.State().LatestFrame;
            if (!shown || !expected || shown->ServerFrame != expected->ServerFrame) continue;
            ASSERT_EQ(vek::demo::quake2::FrameDifference(*shown, *expected, false), QString())
                << "frame " << expected->ServerFrame;
            ++compared;
        }
        EXPECT_GT(compared, 0);
        EXPECT_EQ(firstAfterHead, FirstSnapshotFrom(recording, '2', target));
    }
}

// --behind 20: the game starts once the file holds 20 s, and plays 20 s
// behind live; through a stall longer than that its game runs out, starts
// again once 20 s more have come, and is 20 s behind again.
TEST(TimeLine, BehindTwentyKeepsTheGameTwentySecondsBehindThroughAStall) {
    const QByteArray recording = vek::demo::testing::ReadDemo088();
    if (recording.isEmpty()) GTEST_SKIP() << "OpenArena's demo088 is not installed";
    Connected c;
    c.Engine().SetBehindMs(20000);
    GamePaceRecorder recorder(c.chain, recording, '3');
    ASSERT_GT(recorder.LengthMs(), 100000);
    recorder.RecordUntil(15000);
    EXPECT_TRUE(c.viewer->starts.empty());  // not yet 20 s
    recorder.RecordUntil(30000);
    ASSERT_EQ(c.viewer->starts.size(), 1u);
    EXPECT_TRUE(c.viewer->starts[0].file.size() < recorder.Written().size());
    const auto within = [](int64_t behind) { return behind >= 19000 && behind <= 22500; };
    EXPECT_PRED1(within, *c.Engine().BehindLiveMs());
    EXPECT_TRUE(c.viewer->statuses.last().startsWith("Watching live, 2"))
        << c.viewer->statuses.last().toStdString();
    // A stall of 10 s: the game plays on, 20 s behind.
    recorder.RecordUntil(60000, 35000, 10000);
    EXPECT_EQ(c.viewer->starts.size(), 1u);
    EXPECT_PRED1(within, *c.Engine().BehindLiveMs());
    // Back to live keeps the 20 s: the game starts again 20 s behind.
    ASSERT_TRUE(c.Engine().BackToLive());
    ASSERT_EQ(c.viewer->starts.size(), 2u);
    EXPECT_EQ(c.viewer->ended.back(), c.viewer->starts[0].gameId);
    EXPECT_PRED1(within, *c.Engine().BehindLiveMs());
    recorder.RecordUntil(65000);
    EXPECT_PRED1(within, *c.Engine().BehindLiveMs());
    EXPECT_TRUE(c.viewer->statuses.last().startsWith("Watching live, 2"))
        << c.viewer->statuses.last().toStdString();
    // A stall of 40 s: the game reaches the end of its file and quits there;
    // once the stream goes on it starts again when 20 s more have come.
    recorder.RecordUntil(75000, 67000, 40000);
    ASSERT_TRUE(c.chain.RunUntil(
        [&] { return *c.Engine().ShownMatchTime() >= c.Engine().TimeLine()->LengthMs(); }, 60000));
    c.viewer->EndGame(true);
    recorder.RecordUntil(120000);
    ASSERT_EQ(c.viewer->starts.size(), 3u);
    EXPECT_PRED1(within, *c.Engine().BehindLiveMs());
    recorder.RecordUntil(130000);
    EXPECT_PRED1(within, *c.Engine().BehindLiveMs());
    EXPECT_TRUE(c.viewer->errors.isEmpty()) << c.viewer->errors.join('\n').toStdString();
}

}  // namespace
