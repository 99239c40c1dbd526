// The Quake III tracker on streams built for one rule each: data it cannot
// read, big configstrings, a new game state, values the head must carry
// exactly, and the ends of a stream.
#include <gtest/gtest.h>

#include <bit>
#include <random>

#include "demo/little_endian.h"
#include "demo/quake3_tracker.h"
#include "demo_files.h"

namespace vek::demo {
namespace {

using quake3::EntityState;
using quake3::Snapshot;
using testing::EndMarker;
using testing::MessageBuilder;
using testing::ServerInfoStrings;

// This default server info names protocol 71, so records built from it are readable. Cases that
// need an unknown or missing protocol pass their own text.
const QByteArray kServerInfo = "\\mapname\\oa_dm1\\protocol\\71\\g_gametype\\0";

QByteArray Record(int32_t sequence, const QByteArray& message) {
    return quake3::DemoRecord(sequence, message);
}

// The configstrings are built from serverInfo. The other game-state values given to MessageBuilder
// stay fixed for every call.
QByteArray GameStateRecord(int32_t sequence, const QByteArray& serverInfo = kServerInfo,
                           int32_t commandSequence = 0,
                           const std::vector<EntityState>& baselines = {}) {
    return Record(sequence, MessageBuilder()
                                .GameState(commandSequence, ServerInfoStrings(serverInfo),
                                           baselines, 3, 12345)
                                .Finish());
}

// Entities are numbered from 10 upward in ascending order. Field 1 holds the float bits of
// serverTime + i. For example, MakeSnapshot(1000, 2) gives entities 10 and 11 with 1000.0f and
// 1001.0f, and a command time of 990. Every snapshot built for a different time therefore differs
// in its entities.
Snapshot MakeSnapshot(int32_t serverTime, int entities, int flags = 0) {
    Snapshot snapshot;
    snapshot.ServerTime = serverTime;
    snapshot.SnapFlags = flags;
    snapshot.AreaMask = QByteArray("\x01\x00\xff", 3);
    snapshot.Player.Fields[0] = serverTime - 10;  // commandTime
    snapshot.Player.Stats[0] = 100;
    for (int i = 0; i < entities; ++i) {
        EntityState entity;
        entity.Number = 10 + i;
        entity.Fields[1] = std::bit_cast<int32_t>(static_cast<float>(serverTime + i));
        snapshot.Entities.push_back(entity);
    }
    return snapshot;
}

// With deltaBack 0 and no base, the snapshot is written whole. Otherwise it is written as a delta
// from base, which is named as deltaBack messages earlier.
QByteArray SnapshotRecord(int32_t sequence, const Snapshot& snapshot, int deltaBack = 0,
                          const Snapshot* base = nullptr) {
    return Record(sequence, MessageBuilder().Snapshot(snapshot, deltaBack, base).Finish());
}

// A small stream: game state, then snapshots 1000 ms, 1050 ms, ... each
// delta'd from the one before.
QByteArray SmallStream(int snapshots) {
    // The game state is numbered 99 and the snapshots 100, 101 and so on, so each delta of 1
    // points at the message just before it. The entity count alternates between 3 and 4.
    // SmallStream(6) therefore gives 7 records.
    QByteArray demo = GameStateRecord(99);
    Snapshot previous;
    for (int i = 0; i < snapshots; ++i) {
        Snapshot snapshot = MakeSnapshot(1000 + 50 * i, 3 + i % 2);
        demo += i == 0 ? SnapshotRecord(100, snapshot)
                       : SnapshotRecord(100 + i, snapshot, 1, &previous);
        previous = snapshot;
    }
    return demo;
}

struct Unreadable {
    const char* What;
    QByteArray Bytes;
    // This is matched as a substring of the tracker's Problem text, not compared whole.
    QByteArray Problem;  // a piece of Problem()
};

// Some cases come from fixture files. Others corrupt a copy of team_chat.dm_68 at known records,
// and the rest are built from scratch with MessageBuilder.
std::vector<Unreadable> UnreadableStreams() {
    const QByteArray teamChat = testing::ReadFixture("team_chat.dm_68");
    const auto records = testing::SplitRecords(teamChat);
    std::vector<Unreadable> cases;
    cases.push_back({"an old Quake III 1.1x demo", testing::ReadFixture("duel.dm3"),
                     "not a Quake III demo of protocol 66 to 71"});
    // A fixed seed keeps the garbage bytes the same on every run.
    std::mt19937 random(1);
    QByteArray garbage(50000, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    cases.push_back({"random bytes", garbage, "not a Quake III demo of protocol 66 to 71"});
    cases.push_back({"text", QByteArray("This is not a demo, just a line of text.\n").repeated(20),
                     "not a Quake III demo of protocol 66 to 71"});

    // A record cut short: its length and bytes lose their last 10 bytes.
    const auto& tenth = records[10];
    // Ten bytes are removed from the end of record 10. The header's length field, the 32-bit value
    // at offset 4, is then rewritten to match. The header stays consistent, but the message inside
    // it can no longer be read. The expected problem names the record's byte offset.
    QByteArray shortened = teamChat.left(tenth.Offset) +
                           teamChat.mid(tenth.Offset, tenth.Size - 10) +
                           teamChat.mid(tenth.Offset + tenth.Size);
    WriteLittle32(shortened.data() + tenth.Offset + 4,
                  static_cast<int32_t>(tenth.Size - 10 - quake3::kRecordHeaderSize));
    cases.push_back(
        {"a record cut short", shortened, " at byte " + QByteArray::number(tenth.Offset) + ")"});
    // The middle of the file lost 100 bytes.
    QByteArray gap = teamChat;
    // The 100 bytes are removed 20 bytes into record 200. That record's stated length now runs
    // into the next record, so the following header is read from the wrong place and its length is
    // rejected.
    gap.remove(records[200].Offset + 20, 100);
    // Its record swallows the next one's start: the headers fall out of step.
    cases.push_back({"a file with bytes missing", gap, "record length"});

    QByteArray absurd = teamChat;
    // 0x40000000 is 1073741824. This is far beyond the 16384 bytes a message may hold, so the
    // length is rejected before any read is tried.
    WriteLittle32(absurd.data() + records[10].Offset + 4, 0x40000000);
    cases.push_back({"an absurd record length", absurd, "record length 1073741824 exceeds 16384"});
    QByteArray negative = teamChat;
    WriteLittle32(negative.data() + records[10].Offset + 4, -7);
    cases.push_back({"a negative record length", negative, "negative record length -7"});

    // Protocol 43 is outside the 66 to 71 range the tracker accepts.
    cases.push_back({"an unknown protocol", GameStateRecord(1, "\\protocol\\43\\mapname\\q3dm17"),
                     "unknown protocol 43"});
    cases.push_back({"a game state without protocol", GameStateRecord(1, "\\mapname\\q3dm17"),
                     "the server info names no protocol"});
    // After a valid game state, this "cs 0" replaces the server info with one that lacks a
    // protocol key, and that is treated as unreadable.
    cases.push_back(
        {"a server info that loses its protocol",
         GameStateRecord(1) + Record(2, MessageBuilder().Command(1, "cs 0 \\mapname\\x").Finish()),
         "the server info names no protocol"});
    // The replacement server info names 68 where the game state said 71. A protocol change within
    // one game state is rejected.
    cases.push_back({"a server info that changes its protocol",
                     GameStateRecord(1) +
                         Record(2, MessageBuilder().Command(1, "cs 0 \\protocol\\68").Finish()),
                     "the server info changed its protocol"});
    // Op 3 is only accepted inside a game state, so in an ordinary message it counts as unknown.
    // The problem names message 2.
    cases.push_back({"a configstring op outside a game state",
                     GameStateRecord(1) + Record(2, MessageBuilder().Op(3).Finish()),
                     "unknown op 3 in a message (message 2"});
    cases.push_back({"an op past the known ones",
                     GameStateRecord(1) + Record(2, MessageBuilder().Op(11).Finish()),
                     "unknown op 11"});
    // Both a two-byte message and an empty one run out of bits before an op can be read in full.
    cases.push_back({"a message of two bytes",
                     GameStateRecord(1) + Record(2, QByteArray("\x12\x34", 2)),
                     "read past the end of a message"});
    cases.push_back({"an empty message", GameStateRecord(1) + Record(2, QByteArray()),
                     "read past the end of a message"});
    // This snapshot is written field by field rather than through MessageBuilder::Snapshot, so
    // that entity 11 can be sent before entity 10. The three zero bytes come between the server
    // time and the player state.
    QByteArray outOfOrder = GameStateRecord(1);
    {
        MessageBuilder message;
        Snapshot snapshot = MakeSnapshot(1000, 2);
        std::swap(snapshot.Entities[0], snapshot.Entities[1]);
        quake3::BitWriter& w = message.Writer();
        w.WriteByte(quake3::kOpSnapshot);
        w.WriteLong(1000);
        w.WriteByte(0);
        w.WriteByte(0);
        w.WriteByte(0);
        quake3::WriteDeltaPlayerState(w, {}, snapshot.Player);
        for (const EntityState& e : snapshot.Entities) quake3::WriteDeltaEntity(w, {}, e);
        // An entity number of kNoEntity ends the snapshot's entity list.
        w.WriteBits(quake3::kNoEntity, quake3::kEntityNumberBits);
        outOfOrder += Record(2, message.Finish());
    }
    cases.push_back({"snapshot entities out of order", outOfOrder, "entities out of order"});
    return cases;
}

// Every case must fail both when fed whole and when fed one byte at a time. Once failed, later
// bytes are still counted as fed and as whole records. Meanwhile no entry, head or pending bytes
// appear, and EntryHead throws.
TEST(Quake3Stream, UnreadableDataEndsReadingWithAClearProblem) {
    for (const Unreadable& c : UnreadableStreams()) {
        SCOPED_TRACE(c.What);
        ASSERT_FALSE(c.Bytes.isEmpty());
        for (const bool byteAtATime : {false, true}) {
            // ForGame('3') returns a DemoTracker that reads Quake III streams.
            const auto tracker = DemoTracker::ForGame('3');
            if (byteAtATime) {
                for (qsizetype i = 0; i < c.Bytes.size(); ++i) {
                    tracker->Feed(QByteArrayView(c.Bytes).sliced(i, 1));
                }
            } else {
                tracker->Feed(c.Bytes);
            }
            EXPECT_FALSE(tracker->Readable());
            EXPECT_TRUE(tracker->Problem().contains(QString::fromUtf8(c.Problem)))
                << tracker->Problem().toStdString();
            // Every byte counts as passed through, now and later.
            EXPECT_EQ(tracker->BytesFed(), c.Bytes.size());
            EXPECT_EQ(tracker->WholeRecordsEnd(), c.Bytes.size());
            // The four bytes of "more" must be counted too, so that byte totals keep matching the
            // stream after a failure.
            tracker->Feed("more");
            EXPECT_EQ(tracker->BytesFed(), c.Bytes.size() + 4);
            EXPECT_EQ(tracker->WholeRecordsEnd(), c.Bytes.size() + 4);
            EXPECT_FALSE(tracker->HasEntry());
            EXPECT_THROW(tracker->EntryHead(), DemoError);
            EXPECT_TRUE(tracker->Pending().isEmpty());
        }
    }
}

// Records 12 to 14 carry one bcs group. The boundaries after bcs0 and bcs1 fall inside the group,
// so they are not entry points. The entry offset stays at the end of record 11 until bcs2
// completes the group.
TEST(Quake3Stream, NoEntryInsideABigConfigstringGroup) {
    QList<QByteArray> records = {
        GameStateRecord(10),
        SnapshotRecord(11, MakeSnapshot(1000, 2)),
        Record(12, MessageBuilder().Command(1, "bcs0 5 \"abc\"").Finish()),
        Record(13, MessageBuilder().Command(2, "bcs1 5 \"def\"").Finish()),
        Record(14, MessageBuilder().Command(3, "bcs2 5 \"ghi\"").Finish()),
        SnapshotRecord(15, MakeSnapshot(1200, 2)),
    };
    // Whether the boundary after each record is an entry point.
    const bool entry[] = {true, true, false, false, true, true};
    // The expected entry offset is accumulated from the record sizes. Each boundary marked true in
    // entry moves it forward.
    Quake3Tracker tracker;
    int64_t end = 0;
    int64_t lastEntry = 0;
    for (qsizetype i = 0; i < records.size(); ++i) {
        tracker.Feed(records[i]);
        end += records[i].size();
        if (entry[i]) lastEntry = end;
        EXPECT_EQ(tracker.EntryOffset(), lastEntry) << "after record " << i;
    }
    EXPECT_EQ(tracker.Configstring(5), "abcdefghi");
    // A tracker fed only the head must rebuild the joined configstring. It must also take its
    // command sequence from the last command, number 3.
    Quake3Tracker entered;
    entered.Feed(tracker.EntryHead());
    EXPECT_EQ(entered.Configstring(5), "abcdefghi");
    EXPECT_EQ(entered.State().ServerCommandSequence(), 3);
}

TEST(Quake3Stream, ANewGameStateStartsAfresh) {
    Quake3Tracker tracker;
    tracker.Feed(GameStateRecord(10) + SnapshotRecord(11, MakeSnapshot(1000, 2)) +
                 Record(12, MessageBuilder().Command(1, "cs 7 \"old\"").Finish()) +
                 SnapshotRecord(13, MakeSnapshot(1050, 2)));
    EXPECT_EQ(tracker.FirstShownTime(), 1000);
    EXPECT_EQ(tracker.Configstring(7), "old");
    // The next map: its game state, a snapshot the game skips, then one shown.
    tracker.Feed(GameStateRecord(40, "\\mapname\\oa_dm2\\protocol\\71", 5));
    EXPECT_FALSE(tracker.FirstShownTime().has_value());
    EXPECT_EQ(tracker.LatestTime(), 1050);
    EXPECT_EQ(tracker.Configstring(7), "");
    EXPECT_EQ(tracker.NewestSnapshot(), nullptr);
    // The snapshot at 9000 carries the not-active flag, so it is not shown. The first shown time
    // becomes 9050, the first snapshot without that flag.
    tracker.Feed(SnapshotRecord(41, MakeSnapshot(9000, 1, quake3::kSnapFlagNotActive)) +
                 SnapshotRecord(42, MakeSnapshot(9050, 1)));
    EXPECT_EQ(tracker.FirstShownTime(), 9050);
    EXPECT_EQ(tracker.LatestTime(), 9050);
    // The head holds the new map only.
    Quake3Tracker entered;
    entered.Feed(tracker.EntryHead());
    EXPECT_EQ(quake3::InfoValue(entered.Configstring(quake3::kCsServerInfo), "mapname"), "oa_dm2");
    EXPECT_EQ(entered.State().ServerCommandSequence(), 5);
    // Message 13 belongs to the previous map and must not be kept in the head. Message 41 is kept
    // with its not-active flag unchanged.
    EXPECT_EQ(entered.State().Kept(13), nullptr);
    ASSERT_NE(entered.State().Kept(42), nullptr);
    EXPECT_EQ(entered.State().Kept(41)->SnapFlags, quake3::kSnapFlagNotActive);
}

TEST(Quake3Stream, HeadsCarryUnusualValuesExactly) {
    // A baseline sent as removed, one all zero and one full of floats the
    // game's own writer would change (-0.0, a NaN, a whole number out of the
    // 13-bit range); a message with a repeated sequence number; an entity
    // that leaves; an area mask of 32 bytes.
    std::vector<EntityState> baselines(3);
    baselines[0].Number = 5;
    baselines[1].Number = 6;
    baselines[2].Number = 7;
    // The float bits -0.0f, a NaN with payload 0x7fc00001, and 5000.0f must survive the round trip
    // exactly as stored.
    baselines[2].Fields[1] = std::bit_cast<int32_t>(-0.0f);
    baselines[2].Fields[2] = 0x7fc00001;
    baselines[2].Fields[3] = std::bit_cast<int32_t>(5000.0f);
    // The game state is written by hand, not through GameStateRecord. This lets it send entity 4
    // as removed and give baselines their exact bits. It holds op, command sequence 0,
    // configstring 0 with the server info, four baseline ops, and then Eof followed by two longs
    // of 0.
    MessageBuilder gameState;
    gameState.Writer().WriteByte(quake3::kOpGameState);
    gameState.Writer().WriteLong(0);
    gameState.Writer().WriteByte(quake3::kOpConfigstring);
    gameState.Writer().WriteShort(0);
    gameState.Writer().WriteString(kServerInfo, quake3::kBigInfoString);
    gameState.Writer().WriteByte(quake3::kOpBaseline);
    quake3::WriteRemovedEntity(gameState.Writer(), 4);
    for (const EntityState& baseline : baselines) {
        gameState.Writer().WriteByte(quake3::kOpBaseline);
        quake3::WriteDeltaEntity(gameState.Writer(), EntityState{}, baseline);
    }
    gameState.Writer().WriteByte(quake3::kOpEof);
    gameState.Writer().WriteLong(0);
    gameState.Writer().WriteLong(0);

    // The first snapshot adds several unusual values: a 32-byte area mask, a -0.0 player field, a
    // large negative powerup, and entity 7 in front carrying baselines[2]'s values plus 0.25f in
    // field 4. Entity 7 is written against its baseline.
    Snapshot first = MakeSnapshot(1000, 2);
    first.AreaMask = QByteArray(32, '\x5a');
    first.Player.Fields[1] = std::bit_cast<int32_t>(-0.0f);
    first.Player.Powerups[3] = -123456789;
    first.Entities.insert(first.Entities.begin(), baselines[2]);
    first.Entities.front().Fields[4] = std::bit_cast<int32_t>(0.25f);
    // The second snapshot drops entity 10, the one at index 1, so an entity leaves. It also sets a
    // player field to the bits of infinity.
    Snapshot second = first;
    second.ServerTime = 1050;
    second.Entities.erase(second.Entities.begin() + 1);
    second.Player.Fields[2] = 0x7f800000;  // infinity

    // Message number 50 is used twice, once for the snapshot and once for a command. The snapshot
    // in message 51 deltas one back, from 50.
    QByteArray demo =
        Record(49, gameState.Finish()) +
        Record(50, MessageBuilder().Snapshot(first, 0, nullptr, baselines).Finish()) +
        Record(50, MessageBuilder().Command(1, "print \"a repeated number\"").Finish()) +
        Record(51, MessageBuilder().Snapshot(second, 1, &first, baselines).Finish());
    Quake3Tracker tracker;
    tracker.Feed(demo);
    ASSERT_TRUE(tracker.Readable()) << tracker.Problem().toStdString();
    ASSERT_NE(tracker.NewestSnapshot(), nullptr);
    // The tracker fills in the message number and the delta source. They are set here so the whole
    // snapshot can be compared field for field.
    second.MessageNum = 51;
    second.DeltaNum = 50;
    EXPECT_EQ(*tracker.NewestSnapshot(), second);
    // The baseline sent as removed is stored with the kNoEntity number.
    EXPECT_EQ(tracker.State().EntityBaselines().States[4].Number, quake3::kNoEntity);

    Quake3Tracker entered;
    entered.Feed(tracker.EntryHead());
    ASSERT_TRUE(entered.Readable()) << entered.Problem().toStdString();
    // Both the baseline states and the record of which baselines were sent must match after the
    // head is read back.
    EXPECT_EQ(entered.State().EntityBaselines().States, tracker.State().EntityBaselines().States);
    EXPECT_EQ(entered.State().EntityBaselines().Sent, tracker.State().EntityBaselines().Sent);
    for (const int32_t n : {50, 51}) {
        Snapshot copy = *entered.State().Kept(n);
        const Snapshot& original = *tracker.State().Kept(n);
        // Each kept snapshot in the head must equal the original except for two things: the added
        // not-active flag and its DeltaNum. Both are reset before comparing.
        EXPECT_EQ(copy.SnapFlags, original.SnapFlags | quake3::kSnapFlagNotActive);
        copy.SnapFlags = original.SnapFlags;
        copy.DeltaNum = original.DeltaNum;
        EXPECT_EQ(copy, original) << n;
    }
}

// Message 12 deltas from 11, which is absent, so it is read and not kept. Message 13 deltas 3 back
// from 10, which is present, so it becomes the newest snapshot.
TEST(Quake3Stream, ASnapshotWhoseBaseIsGoneIsReadAndDropped) {
    const Snapshot base = MakeSnapshot(1000, 2);
    Quake3Tracker tracker;
    // Message 12 deltas from 11, which never came.
    tracker.Feed(GameStateRecord(9) + SnapshotRecord(10, base) +
                 SnapshotRecord(12, MakeSnapshot(1100, 2), 1, &base) +
                 SnapshotRecord(13, MakeSnapshot(1150, 2), 3, &base));
    ASSERT_TRUE(tracker.Readable()) << tracker.Problem().toStdString();
    EXPECT_EQ(tracker.State().Kept(12), nullptr);
    ASSERT_NE(tracker.NewestSnapshot(), nullptr);
    EXPECT_EQ(tracker.NewestSnapshot()->MessageNum, 13);
    EXPECT_EQ(tracker.LatestTime(), 1150);
}

TEST(Quake3Stream, TheEndsOfAStream) {
    const QByteArray demo = SmallStream(6);
    const auto records = testing::SplitRecords(demo);
    // Cut inside a record: the tracker waits for the rest; the entry is the
    // boundary before it and the cut bytes are pending.
    const qsizetype cut = records[4].Offset + 5;
    Quake3Tracker waiting;
    waiting.Feed(demo.left(cut));
    EXPECT_TRUE(waiting.Readable());
    EXPECT_EQ(waiting.WholeRecordsEnd(), records[4].Offset);
    EXPECT_EQ(waiting.EntryOffset(), records[4].Offset);
    EXPECT_EQ(waiting.Pending(), demo.mid(records[4].Offset, 5));
    // The entry offset is the boundary before the cut. No whole record follows it, so Entry holds
    // nothing beyond the head.
    EXPECT_EQ(waiting.Entry(), waiting.EntryHead());
    waiting.Feed(demo.mid(cut));
    // Seven records in all: the game state plus six snapshots.
    EXPECT_EQ(waiting.RecordsRead(), 7);
    EXPECT_TRUE(waiting.Pending().isEmpty());

    // After the end marker the entry ends with the marker, whatever follows
    // it and however the bytes come.
    const QByteArray ended = demo + EndMarker();
    Quake3Tracker whole;
    whole.Feed(ended + "trailing bytes");
    Quake3Tracker pieces;
    // The stream is split 3 bytes before the end of the marker, so the marker itself arrives in
    // two pieces.
    pieces.Feed(ended.left(ended.size() - 3));
    pieces.Feed(ended.right(3) + "trailing");
    pieces.Feed(" bytes");
    for (Quake3Tracker* tracker : {&whole, &pieces}) {
        EXPECT_TRUE(tracker->Ended());
        EXPECT_EQ(tracker->BytesFed(), ended.size() + 14);
        EXPECT_EQ(tracker->WholeRecordsEnd(), ended.size() + 14);
        EXPECT_EQ(tracker->Entry(), tracker->EntryHead() + EndMarker());
        EXPECT_TRUE(tracker->Pending().isEmpty());
    }
}

}  // namespace
}  // namespace vek::demo
