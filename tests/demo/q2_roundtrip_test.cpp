// Entry heads proven by the round trip: a demo cut at a message boundary M,
// its head read, then the original messages from M on, decodes message for
// message to what the original decodes from its start.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "demo/q2_reader.h"
#include "demo/quake2_tracker.h"
#include "q2_test_support.h"

namespace vek::demo::q2::test {
namespace {

struct Decoded {
    DemoState state;
    std::vector<DemoReader::Event> events;
};

// The original decoded from its start: the state after each record.
std::vector<Decoded> DecodeAll(const std::vector<FileRecord>& records) {
    DemoReader reader;
    std::vector<Decoded> after;
    for (const FileRecord& record : records) {
        reader.ReadMessage(record.message);
        after.push_back(Decoded{reader.State(), reader.Events()});
    }
    return after;
}

bool SameEvents(const std::vector<DemoReader::Event>& a, const std::vector<DemoReader::Event>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].serverData != b[i].serverData || a[i].serverTime != b[i].serverTime ||
            a[i].shown != b[i].shown) {
            return false;
        }
    }
    return true;
}

// The configstring slots compared by size first: most are empty, and this
// runs after every message of every cut.
bool SameConfigStrings(const DemoState& a, const DemoState& b) {
    for (int i = 0; i < kMaxConfigStrings; ++i) {
        const QByteArray& x = a.configStrings[i];
        const QByteArray& y = b.configStrings[i];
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
    DemoReader replay;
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
        ASSERT_EQ(got.latestFrame != nullptr, want.latestFrame != nullptr);
        if (want.latestFrame) {
            ASSERT_EQ(FrameDifference(*got.latestFrame, *want.latestFrame, true).toStdString(), "");
        }
        ASSERT_TRUE(SameConfigStrings(got, want)) << StateDifference(got, want).toStdString();
        ASSERT_EQ(got.layout, want.layout);
        ASSERT_TRUE(got.inventory == want.inventory);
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

}  // namespace
}  // namespace vek::demo::q2::test
