// The Quake II tracker on whole recordings, in any chunking, and on data it
// must refuse.
#include <gtest/gtest.h>

#include <random>

#include "demo/quake2_commands.h"
#include "demo/quake2_tracker.h"
#include "q2_test_support.h"

namespace vek::demo::quake2::test {
namespace {

// Each fixture is fed whole in one call. The expected latest time is the last frame number times
// 100, so test.dm2's frame 23 gives 2300. The first shown time is 100 for both recordings.
TEST(Quake2Tracker, ReadsTheRecordings) {
    // One row for each fixture: the values a tracker must report after reading the whole file.
    struct Expected {
        const char* file;
        int64_t records;
        int32_t serverCount;
        QByteArray gameDir;
        int16_t playerNum;
        QByteArray levelName;
        int32_t lastFrame;
    };
    const Expected cases[] = {
        {"test.dm2", 29, 0x66a48542, "", 0, "The Edge", 23},
        {"testduel.dm2", 3204, 0x40364d3d, "opentdm", 2, "The Chastity Belt Duel  -  by JaLisK0",
         3199},
    };
    for (const Expected& want : cases) {
        SCOPED_TRACE(want.file);
        const QByteArray file = LoadDemo(want.file);
        Quake2Tracker tracker;
        tracker.Feed(file);
        // ASSERT rather than EXPECT, so a refused file stops here and prints its problem instead
        // of failing every check below.
        ASSERT_TRUE(tracker.Readable()) << tracker.Problem().toStdString();
        EXPECT_TRUE(tracker.Ended());
        EXPECT_EQ(tracker.RecordsRead(), want.records);
        // Whole records reach the file's last byte, so nothing of the file is left pending.
        EXPECT_EQ(tracker.WholeRecordsEnd(), file.size());
        const DemoState& state = tracker.State();
        EXPECT_EQ(state.ServerData.Protocol, 34);
        EXPECT_EQ(state.ServerData.ServerCount, want.serverCount);
        EXPECT_EQ(state.ServerData.AttractLoop, 1);
        EXPECT_EQ(state.ServerData.GameDir, want.gameDir);
        EXPECT_EQ(state.ServerData.PlayerNum, want.playerNum);
        EXPECT_EQ(state.ServerData.LevelName, want.levelName);
        // LatestFrame is a pointer and is null until a frame has been read, so it is checked
        // before it is used.
        ASSERT_NE(state.LatestFrame, nullptr);
        EXPECT_EQ(state.LatestFrame->ServerFrame, want.lastFrame);
        EXPECT_TRUE(state.LatestFrame->Valid);
        EXPECT_EQ(tracker.FirstShownTime(), 100);
        EXPECT_EQ(tracker.LatestTime(), want.lastFrame * 100);
        // The end marker follows the newest entry point.
        EXPECT_EQ(tracker.EntryOffset(), file.size() - 4);
        // The entry is a head followed by the file from EntryOffset on, so it ends with the file's
        // own end marker.
        EXPECT_TRUE(tracker.Entry().endsWith(EndMarker()));
    }
}

// Configstring(list, n) gives the whole string that starts at slot n, read on through the slots
// after it. The slots themselves stay 64 bytes each.
TEST(Quake2Tracker, ConfigStringsRunOnThroughTheirSlots) {
    // The duel's status bar is sent again near its end as one string of 843
    // bytes from slot 5: it fills slots 5 to 17 and part of 18.
    const QByteArray file = LoadDemo("testduel.dm2");
    Quake2Tracker tracker;
    tracker.Feed(file);
    const DemoState& state = tracker.State();
    // 843 bytes come back from slot 5, though the slot alone holds 64.
    const QByteArray statusBar = Configstring(state.Configstrings, 5);
    EXPECT_EQ(statusBar.size(), 843);
    EXPECT_TRUE(statusBar.startsWith("yb -24 xv 0 hnum xv 50 pic 0 if 2 xv 100"));
    // Every slot the string fills completely holds exactly 64 bytes.
    EXPECT_EQ(state.Configstrings[5].size(), 64);
    EXPECT_EQ(state.Configstrings[17].size(), 64);
    // Thirteen full slots (5 to 17) take 13 * 64 = 832 bytes, which leaves 843 - 832 = 11 bytes
    // for slot 18.
    EXPECT_EQ(state.Configstrings[18].size(), 843 - 13 * 64);
    // Reading from slot 6 gives the same run without slot 5's first 64 bytes.
    EXPECT_EQ(Configstring(state.Configstrings, 6), statusBar.mid(64));
    EXPECT_EQ(Configstring(state.Configstrings, 0), "The Chastity Belt Duel  -  by JaLisK0");
    EXPECT_EQ(Configstring(state.Configstrings, 1826), "claire (Away)");
}

// While only opening records have been fed, the entry is the file so far, with an empty head and
// offset 0. Once a frame has come, the entry moves to the end of each record as it is fed, and a
// head is built.
TEST(Quake2Tracker, EntryPointsStartWhenTheOpeningIsCompleteAndAFrameCame) {
    // test.dm2: the opening in records 0-5 ("precache" in record 5), the
    // first frame in record 6.
    const QByteArray file = LoadDemo("test.dm2");
    // SplitRecords gives each record's offset, end and message, so each Feed call below ends
    // exactly on a record boundary.
    const std::vector<FileRecord> records = SplitRecords(file);
    ASSERT_EQ(records.size(), 29u);
    Quake2Tracker tracker;
    for (size_t i = 0; i < records.size(); ++i) {
        tracker.Feed(
            QByteArrayView(file).sliced(records[i].offset, records[i].end - records[i].offset));
        ASSERT_TRUE(tracker.HasEntry());
        if (i < 6) {
            EXPECT_EQ(tracker.EntryOffset(), 0) << "record " << i;
            EXPECT_EQ(tracker.EntryHead(), QByteArray());
            // Before the first frame, the entry is every byte fed so far.
            EXPECT_EQ(tracker.Entry(), file.left(records[i].end));
        } else {
            // From record 6 on, the entry starts right after the record just fed, and the head
            // carries the state read up to that point.
            EXPECT_EQ(tracker.EntryOffset(), records[i].end) << "record " << i;
            EXPECT_FALSE(tracker.EntryHead().isEmpty());
        }
    }
}

// A second opening resets what can be shown. The entry point stays where it was until the new
// game's first frame arrives, and it then jumps to the end of all bytes fed.
TEST(Quake2Tracker, ANewGameStateWaitsForItsOpeningAndFirstFrame) {
    // test.dm2 whole, then its opening again as a map change would bring it,
    // then its frames again.
    const QByteArray file = LoadDemo("test.dm2");
    const std::vector<FileRecord> records = SplitRecords(file);
    Quake2Tracker tracker;
    // Feeding stops at the last record's end, which is four bytes before the file's end, where the
    // end marker starts. The tracker therefore has not ended and still takes records.
    tracker.Feed(file.left(records.back().end));
    const int64_t entryBefore = tracker.EntryOffset();
    EXPECT_EQ(tracker.FirstShownTime(), 100);
    // A running count of bytes fed, so the entry offset expected after the new first frame can be
    // predicted.
    qsizetype fed = records.back().end;
    for (size_t i = 0; i < 6; ++i) {
        // The message is framed as a record again. Its length is counted from the original record,
        // so Record must produce a record of the same size.
        tracker.Feed(Record(records[i].message));
        fed += records[i].end - records[i].offset;
        EXPECT_EQ(tracker.EntryOffset(), entryBefore) << "opening record " << i;
    }
    EXPECT_EQ(tracker.FirstShownTime(), std::nullopt) << "a new game state shows nothing yet";
    // Record 6 is the first frame after the new opening, which allows an entry again.
    tracker.Feed(Record(records[6].message));
    fed += records[6].end - records[6].offset;
    EXPECT_EQ(tracker.EntryOffset(), fed);
    EXPECT_EQ(tracker.FirstShownTime(), 100);

    // The entry now starts in the new game: read back, it gives its state.
    Quake2Tracker copy;
    copy.Feed(tracker.Entry());
    ASSERT_TRUE(copy.Readable()) << copy.Problem().toStdString();
    EXPECT_EQ(StateDifference(copy.State(), tracker.State()).toStdString(), "");
}

// Everything a tracker reports from outside, taken at one moment so that two trackers can be
// compared.
struct Snapshot {
    bool readable = false;
    int64_t bytesFed = 0;
    int64_t wholeRecordsEnd = 0;
    int64_t recordsRead = 0;
    bool hasEntry = false;
    int64_t entryOffset = 0;
    QByteArray entry;
    QByteArray pending;
    std::optional<int32_t> firstShown;
    std::optional<int32_t> latest;
    bool ended = false;

    bool operator==(const Snapshot&) const = default;
};

// Entry is read only when HasEntry is true, because Entry throws a DemoError on a tracker that has
// no entry.
Snapshot Take(const DemoTracker& tracker) {
    Snapshot s;
    s.readable = tracker.Readable();
    s.bytesFed = tracker.BytesFed();
    s.wholeRecordsEnd = tracker.WholeRecordsEnd();
    s.recordsRead = tracker.RecordsRead();
    s.hasEntry = tracker.HasEntry();
    s.entryOffset = tracker.EntryOffset();
    if (s.hasEntry) s.entry = tracker.Entry();
    s.pending = tracker.Pending();
    s.firstShown = tracker.FirstShownTime();
    s.latest = tracker.LatestTime();
    s.ended = tracker.Ended();
    return s;
}

// Each field is checked on its own so that a failure names the field and the offset. Entry and
// pending bytes use EXPECT_TRUE, which reports a mismatch without printing the byte arrays.
void ExpectSame(const Snapshot& got, const Snapshot& want, qsizetype at) {
    EXPECT_EQ(got.readable, want.readable) << "at " << at;
    EXPECT_EQ(got.bytesFed, want.bytesFed) << "at " << at;
    EXPECT_EQ(got.wholeRecordsEnd, want.wholeRecordsEnd) << "at " << at;
    EXPECT_EQ(got.recordsRead, want.recordsRead) << "at " << at;
    EXPECT_EQ(got.hasEntry, want.hasEntry) << "at " << at;
    EXPECT_EQ(got.entryOffset, want.entryOffset) << "at " << at;
    EXPECT_TRUE(got.entry == want.entry) << "entry differs at " << at;
    EXPECT_TRUE(got.pending == want.pending) << "pending bytes differ at " << at;
    EXPECT_EQ(got.firstShown, want.firstShown) << "at " << at;
    EXPECT_EQ(got.latest, want.latest) << "at " << at;
    EXPECT_EQ(got.ended, want.ended) << "at " << at;
}

// Fed one byte at a time and in random chunks, the tracker is at every
// check point where a tracker fed the same bytes at once is.
TEST(Quake2Tracker, AnyChunkingGivesTheSameEntries) {
    for (const char* name : {"test.dm2", "testduel.dm2"}) {
        SCOPED_TRACE(name);
        const QByteArray file = LoadDemo(name);
        ASSERT_FALSE(file.isEmpty());
        // A fixed seed makes the check points and chunk sizes the same on every run.
        std::mt19937 random(20240611);
        // Check points: random offsets, and record boundaries with the
        // bytes just around them.
        std::vector<qsizetype> points;
        const std::vector<FileRecord> records = SplitRecords(file);
        // Samples about a dozen records: 29 records give a step of 2, and 3204 give a step of 267.
        const size_t step = std::max<size_t>(1, records.size() / 12);
        for (size_t i = 0; i < records.size(); i += step) {
            for (qsizetype around : {qsizetype(-1), qsizetype(0), qsizetype(1), qsizetype(5)}) {
                // Bytes just before, at and after a record's end, and 5 bytes past it. Points are
                // clamped to 1 through the file size, so no point is empty or past the end.
                points.push_back(std::clamp<qsizetype>(records[i].end + around, 1, file.size()));
            }
        }
        for (int i = 0; i < 12; ++i) {
            points.push_back(std::uniform_int_distribution<qsizetype>(1, file.size())(random));
        }
        // The whole file is always a check point.
        points.push_back(file.size());
        std::sort(points.begin(), points.end());
        // Sorted and without duplicates, so both trackers are only ever fed forward.
        points.erase(std::unique(points.begin(), points.end()), points.end());

        Quake2Tracker byByte;
        Quake2Tracker byChunks;
        qsizetype fedByByte = 0;
        qsizetype fedByChunks = 0;
        for (const qsizetype point : points) {
            while (fedByByte < point) byByte.Feed(QByteArrayView(file).sliced(fedByByte++, 1));
            while (fedByChunks < point) {
                // A random chunk of 1 to 3000 bytes, cut short so the last chunk lands exactly on
                // the point.
                const qsizetype chunk = std::min<qsizetype>(
                    point - fedByChunks, std::uniform_int_distribution<qsizetype>(1, 3000)(random));
                byChunks.Feed(QByteArrayView(file).sliced(fedByChunks, chunk));
                fedByChunks += chunk;
            }
            // The reference is a new tracker given the same prefix in a single call.
            Quake2Tracker whole;
            whole.Feed(QByteArrayView(file).first(point));
            const Snapshot want = Take(whole);
            // Every prefix of a good recording stays readable, even one cut inside a record.
            EXPECT_TRUE(want.readable);
            ExpectSame(Take(byByte), want, point);
            ExpectSame(Take(byChunks), want, point);
            // Stops at the first point that differs, since later points would only repeat the same
            // failure.
            if (HasFailure()) return;
        }
    }
}

TEST(Quake2Tracker, BytesAfterTheEndMarkerAreCountedAndTheEntryEndsWithTheMarker) {
    const QByteArray file = LoadDemo("test.dm2");
    const QByteArray after("bytes after the end marker");
    // The extra bytes are fed once together with the file and once in two pieces after it.
    for (const bool apart : {false, true}) {
        SCOPED_TRACE(apart ? "fed apart" : "fed with the file");
        Quake2Tracker tracker;
        if (apart) {
            tracker.Feed(file);
            tracker.Feed(after.left(5));
            tracker.Feed(after.mid(5));
        } else {
            tracker.Feed(file + after);
        }
        ASSERT_TRUE(tracker.Ended());
        EXPECT_EQ(tracker.BytesFed(), file.size() + after.size());
        // Bytes after the end marker count as whole, so WholeRecordsEnd keeps up with BytesFed.
        EXPECT_EQ(tracker.WholeRecordsEnd(), tracker.BytesFed());
        EXPECT_EQ(tracker.Pending(), QByteArray());
        // The entry stops at the end marker: it uses file.mid, which leaves out the extra bytes.
        EXPECT_EQ(tracker.Entry(), tracker.EntryHead() + file.mid(tracker.EntryOffset()));
    }
}

TEST(Quake2Tracker, AFileCutInsideARecordKeepsItsTailPending) {
    const QByteArray file = LoadDemo("test.dm2");
    const std::vector<FileRecord> records = SplitRecords(file);
    // The cut falls 7 bytes into record 10, which is inside its record header or message.
    const qsizetype cut = records[10].offset + 7;
    Quake2Tracker tracker;
    tracker.Feed(file.left(cut));
    EXPECT_TRUE(tracker.Readable());
    // Only the records before record 10 are whole.
    EXPECT_EQ(tracker.WholeRecordsEnd(), records[10].offset);
    // The 7 bytes of the cut record wait in Pending until the rest arrives.
    EXPECT_EQ(tracker.Pending(), file.mid(records[10].offset, 7));
    // Record 9 is a frame record, so the entry point sits at its end, which is where record 10
    // starts.
    EXPECT_EQ(tracker.EntryOffset(), records[10].offset);
}

// A frame the head must rewrite from the baselines can need more than a
// message holds though it came as small deltas: no head at that point.
TEST(Quake2Tracker, NoHeadWhereAKeptFrameDoesNotFitInOneMessage) {
    // Record 0 is the opening. Each of the 20 records after it holds one frame.
    DemoWriter demo;
    demo.ServerData().Precache().EndMessage();
    Frame frame;
    // The same Frame grows by 20 entities on each pass, so frame n carries 20 * n entities, and
    // frame 20 carries 400.
    for (int number = 1; number <= 20; ++number) {
        // 20 more entities a frame, each away from its (null) baseline: from
        // there each needs some 18 bytes.
        for (int i = 0; i < 20; ++i) {
            EntityState e;
            // Entity numbers run on without gaps from 1.
            e.Number = int32_t(frame.Entities.size()) + 1;
            e.Origin = {int16_t(e.Number * 8), 1000, -1000};
            e.OldOrigin = e.Origin;
            e.ModelIndex[0] = 1;
            frame.Entities.push_back(e);
        }
        frame.ServerFrame = number;
        demo.Frame(frame, number - 1).EndMessage();
    }
    const QByteArray file = demo.File();
    const std::vector<FileRecord> records = SplitRecords(file);
    // One opening record plus 20 frame records.
    ASSERT_EQ(records.size(), 21u);
    Quake2Tracker tracker;
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        // Each frame is sent as small deltas, so every message fits, although rebuilding an old
        // frame whole might not.
        ASSERT_LE(records[i].message.size(), kMaxMessageLength);
        tracker.Feed(
            QByteArrayView(file).sliced(records[i].offset, records[i].end - records[i].offset));
        ASSERT_TRUE(tracker.HasEntry());
        // Record 0 holds no frame, so it builds no head to check.
        if (i == 0) continue;
        EXPECT_EQ(tracker.EntryOffset(), records[i].end);
        // The head starts with the oldest kept frame: frame i - 15 when
        // there are 16, with 20 entities for each number.
        const int oldest = std::max<int>(1, int(i) - 15);
        // An oldest frame with 40 entities, at about 18 bytes each, needs some 720 bytes and fits
        // into one message.
        if (oldest <= 2) {
            Quake2Tracker copy;
            copy.Feed(tracker.Entry());
            EXPECT_TRUE(copy.Readable()) << copy.Problem().toStdString();
            EXPECT_EQ(StateDifference(copy.State(), tracker.State()).toStdString(), "");
        } else if (oldest >= 5) {
            try {
                // EntryHead throws a DemoError that gives the reason instead of returning a head.
                tracker.EntryHead();
                ADD_FAILURE() << "a head was built";
            } catch (const DemoError& error) {
                EXPECT_TRUE(
                    std::string(error.what()).find("no head at this point: a frame needs") !=
                    std::string::npos)
                    << error.what();
            }
            // Entry needs the head, so it throws as well.
            EXPECT_THROW(tracker.Entry(), DemoError);
            EXPECT_TRUE(tracker.Readable()) << "the demo itself stays readable";
        }
    }
}

// Data that is no protocol 34 demo: unreadable for good, with a reason, and
// every byte still counted.
TEST(Quake2Tracker, RefusesWhatIsNoProtocol34Demo) {
    // Each case must leave the tracker refused, with a reason, no entry, all bytes counted and
    // nothing pending. Later bytes must still be counted.
    const QByteArray testDemo = LoadDemo("test.dm2");
    const std::vector<FileRecord> testRecords = SplitRecords(testDemo);
    ASSERT_GE(testRecords.size(), 7u);
    // The test demo's opening, then a message of its own.
    const auto afterOpening = [&](const QByteArray& message) {
        return testDemo.left(testRecords[6].end) + Record(message);
    };
    // Builds a message from the listed byte values.
    const auto op = [](std::initializer_list<int> bytes) {
        QByteArray message;
        for (const int b : bytes) message.append(char(b));
        return message;
    };
    // The first 200 bytes of the opening message, framed as a record of their own. The record
    // length is valid, but reading stops inside an op.
    QByteArray cutMessage = testRecords[0].message.left(200);

    struct Case {
        const char* name;
        QByteArray bytes;
        const char* problem;
    };
    // Each case gives a substring that the tracker's Problem text must contain.
    const Case cases[] = {
        {"text", "This is no demo at all, only a line of text.\n", "record length"},
        {"absurd length", Record("x").replace(0, 4, QByteArray("\xff\xff\xff\x7f", 4)),
         "record length 2147483647"},
        {"negative length", QByteArray("\xfe\xff\xff\xff", 4) + "abc", "record length -2"},
        {"message over 1,400 bytes", Record(QByteArray(1401, '\x06')), "record length 1401"},
        {"r1q2 protocol 35", DemoWriter().ServerData(35).EndMessage().File(), "protocol 35"},
        {"q2pro protocol 36", DemoWriter().ServerData(36).EndMessage().File(), "protocol 36"},
        {"old protocol 26", DemoWriter().ServerData(26).EndMessage().File(), "protocol 26"},
        {"no server data first", Record(testRecords[6].message), "not a Quake II demo"},
        {"message cut inside an op", Record(cutMessage), "past the end"},
        {"svc_bad", afterOpening(op({0})), "op 0"},
        {"unknown op", afterOpening(op({21})), "op 21"},
        {"entities outside a frame", afterOpening(op({kOpPacketEntities, 0, 0})), "op 18"},
        {"temp entity type not read", afterOpening(op({kOpTempEntity, 31})), "temp entity type 31"},
        {"temp entity direction", afterOpening(op({kOpTempEntity, 0, 0, 0, 0, 0, 0, 0, 200})),
         "direction out of range"},
        {"muzzle flash of entity 0", afterOpening(op({kOpMuzzleFlash, 0, 0, 1})), "muzzle flash"},
        {"sound on entity 1025", afterOpening(op({kOpSound, kSndEnt, 1, 0x08, 0x20})),
         "sound on entity"},
        {"configstring 2080", afterOpening(op({kOpConfigstring, 0x20, 0x08, 'a', 0})),
         "configstring index 2080"},
        {"configstring past the last slot",
         afterOpening(op({kOpConfigstring, 0x1f, 0x08}) + QByteArray(64, 'a') + op({0})),
         "runs past the last slot"},
        {"baseline of entity 1024", afterOpening(op({kOpSpawnBaseline, 0x80, 0x01, 0x00, 0x04})),
         "baseline of entity 1024"},
        {"download of negative size", afterOpening(op({kOpDownload, 0xfe, 0xff, 0})), "download"},
        {"frame area bits over 32 bytes",
         afterOpening(op({kOpFrame, 30, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 33})), "area bits"},
        {"frame without player info",
         afterOpening(op({kOpFrame, 30, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, kOpPacketEntities})),
         "svc_playerinfo"},
        {"frame entities out of order", afterOpening(op({kOpFrame,
                                                         30,
                                                         0,
                                                         0,
                                                         0,
                                                         0xff,
                                                         0xff,
                                                         0xff,
                                                         0xff,
                                                         0,
                                                         0,
                                                         kOpPlayerInfo,
                                                         0,
                                                         0,
                                                         0,
                                                         0,
                                                         0,
                                                         0,
                                                         kOpPacketEntities,
                                                         0,
                                                         5,
                                                         0,
                                                         3,
                                                         0,
                                                         0})),
         "entity 3 after entity 5"},
        {"frame entity number 1024",
         afterOpening(op({kOpFrame,
                          30,
                          0,
                          0,
                          0,
                          0xff,
                          0xff,
                          0xff,
                          0xff,
                          0,
                          0,
                          kOpPlayerInfo,
                          0,
                          0,
                          0,
                          0,
                          0,
                          0,
                          kOpPacketEntities,
                          0x80,
                          0x01,
                          0x00,
                          0x04})),
         "entity number 1024 out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is fed once whole and once a byte at a time, and both must fail the same way.
        for (const bool byByte : {false, true}) {
            Quake2Tracker tracker;
            if (byByte) {
                for (const char b : c.bytes) tracker.Feed(QByteArrayView(&b, 1));
            } else {
                tracker.Feed(c.bytes);
            }
            EXPECT_FALSE(tracker.Readable());
            EXPECT_TRUE(tracker.Problem().contains(QLatin1String(c.problem)))
                << tracker.Problem().toStdString();
            // A refused tracker has no entry, and Entry throws.
            EXPECT_FALSE(tracker.HasEntry());
            EXPECT_THROW(tracker.Entry(), DemoError);
            EXPECT_EQ(tracker.BytesFed(), c.bytes.size());
            // After refusal, every byte counts as consumed, so nothing stays pending.
            EXPECT_EQ(tracker.WholeRecordsEnd(), c.bytes.size());
            EXPECT_TRUE(tracker.Pending().isEmpty());
            // Later bytes are counted and passed over.
            tracker.Feed(testDemo.left(100));
            EXPECT_EQ(tracker.BytesFed(), c.bytes.size() + 100);
            EXPECT_EQ(tracker.WholeRecordsEnd(), c.bytes.size() + 100);
        }
    }
}

}  // namespace
}  // namespace vek::demo::quake2::test
