// Recognising a demo that goes on from a file: the record framing of each
// format, the game identity of its trackers, and FileTail on made-up records
// and on real recordings entered at a record the file already holds.
#include "demo/file_tail.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "demo/demo_tracker.h"
#include "demo_files.h"
#include "tests/support/record_bomb.h"
#include "tests/support/toy_demo.h"

namespace vek::demo {
namespace {

using Toy = ToyDemoTracker;

// Toy records with distinct game times from..to (inclusive).
QByteArray ToyRecords(int from, int to) {
    QByteArray bytes;
    for (int t = from; t <= to; ++t) bytes += Toy::ToyRecord(t, 5 + t % 4);
    return bytes;
}

// The size of toy records from..to.
int64_t ToyLength(int from, int to) {
    return ToyRecords(from, to).size();
}

struct Game {
    const char* Name;
    char Letter;
    std::function<QByteArray()> Load;
    bool Fixture;  // in tests/fixtures (else OpenArena's, when it is installed)
};

std::vector<Game> Games() {
    return {
        {"team_chat.dm_68", '3', [] { return testing::ReadFixture("team_chat.dm_68"); }, true},
        {"demo088-test1.dm_71", '3', [] { return testing::ReadDemo088(); }, false},
        {"testduel.dm2", '2', [] { return testing::ReadFixture("testduel.dm2"); }, true},
        {"test.dm2", '2', [] { return testing::ReadFixture("test.dm2"); }, true},
    };
}

// The record boundaries of a whole file, read by the game's tracker itself.
std::vector<int64_t> BoundariesByFeeding(char letter, const QByteArray& file) {
    auto tracker = DemoTracker::ForGame(letter);
    std::vector<int64_t> ends;
    // In small pieces: after each, the end of the last whole record read.
    for (qsizetype at = 0; at < file.size(); at += 7) {
        const int64_t before = tracker->RecordsRead();
        tracker->Feed(QByteArrayView(file).sliced(at, std::min<qsizetype>(7, file.size() - at)));
        if (tracker->RecordsRead() != before && !tracker->Ended()) {
            ends.push_back(tracker->WholeRecordsEnd());
        }
    }
    return ends;
}

TEST(RecordFraming, WholeRecordEndsCutEveryRecordingAsItsTrackerReadsIt) {
    for (const Game& game : Games()) {
        SCOPED_TRACE(game.Name);
        const QByteArray file = game.Load();
        if (file.isEmpty()) {
            ASSERT_FALSE(game.Fixture) << "fixture missing";
            continue;
        }
        auto format = DemoTracker::ForGame(game.Letter);
        const std::vector<int64_t> ends = format->WholeRecordEnds(file);
        ASSERT_GT(ends.size(), 10u);
        // Up to the end marker, which follows the last record.
        EXPECT_EQ(ends.back() + format->RecordHeaderSize(), file.size());
        EXPECT_EQ(format->RecordSize(QByteArrayView(file).sliced(ends.back())), std::nullopt);
        // Whenever the tracker completes a record, a boundary is one of these
        // (a piece may complete more than one).
        for (const int64_t boundary : BoundariesByFeeding(game.Letter, file)) {
            ASSERT_TRUE(std::binary_search(ends.begin(), ends.end(), boundary)) << boundary;
        }
        // Cut inside a record: only the records before it.
        const int64_t cut = ends[5] + format->RecordHeaderSize() + 1;
        EXPECT_EQ(format->WholeRecordEnds(file.left(cut)),
                  std::vector<int64_t>(ends.begin(), ends.begin() + 6));
        // Less than a header: no record size yet; a whole header: the size.
        EXPECT_EQ(format->RecordSize(file.left(format->RecordHeaderSize() - 1)), std::nullopt);
        EXPECT_EQ(format->RecordSize(file.left(format->RecordHeaderSize())), ends[0]);
    }
}

TEST(RecordFraming, AHeaderNoGameWritesThrowsAndEndsTheRecords) {
    struct Case {
        char letter;
        QByteArray header;
    };
    const Case cases[] = {
        {'3', QByteArray::fromHex("01000000ffffff7f")},  // length far past a message's limit
        {'3', QByteArray::fromHex("01000000feffffff")},  // negative length
        {'2', QByteArray::fromHex("ffffff7f")},
        {'2', QByteArray::fromHex("feffffff")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.toHex().toStdString());
        auto format = DemoTracker::ForGame(c.letter);
        EXPECT_THROW(format->RecordSize(c.header), DemoError);
        const QByteArray good = c.letter == '3' ? QByteArray::fromHex("0100000002000000aabb")
                                                : QByteArray::fromHex("01000000aa");
        EXPECT_EQ(format->WholeRecordEnds(good + c.header + QByteArray(64, 'x')),
                  std::vector<int64_t>{good.size()});
    }
    // A tracker for no game has no records.
    EXPECT_TRUE(DemoTracker::ForGame('\0')->WholeRecordEnds("abcdef").empty());
}

TEST(GameIdentity, SameAlongOneRecordingAndAtAnEntryDifferentBetweenRecordings) {
    std::vector<QByteArray> identities;
    for (const Game& game : Games()) {
        SCOPED_TRACE(game.Name);
        const QByteArray file = game.Load();
        if (file.isEmpty()) {
            ASSERT_FALSE(game.Fixture) << "fixture missing";
            continue;
        }
        auto tracker = DemoTracker::ForGame(game.Letter);
        EXPECT_TRUE(tracker->GameIdentity().isEmpty());
        const qsizetype half = file.size() / 2;
        tracker->Feed(file.left(half));
        const QByteArray identity = tracker->GameIdentity();
        ASSERT_FALSE(identity.isEmpty());
        // The same further on, and for a demo entered at the newest entry.
        auto entered = DemoTracker::ForGame(game.Letter);
        entered->Feed(tracker->Entry());
        EXPECT_EQ(entered->GameIdentity(), identity);
        tracker->Feed(file.mid(half));
        EXPECT_EQ(tracker->GameIdentity(), identity);
        identities.push_back(identity);
    }
    for (size_t i = 0; i < identities.size(); ++i) {
        for (size_t j = i + 1; j < identities.size(); ++j) {
            EXPECT_NE(identities[i], identities[j]) << i << " and " << j;
        }
    }
    // The toy format tells nothing.
    Toy toy;
    toy.Feed(ToyRecords(1, 3));
    EXPECT_TRUE(toy.GameIdentity().isEmpty());
}

TEST(FileTail, FindsWhereANewDemoGoesOnFromTheFile) {
    // The file: toy records 1..10 (a head is a record at time 0xFF). With a
    // budget of records 7..10 only those are kept.
    const int64_t keep = ToyLength(7, 10);
    const QByteArray head = Toy::ToyHead(6);
    struct Case {
        const char* what;
        QByteArray demo;
        std::optional<int64_t> newBytesAt;
    };
    const Case cases[] = {
        {"head, then 8..12", head + ToyRecords(8, 12), head.size() + ToyLength(8, 10)},
        {"head, then 10..11", head + ToyRecords(10, 11), head.size() + ToyLength(10, 10)},
        {"head, then 5..12: older than the kept records, found from 7 on", head + ToyRecords(5, 12),
         head.size() + ToyLength(5, 10)},
        {"head, then 8..10 and a piece of 11",
         head + ToyRecords(8, 10) + Toy::ToyRecord(11).left(3), head.size() + ToyLength(8, 10)},
        {"head, then 8..10 only", head + ToyRecords(8, 10), head.size() + ToyLength(8, 10)},
        {"no head: 9..11", ToyRecords(9, 11), ToyLength(9, 10)},
        {"head, then the records after the file's end", head + ToyRecords(11, 13), std::nullopt},
        {"head, then 8, 9 and then not 10", head + ToyRecords(8, 9) + ToyRecords(20, 21),
         std::nullopt},
        {"head, then 8..9 and the end", head + ToyRecords(8, 9), std::nullopt},
        {"head, then 2..4: older than anything kept", head + ToyRecords(2, 4), std::nullopt},
        {"another recording", ToyRecords(40, 50), std::nullopt},
        {"nothing", QByteArray(), std::nullopt},
        // Record 9 comes twice: the run that reaches the file's end counts.
        {"head, 9 once too early, then 7..11", head + ToyRecords(9, 9) + ToyRecords(7, 11),
         head.size() + ToyLength(9, 9) + ToyLength(7, 10)},
    };
    Toy format;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileTail tail(keep);
        // Appended in uneven pieces of whole records.
        tail.Append(format, ToyRecords(1, 3));
        tail.Append(format, ToyRecords(4, 8));
        tail.Append(format, ToyRecords(9, 10));
        EXPECT_EQ(tail.Records(), 4u);
        EXPECT_EQ(tail.FileEnd(), ToyLength(1, 10));
        EXPECT_EQ(tail.NewBytesAt(format, c.demo), c.newBytesAt);
    }
}

TEST(FileTail, KnowsNothingOnceTheFileEndsInsideARecordOrStartsAgain) {
    Toy format;
    FileTail tail;
    const QByteArray demo = Toy::ToyHead(2) + ToyRecords(2, 5);
    tail.Append(format, ToyRecords(1, 3));
    ASSERT_TRUE(tail.NewBytesAt(format, demo).has_value());
    tail.Append(format, Toy::ToyRecord(4).left(2));
    EXPECT_EQ(tail.Records(), 0u);
    EXPECT_EQ(tail.NewBytesAt(format, demo), std::nullopt);

    tail.Clear();
    EXPECT_EQ(tail.FileEnd(), 0);
    tail.Append(format, ToyRecords(1, 3));
    EXPECT_EQ(tail.NewBytesAt(format, demo), Toy::ToyHead(2).size() + ToyLength(2, 3));
    // A record bigger than the budget is still kept, alone.
    FileTail small(4);
    small.Append(format, ToyRecords(1, 3));
    EXPECT_EQ(small.Records(), 1u);
    EXPECT_EQ(small.NewBytesAt(format, Toy::ToyHead(2) + ToyRecords(3, 4)),
              Toy::ToyHead(2).size() + ToyLength(3, 3));
}

// Millions of the smallest records a game reads, appended at once: the tail
// holds a fixed number of them, not one per record, and still finds where a
// new demo that repeats its last records goes on.
TEST(FileTail, HoldsAFixedNumberOfRecordsHoweverSmallTheyAre) {
    const auto format = DemoTracker::ForGame('3');
    int32_t sequence = 1;
    const QByteArray start = vek_test::RecordBombStart();
    const QByteArray bomb = vek_test::RecordBombPiece(6 * 1000 * 1000, sequence, true);
    const int64_t recordSize =
        vek::demo::quake3::kRecordHeaderSize + vek_test::TinyQuake3Message().size();
    ASSERT_GT(bomb.size() / recordSize, 500000);
    FileTail tail;
    tail.Append(*format, start);
    tail.Append(*format, bomb);
    EXPECT_EQ(tail.Records(), FileTail::kMaxRecords);
    EXPECT_EQ(tail.FileEnd(), start.size() + bomb.size());

    // A new demo: its head, the file's last 100 records, then new ones.
    int32_t more = sequence;
    const QByteArray repeated = bomb.right(100 * recordSize);
    const QByteArray added = vek_test::RecordBombPiece(50 * recordSize, more, true);
    const QByteArray demo = start + repeated + added;
    // The records all look alike: the first run that reaches the file's end
    // is the one that repeats its last records.
    std::optional<int64_t> at = tail.NewBytesAt(*format, demo);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(demo.mid(*at), added);
    // Another file's records are no continuation.
    EXPECT_EQ(tail.NewBytesAt(*format, start + added), std::nullopt);
}

// A real recording written up to record boundary P; a new demo entered at an
// earlier boundary M (its head, then the file from M on): the new bytes start
// at P, and the new demo's game there is the file's. Another recording's demo
// is not recognised.
TEST(FileTail, RealRecordingsEnteredAtARecordTheFileHolds) {
    std::mt19937 random(5);
    QByteArray other;  // the previous recording, as a foreign demo
    for (const Game& game : Games()) {
        SCOPED_TRACE(game.Name);
        const QByteArray file = game.Load();
        if (file.isEmpty()) {
            ASSERT_FALSE(game.Fixture) << "fixture missing";
            continue;
        }
        auto format = DemoTracker::ForGame(game.Letter);
        const std::vector<int64_t> ends = format->WholeRecordEnds(file);
        for (const double where : {0.3, 0.6, 0.95}) {
            const size_t p = static_cast<size_t>(where * double(ends.size()));
            const int64_t fileEnd = ends[p];
            auto written = DemoTracker::ForGame(game.Letter);
            FileTail tail;
            // Written in pieces of whole records, as a viewer writes.
            for (int64_t at = 0; at < fileEnd;) {
                const auto next =
                    std::upper_bound(ends.begin(), ends.end(), at + int64_t(random() % 20000));
                const int64_t to = std::min(fileEnd, next == ends.end() ? fileEnd : *next);
                tail.Append(*written, QByteArrayView(file).sliced(at, to - at));
                written->Feed(QByteArrayView(file).sliced(at, to - at));
                at = to;
            }
            for (const size_t back : {0u, 1u, 2u, 30u}) {
                if (back > p) continue;
                SCOPED_TRACE(std::to_string(where) + " back " + std::to_string(back));
                const int64_t entryAt = ends[p - back];
                auto sender = DemoTracker::ForGame(game.Letter);
                sender->Feed(file.left(entryAt));
                ASSERT_TRUE(sender->HasEntry());
                const int64_t m = sender->EntryOffset();
                const QByteArray demo = sender->EntryHead() + file.mid(m);
                const std::optional<int64_t> at = tail.NewBytesAt(*format, demo);
                if (m == fileEnd && !at) continue;
                // Entered at the file's end, a demo is recognised only when its
                // head ends with a record equal to the file's last one (a
                // Quake II head may copy the newest frame as it came).
                ASSERT_TRUE(at.has_value());
                EXPECT_EQ(demo.mid(*at), file.mid(fileEnd));
                auto entered = DemoTracker::ForGame(game.Letter);
                entered->Feed(demo.left(*at));
                EXPECT_TRUE(entered->Readable()) << entered->Problem().toStdString();
                EXPECT_EQ(entered->GameIdentity(), written->GameIdentity());
            }
            if (!other.isEmpty()) {
                EXPECT_EQ(tail.NewBytesAt(*format, other), std::nullopt);
            }
        }
        auto otherTracker = DemoTracker::ForGame(game.Letter);
        otherTracker->Feed(file.left(file.size() / 2));
        other = otherTracker->Entry() + file.mid(otherTracker->EntryOffset());
    }
}

}  // namespace
}  // namespace vek::demo
