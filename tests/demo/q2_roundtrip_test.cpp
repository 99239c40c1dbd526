// Entry heads proven by the round trip: a demo cut at a message boundary M,
// its head read, then the original messages from M on, decodes message for
// message to what the original decodes from its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "demo/quake2_session.h"
#include "demo/quake2_tracker.h"
#include "q2_test_support.h"

namespace vek::demo::quake2::test {
namespace {

struct Decoded {
    DemoState state;
    std::vector<Session::Event> events;
};

// The original decoded from its start: the state after each record.
std::vector<Decoded> DecodeAll(const std::vector<FileRecord>& records) {
    Session reader;
    std::vector<Decoded> after;
    for (const FileRecord& record : records) {
        reader.ReadMessage(record.message);
        after.push_back(Decoded{reader.State(), reader.Events()});
    }
    return after;
}

bool SameEvents(const std::vector<Session::Event>& a, const std::vector<Session::Event>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].ServerData != b[i].ServerData || a[i].ServerTime != b[i].ServerTime ||
            a[i].Shown != b[i].Shown) {
            return false;
        }
    }
    return true;
}

// The configstring slots compared by size first: most are empty, and this
// runs after every message of every cut.
bool SameConfigStrings(const DemoState& a, const DemoState& b) {
    for (int i = 0; i < kMaxConfigstrings; ++i) {
        const QByteArray& x = a.Configstrings[i];
        const QByteArray& y = b.Configstrings[i];
        if (x.size() != y.size()) return false;
        if (!x.isEmpty() && std::memcmp(x.constData(), y.constData(), size_t(x.size())) != 0)
            return false;
    }
    return true;
}

// Cuts the file after record cut (fed to a tracker record by record up to
// there), reads the head and then the original records after the cut, and
// checks every message against the original's decoding.
void CheckCut(const std::vector<FileRecord>& records, const std::vector<Decoded>& original,
              const QByteArray& head, size_t cut) {
    SCOPED_TRACE("cut after record " + std::to_string(cut));
    Session replay;
    const std::vector<FileRecord> headRecords = SplitRecords(head);
    qsizetype headBytes = 0;
    for (const FileRecord& record : headRecords) {
        EXPECT_LE(record.message.size(), kHeadMessageLimit);
        replay.ReadMessage(record.message);
        headBytes = record.end;
    }
    ASSERT_EQ(headBytes, head.size()) << "the head is whole records";
    ASSERT_EQ(StateDifference(replay.State(), original[cut].state).toStdString(), "")
        << "the head gives the state at the cut";
    for (size_t i = cut + 1; i < records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        replay.ReadMessage(records[i].message);
        const DemoState& want = original[i].state;
        const DemoState& got = replay.State();
        ASSERT_TRUE(SameEvents(replay.Events(), original[i].events));
        ASSERT_EQ(got.LatestFrame != nullptr, want.LatestFrame != nullptr);
        if (want.LatestFrame) {
            ASSERT_EQ(FrameDifference(*got.LatestFrame, *want.LatestFrame, true).toStdString(), "");
        }
        ASSERT_TRUE(SameConfigStrings(got, want)) << StateDifference(got, want).toStdString();
        ASSERT_EQ(got.Layout, want.Layout);
        ASSERT_TRUE(got.Inventory == want.Inventory);
    }
    EXPECT_EQ(StateDifference(replay.State(), original.back().state).toStdString(), "");
}

// Feeds the file record by record; at every cut whose boundary is an entry
// point, checks the entry head there. Returns how many cuts were checked.
int CheckCuts(const QByteArray& file, size_t every) {
    const std::vector<FileRecord> records = SplitRecords(file);
    const std::vector<Decoded> original = DecodeAll(records);
    Quake2Tracker tracker;
    int checked = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        tracker.Feed(
            QByteArrayView(file).sliced(records[i].offset, records[i].end - records[i].offset));
        EXPECT_TRUE(tracker.Readable()) << tracker.Problem().toStdString();
        if (!original[i].state.CanEnter()) {
            continue;
        }
        // Every boundary where the demo can be entered is the newest entry.
        EXPECT_EQ(tracker.EntryOffset(), records[i].end);
        if (i % every != 0 && i + 1 != records.size()) continue;
        const QByteArray head = tracker.EntryHead();
        EXPECT_EQ(tracker.Entry(), head) << "at the newest boundary the entry is the head alone";
        CheckCut(records, original, head, i);
        ++checked;
        if (::testing::Test::HasFatalFailure()) break;
    }
    return checked;
}

struct FixtureCase {
    const char* file;
    size_t every;  // check every Nth boundary
    int minimumCuts;
};

void PrintTo(const FixtureCase& c, std::ostream* out) {
    *out << c.file;
}

class Quake2RoundTrip : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(Quake2RoundTrip, HeadAndRestDecodeAsTheOriginal) {
    const QByteArray file = LoadDemo(GetParam().file);
    ASSERT_FALSE(file.isEmpty());
    EXPECT_GE(CheckCuts(file, GetParam().every), GetParam().minimumCuts);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, Quake2RoundTrip,
    ::testing::Values(FixtureCase{"test.dm2", 1, 23}, FixtureCase{"testduel.dm2", 97, 30}),
    [](const auto& info) {
        return std::string(info.param.file).substr(0, std::string(info.param.file).find('.'));
    });

// Demos written here, for what the recordings do not show: deltas from up to
// 15 frames back (as Q2PRO servers send them), entities that come and go,
// events, beams, layouts, inventories and configstrings between frames,
// deltas the client cannot use.
struct SyntheticCase {
    const char* name;
    int frames;
    int entities;             // in view at the start
    std::vector<int> deltas;  // frames back, by frame number in turn; 0: not delta'd
    bool churn;               // entities come and go, and ops between frames
    int minimumInvalid;       // frames the client does not show, at least
};

void PrintTo(const SyntheticCase& c, std::ostream* out) {
    *out << c.name;
}

EntityState Thing(int number, std::mt19937& random) {
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    EntityState e;
    e.Number = number;
    e.Origin = {int16_t(pick(-8000, 8000)), int16_t(pick(-8000, 8000)), int16_t(pick(-500, 500))};
    e.OldOrigin = e.Origin;
    e.Angles[1] = int8_t(pick(-128, 127));
    e.ModelIndex[0] = uint8_t(2 + number % 40);
    e.Solid = number < 5 ? 0x2010 : 0;
    return e;
}

QByteArray SyntheticDemo(const SyntheticCase& c) {
    std::mt19937 random(uint32_t(c.frames * 131 + c.entities));
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    DemoWriter demo;
    demo.ServerData().Configstring(kCsName, "Synthetic").Configstring(5, QByteArray(300, 's'));
    for (int i = 1; i < 42; ++i) demo.Configstring(32 + i, "models/thing" + QByteArray::number(i));
    demo.EndMessage();

    // Entities 1.. and a few far numbers; 200 has no model, only a sound.
    std::vector<int> pool;
    for (int n = 1; n <= c.entities + 12; ++n) pool.push_back(n);
    pool.insert(pool.end(), {200, 300, 301, 777});
    std::map<int, EntityState> baselines;
    int inMessage = 0;
    for (const int n : pool) {
        EntityState baseline = Thing(n, random);
        if (n == 200) {
            baseline.ModelIndex[0] = 0;
            baseline.Sound = 12;
        }
        baselines[n] = baseline;
        demo.Baseline(baseline);
        if (++inMessage == 50) {
            demo.EndMessage();
            inMessage = 0;
        }
    }
    demo.Configstring(1312, "Player\\male/grunt").Precache().EndMessage();

    std::map<int, EntityState> live;
    for (int n = 1; n <= c.entities; ++n) live[n] = baselines[n];
    PlayerState player;
    player.Fov = 90;
    for (int number = 1; number <= c.frames; ++number) {
        for (auto& [n, e] : live) {
            e = Unchanged(e);
            if (pick(0, c.churn ? 2 : 9) == 0) e.Origin[0] = int16_t(e.Origin[0] + pick(-80, 80));
            if (c.churn && pick(0, 6) == 0) e.Event = uint8_t(pick(1, 8));
            if (c.churn && pick(0, 9) == 0) e.Frame = pick(0, 400);
        }
        if (c.churn && number % 4 == 0) {
            // One leaves, one comes (a beam, with an old origin of its own).
            live.erase(std::next(live.begin(), pick(0, int(live.size()) - 1)));
            const int n = pool[size_t(pick(0, int(pool.size()) - 1))];
            EntityState e = baselines[n];
            e.Origin[2] = int16_t(pick(-300, 300));
            e.OldOrigin = {int16_t(pick(-99, 99)), 5, 5};
            e.RenderFx = 0x80 * pick(0, 1);
            e.SkinNum = pick(0, 1) ? 70000 : 3;
            live[n] = e;
        }
        player.Origin[0] = int16_t(player.Origin[0] + pick(-40, 40));
        player.ViewAngles[1] = int16_t(pick(-32768, 32767));
        player.Stats[1] = int16_t(number);
        player.Blend[3] = uint8_t(number % 7 == 0 ? 100 : 0);

        Frame frame;
        frame.ServerFrame = number;
        frame.SuppressCount = uint8_t(number % 5 == 0);
        frame.AreaMask = QByteArray(4, char(number % 3 ? 0xff : 0x7f));
        frame.Player = player;
        for (const auto& [n, e] : live) frame.Entities.push_back(e);
        const int back = c.deltas[size_t(number) % c.deltas.size()];
        demo.Frame(frame, back > 0 && number - back >= 1 ? number - back : 0);

        if (c.churn) {
            MessageWriter ops;
            ops.Byte(kOpSound);
            ops.Byte(kSndEnt | kSndPos);
            ops.Byte(3);
            ops.Short(8 * 2 + 1);
            ops.Data(QByteArray(6, '\x01'));
            ops.Byte(kOpTempEntity);
            ops.Byte(10);  // splash: count, position, direction, colour
            ops.Data(QByteArray("\x08\x00\x01\x00\x01\x00\x01\x05\x02", 9));
            ops.Byte(kOpPrint);
            ops.Byte(2);
            ops.String("frag\n");
            demo.Bytes(ops.Bytes());
            if (number % 9 == 0)
                demo.Layout("xv 32 yv 8 string \"frame " + QByteArray::number(number) + "\"");
            if (number % 13 == 0) demo.Inventory({0, 1, 0, int16_t(number), -5});
            if (number % 6 == 0) demo.Configstring(1572, "time " + QByteArray::number(number));
            if (number % 17 == 0) demo.Configstring(5, QByteArray(90 + number, 'b'));
            if (number % 11 == 0) demo.Configstring(33 + number % 7, "models/other.md2");
        }
        demo.EndMessage();
    }
    return demo.File() + EndMarker();
}

class Quake2SyntheticRoundTrip : public ::testing::TestWithParam<SyntheticCase> {};

TEST_P(Quake2SyntheticRoundTrip, HeadAndRestDecodeAsTheOriginalAtEveryBoundary) {
    const SyntheticCase& c = GetParam();
    const QByteArray file = SyntheticDemo(c);
    const std::vector<FileRecord> records = SplitRecords(file);
    for (const FileRecord& record : records) ASSERT_LE(record.message.size(), kMaxMessageLength);
    // The demo does what the case says.
    const std::vector<Decoded> original = DecodeAll(records);
    int invalid = 0;
    int frames = 0;
    for (const Decoded& d : original) {
        for (const Session::Event& event : d.events) {
            if (event.ServerData) continue;
            ++frames;
            invalid += event.Shown ? 0 : 1;
        }
    }
    EXPECT_EQ(frames, c.frames);
    EXPECT_GE(invalid, c.minimumInvalid);
    EXPECT_GE(CheckCuts(file, 1), c.frames);
}

INSTANTIATE_TEST_SUITE_P(
    Demos, Quake2SyntheticRoundTrip,
    ::testing::Values(
        SyntheticCase{
            "DeltasUpTo15Back", 70, 30, {1, 2, 3, 15, 1, 12, 0, 7, 1, 14, 4, 13, 1, 9}, true, 0},
        // 80 entities a frame: a delta 12 or more frames back has its base's
        // entities overwritten in the client's ring, which then does not
        // show it.
        SyntheticCase{"EntityRingOverrun", 50, 80, {1, 12, 1, 11, 15, 1, 2}, false, 5},
        // Bases 17 and 20 frames back are gone: the client decodes against
        // whatever frame its ring holds there and does not show it, but
        // shows the next frame delta'd from that one.
        SyntheticCase{"BaseGone", 60, 20, {1, 1, 20, 1, 1, 17, 1}, true, 5}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vek::demo::quake2::test
