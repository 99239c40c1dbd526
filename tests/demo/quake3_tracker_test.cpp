// The Quake III tracker on real recordings: every message read, entry heads
// all along each file giving back the game's state message for message, and
// the same entries however the bytes arrive.
#include "demo/quake3_tracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>

#include "demo/quake3_commands.h"
#include "demo_files.h"
#include "tests/support/record_bomb.h"

namespace vek::demo {
namespace {

using quake3::Snapshot;
using testing::FileRecord;
using testing::SplitRecords;

// MapName is left empty where the map is not checked.
struct Recording {
    QString Name;
    std::function<QByteArray()> Load;
    int Protocol;
    QByteArray MapName;
};

// Google Test calls this to print a parameter, so failures name the recording rather than dumping
// its bytes.
void PrintTo(const Recording& recording, std::ostream* out) {
    *out << recording.Name.toStdString();
}

// Every dm_70 recording is expected to report protocol 70 and gets no map check.
std::vector<Recording> Recordings() {
    std::vector<Recording> recordings = {
        {"team_chat.dm_68", [] { return testing::ReadFixture("team_chat.dm_68"); }, 68, "Q3DM7"},
        {"demo088-test1.dm_71", [] { return testing::ReadDemo088(); }, 71, "oa_shouse"},
    };
    for (const QString& name : testing::Dm70Names()) {
        recordings.push_back({name + ".dm_70", [name] { return testing::ReadDm70(name); }, 70, ""});
    }
    return recordings;
}

QByteArray RecordBytes(const QByteArray& demo, const FileRecord& record) {
    return demo.mid(record.Offset, record.Size);
}

// The same snapshot, but for what a head changes in a base copy: the
// not-active flag it adds and the delta it drops.
::testing::AssertionResult SameBaseCopy(const Snapshot& copy, const Snapshot& original) {
    // Both sides clear the not-active flag and DeltaNum. The only other differences a head may
    // make are therefore ignored.
    Snapshot a = copy;
    Snapshot b = original;
    if ((a.SnapFlags & quake3::kSnapFlagNotActive) == 0) {
        return ::testing::AssertionFailure() << "base copy " << a.MessageNum << " not flagged";
    }
    a.SnapFlags &= ~quake3::kSnapFlagNotActive;
    b.SnapFlags &= ~quake3::kSnapFlagNotActive;
    a.DeltaNum = b.DeltaNum = -1;
    if (!(a == b))
        return ::testing::AssertionFailure() << "base copy " << a.MessageNum << " differs";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameSnapshot(const std::shared_ptr<const Snapshot>& cut,
                                        const std::shared_ptr<const Snapshot>& original) {
    if (!cut || !original) {
        if (!cut && !original) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "a snapshot on one side only";
    }
    if (*cut == *original) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "snapshot " << cut->MessageNum << " vs " << original->MessageNum;
    if (cut->Player != original->Player) failure << ": player state differs";
    if (cut->Entities.size() != original->Entities.size()) {
        failure << ": " << cut->Entities.size() << " vs " << original->Entities.size()
                << " entities";
    } else {
        for (size_t i = 0; i < cut->Entities.size(); ++i) {
            for (size_t f = 0; f < cut->Entities[i].Fields.size(); ++f) {
                if (cut->Entities[i].Fields[f] != original->Entities[i].Fields[f]) {
                    failure << ": entity " << cut->Entities[i].Number << " field "
                            << quake3::EntityFields()[f].Name;
                }
            }
        }
    }
    return failure;
}

class Quake3Recordings : public ::testing::TestWithParam<Recording> {
protected:
    void SetUp() override {
        // Each test loads its recording afresh. An empty result stops the test, with a hint about
        // where the fixtures come from.
        demo_ = GetParam().Load();
        ASSERT_FALSE(demo_.isEmpty()) << "cannot read " << GetParam().Name.toStdString()
                                      << " (fixtures in VEK_DEMOS; OpenArena from install-deps)";
        records_ = SplitRecords(demo_);
    }

    QByteArray demo_;
    std::vector<FileRecord> records_;
};

TEST_P(Quake3Recordings, EveryMessageReads) {
    Quake3Tracker tracker;
    tracker.Feed(demo_);
    ASSERT_TRUE(tracker.Readable()) << tracker.Problem().toStdString();
    EXPECT_TRUE(tracker.Ended());
    // Every record that SplitRecords finds must be read, and the whole-record end must reach the
    // end of the file.
    EXPECT_EQ(tracker.RecordsRead(), static_cast<int64_t>(records_.size()));
    EXPECT_EQ(tracker.WholeRecordsEnd(), demo_.size());
    EXPECT_EQ(tracker.Protocol(), GetParam().Protocol);
    if (!GetParam().MapName.isEmpty()) {
        EXPECT_EQ(quake3::InfoValue(tracker.Configstring(quake3::kCsServerInfo), "mapname"),
                  GetParam().MapName);
    }
    ASSERT_NE(tracker.NewestSnapshot(), nullptr);
    EXPECT_FALSE(tracker.NewestSnapshot()->Entities.empty());
    EXPECT_EQ(tracker.NewestSnapshot()->ServerTime, tracker.LatestTime());
    ASSERT_TRUE(tracker.FirstShownTime().has_value());
    EXPECT_LT(*tracker.FirstShownTime(), *tracker.LatestTime());
    // The entry is the last boundary before the end marker.
    EXPECT_EQ(tracker.EntryOffset(), records_.back().Offset + records_.back().Size);
}

// Cuts the recording at every nth boundary: head + the rest of the file
// read by a fresh tracker gives, message for message, the original's
// snapshots and configstrings; the head's base copies are the original's
// snapshots but for the not-active flag.
TEST_P(Quake3Recordings, EntriesAllAlongGiveTheOriginalState) {
    // The step spreads cuts over about 24 boundaries across the file. For files with fewer than 24
    // records it falls back to 1, so every boundary is cut.
    const size_t step = std::max<size_t>(1, records_.size() / 24);
    std::vector<std::shared_ptr<const Snapshot>> newest;
    std::vector<QList<QByteArray>> strings;
    struct Cut {
        size_t First;  // the index of M's first record
        QByteArray Head;
        quake3::Session State;
    };
    std::vector<Cut> cuts;
    Quake3Tracker original;
    for (size_t i = 0; i < records_.size(); ++i) {
        original.Feed(RecordBytes(demo_, records_[i]));
        ASSERT_TRUE(original.Readable()) << original.Problem().toStdString();
        newest.push_back(original.NewestSnapshot());
        strings.push_back(original.State().Strings().All());
        // A cut is taken after every step-th record and after the last one, but only where another
        // record follows to feed afterwards. The newest snapshot and configstrings after each
        // record are saved to check the rerun against.
        if ((i % step == 0 || i + 1 == records_.size()) && i + 1 < records_.size()) {
            ASSERT_EQ(original.EntryOffset(), records_[i + 1].Offset)
                << "no entry after record " << i;
            cuts.push_back({i + 1, original.EntryHead(), original.State()});
        }
    }
    // At least 10 cuts are required, so that a short recording cannot pass on a handful of
    // boundaries.
    ASSERT_GE(cuts.size(), 10u);

    for (const Cut& cut : cuts) {
        SCOPED_TRACE("cut before record " + std::to_string(cut.First));
        Quake3Tracker entered;
        entered.Feed(cut.Head);
        ASSERT_TRUE(entered.Readable()) << entered.Problem().toStdString();
        const quake3::Session& head = entered.State();
        EXPECT_EQ(head.Strings().All(), cut.State.Strings().All());
        EXPECT_EQ(head.ServerCommandSequence(), cut.State.ServerCommandSequence());
        EXPECT_EQ(head.ClientNum(), cut.State.ClientNum());
        EXPECT_EQ(head.ChecksumFeed(), cut.State.ChecksumFeed());
        EXPECT_EQ(head.EntityBaselines().States, cut.State.EntityBaselines().States);
        int copies = 0;
        // Only the kMaxDeltaDistance messages before the first record after the cut can serve as
        // delta bases. The head must keep a copy for exactly the messages the original kept.
        const int32_t next = records_[cut.First].Sequence;
        for (int32_t n = next - quake3::kMaxDeltaDistance; n < next; ++n) {
            const auto copy = head.Kept(n);
            const auto kept = cut.State.Kept(n);
            ASSERT_EQ(copy != nullptr, kept != nullptr) << "message " << n;
            if (copy) {
                EXPECT_TRUE(SameBaseCopy(*copy, *kept));
                ++copies;
            }
        }
        // No snapshot of the head is one the game would show.
        EXPECT_FALSE(entered.FirstShownTime().has_value());

        for (size_t j = cut.First; j < records_.size(); ++j) {
            entered.Feed(RecordBytes(demo_, records_[j]));
            ASSERT_TRUE(entered.Readable()) << entered.Problem().toStdString();
            // While the newest snapshot still comes from before the cut, it is the head's base
            // copy and is compared as one. Later snapshots must match exactly.
            const bool fromHead = entered.NewestSnapshot() && newest[j] &&
                                  entered.NewestSnapshot()->MessageNum < next;
            if (fromHead) {
                ASSERT_TRUE(SameBaseCopy(*entered.NewestSnapshot(), *newest[j])) << "record " << j;
            } else {
                ASSERT_TRUE(SameSnapshot(entered.NewestSnapshot(), newest[j])) << "record " << j;
            }
            ASSERT_EQ(entered.State().Strings().All(), strings[j]) << "record " << j;
        }
        entered.Feed(testing::EndMarker());
        EXPECT_TRUE(entered.Ended());
        EXPECT_EQ(entered.LatestTime(), original.LatestTime());
    }
}

// The same entries, heads and times at every checkpoint, whether the file
// arrives whole, a byte at a time or in random pieces.
TEST_P(Quake3Recordings, ChunkingDoesNotMatter) {
    // The fixed seed gives the same checkpoints and piece sizes on every run. The end of the file
    // is always a checkpoint, and sorting lets each tracker pick up where it stopped.
    std::mt19937 random(7);
    std::vector<qsizetype> checkpoints;
    for (int i = 0; i < 8; ++i) checkpoints.push_back(random() % demo_.size());
    checkpoints.push_back(demo_.size());
    std::sort(checkpoints.begin(), checkpoints.end());

    Quake3Tracker byByte;
    Quake3Tracker byPieces;
    qsizetype fed = 0;
    for (const qsizetype checkpoint : checkpoints) {
        for (; fed < checkpoint; ++fed) byByte.Feed(QByteArrayView(demo_).sliced(fed, 1));
        // The pieces are 1 to 7000 bytes long and never cross the checkpoint, so all three
        // trackers compare at the same byte count.
        qsizetype at = byPieces.BytesFed();
        while (at < checkpoint) {
            const qsizetype piece = std::min<qsizetype>(1 + random() % 7000, checkpoint - at);
            byPieces.Feed(QByteArrayView(demo_).sliced(at, piece));
            at += piece;
        }
        // A fresh tracker fed everything up to the checkpoint in one call is the reference.
        Quake3Tracker whole;
        whole.Feed(demo_.left(checkpoint));
        for (const Quake3Tracker* chunked : {&byByte, &byPieces}) {
            SCOPED_TRACE("at byte " + std::to_string(checkpoint));
            ASSERT_TRUE(chunked->Readable());
            EXPECT_EQ(chunked->BytesFed(), whole.BytesFed());
            EXPECT_EQ(chunked->WholeRecordsEnd(), whole.WholeRecordsEnd());
            EXPECT_EQ(chunked->RecordsRead(), whole.RecordsRead());
            EXPECT_EQ(chunked->EntryOffset(), whole.EntryOffset());
            EXPECT_EQ(chunked->EntryHead(), whole.EntryHead());
            EXPECT_EQ(chunked->Entry(), whole.Entry());
            EXPECT_EQ(chunked->Pending(), whole.Pending());
            EXPECT_EQ(chunked->FirstShownTime(), whole.FirstShownTime());
            EXPECT_EQ(chunked->LatestTime(), whole.LatestTime());
        }
    }
}

// Test names must be identifiers, so '.' and '-' are replaced. For example, "demo088-test1.dm_71"
// becomes "demo088_test1_dm_71".
INSTANTIATE_TEST_SUITE_P(Files, Quake3Recordings, ::testing::ValuesIn(Recordings()),
                         [](const ::testing::TestParamInfo<Recording>& info) {
                             QString name = info.param.Name;
                             return name.replace('.', '_').replace('-', '_').toStdString();
                         });

// The head of a mid-match boundary of demo088, record by record.
TEST(Quake3Head, GameStateThenTheLast28SnapshotsNotActive) {
    const QByteArray demo = testing::ReadDemo088();
    ASSERT_FALSE(demo.isEmpty());
    const auto records = SplitRecords(demo);
    const size_t middle = records.size() / 2;
    Quake3Tracker tracker;
    tracker.Feed(demo.left(records[middle].Offset));
    ASSERT_EQ(tracker.EntryOffset(), records[middle].Offset);
    const QByteArray head = tracker.EntryHead();
    // The head must split into whole records that end exactly at its last byte, with no trailing
    // marker.
    const auto headRecords = SplitRecords(head);
    ASSERT_EQ(headRecords.back().Offset + headRecords.back().Size, head.size());

    // demo088 has a snapshot in every message: all 28 before M's first.
    const int32_t next = records[middle].Sequence;
    ASSERT_EQ(headRecords.size(), 1u + quake3::kMaxDeltaDistance);
    // The game state is numbered one below the first snapshot record that follows it.
    EXPECT_EQ(headRecords[0].Sequence, headRecords[1].Sequence - 1);
    quake3::Session reader;
    for (size_t i = 0; i < headRecords.size(); ++i) {
        EXPECT_LE(headRecords[i].Size - quake3::kRecordHeaderSize, quake3::kMaxMessageLength);
        if (i > 0) {
            // With i starting at 1, snapshot records run from next - kMaxDeltaDistance up to next
            // - 1, with no gaps.
            EXPECT_EQ(headRecords[i].Sequence, next - quake3::kMaxDeltaDistance + int(i) - 1);
        }
        // A bare Session reads each message on its own. Each message must yield exactly one event:
        // the game state first, then snapshots that are not shown, are written without delta, and
        // carry the not-active flag.
        const auto events = reader.ReadMessage(
            headRecords[i].Sequence,
            QByteArrayView(head).sliced(headRecords[i].Offset + quake3::kRecordHeaderSize,
                                        headRecords[i].Size - quake3::kRecordHeaderSize));
        ASSERT_EQ(events.size(), 1u);
        if (i == 0) {
            EXPECT_EQ(events[0].What, quake3::MessageEvent::Kind::GameState);
        } else {
            EXPECT_EQ(events[0].What, quake3::MessageEvent::Kind::Snapshot);
            EXPECT_FALSE(events[0].Shown);
            ASSERT_NE(reader.Newest(), nullptr);
            EXPECT_EQ(reader.Newest()->DeltaNum, -1);  // written without delta
            EXPECT_NE(reader.Newest()->SnapFlags & quake3::kSnapFlagNotActive, 0);
        }
    }
    // The file's start is an entry with an empty head.
    Quake3Tracker fresh;
    // A tracker that has been fed nothing already reports an entry, with an empty head.
    EXPECT_TRUE(fresh.HasEntry());
    EXPECT_TRUE(fresh.EntryHead().isEmpty());
}

TEST(Quake3Head, ReadAccessThroughTheBaseClass) {
    const auto quake3 = DemoTracker::ForGame('3');
    const auto quake2 = DemoTracker::ForGame('2');
    // Of returns null when the tracker is not a Quake III one, as with the Quake II tracker here.
    ASSERT_NE(Quake3Tracker::Of(*quake3), nullptr);
    EXPECT_EQ(Quake3Tracker::Of(*quake2), nullptr);
    quake3->Feed(testing::ReadFixture("team_chat.dm_68"));
    const Quake3Tracker* view = Quake3Tracker::Of(*quake3);
    EXPECT_EQ(quake3::InfoValue(view->Configstring(quake3::kCsServerInfo), "mapname"), "Q3DM7");
    EXPECT_EQ(view->ClientNum(), 0);
    ASSERT_NE(view->NewestSnapshot(), nullptr);
    // The player state's clientNum field must agree with the client number the tracker reports.
    EXPECT_EQ(view->NewestSnapshot()
                  ->Player.Fields[static_cast<size_t>(quake3::PlayerFieldIndex("clientNum"))],
              view->ClientNum());
}

// Millions of the smallest records a game reads: the tracker reads every
// one, and holds nothing per record (its entry is the newest boundary, with
// no record bytes behind it).
TEST(Quake3RecordBomb, EveryTinyRecordIsReadAndNoneIsHeld) {
    int32_t sequence = 1;
    const QByteArray start = vek_test::RecordBombStart();
    const QByteArray bomb = vek_test::RecordBombPiece(6 * 1000 * 1000, sequence);
    // The record count is the bomb's byte size divided by the size of one tiny record, its header
    // plus its message.
    const int64_t records =
        bomb.size() / (quake3::kRecordHeaderSize + vek_test::TinyQuake3Message().size());
    Quake3Tracker tracker;
    tracker.Feed(start);
    // In frames of about 60 kB, as a relay's pieces come.
    for (qsizetype at = 0; at < bomb.size(); at += 60000) {
        tracker.Feed(QByteArrayView(bomb).sliced(at, std::min<qsizetype>(60000, bomb.size() - at)));
    }
    ASSERT_TRUE(tracker.Readable()) << tracker.Problem().toStdString();
    // Start contributes one record and the bomb contributes the rest. The entry sits at the very
    // end, so no record bytes are held behind it.
    EXPECT_EQ(tracker.RecordsRead(), 1 + records);
    EXPECT_EQ(tracker.WholeRecordsEnd(), start.size() + bomb.size());
    EXPECT_EQ(tracker.EntryOffset(), tracker.WholeRecordsEnd());
    // The head (a game state) and no record after it.
    EXPECT_EQ(tracker.Entry(), tracker.EntryHead());
    // Under 200 bytes of entry shows that nothing grows with the number of records read.
    EXPECT_LT(tracker.Entry().size(), 200);
    EXPECT_TRUE(tracker.Pending().isEmpty());
}

}  // namespace
}  // namespace vek::demo
