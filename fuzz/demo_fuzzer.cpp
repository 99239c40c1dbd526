// The Quake III demo tracker on arbitrary bytes, and the writer on arbitrary
// states.
//
// Input byte 0 chooses: 3 (mod 4) round-trips states and strings through the
// writer and reader; anything else feeds the rest (after a byte that seeds
// the chunking) to a tracker as a demo, in pieces. The tracker must never
// crash or throw; unreadable data must leave it without an entry. Entry
// points met on the way (the first, one more, the last) are read back: the
// head, then the file's records after it one by one, by a fresh tracker,
// next to the original read record by record from its start: it must read,
// hold the original's configstrings, command sequence, client number and
// baselines after every record, and its snapshots must be the original's
// (the head's copies but for the not-active flag) as long as the original
// takes no delta from further back than a server does.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "demo/little_endian.h"
#include "demo/quake3_head.h"
#include "demo/quake3_message.h"
#include "demo/quake3_protocol.h"
#include "demo/quake3_states.h"
#include "demo/quake3_tracker.h"
#include "fuzz_input.h"

namespace {

using vek::demo::DemoError;
using vek::demo::MatchPlayer;
using vek::demo::MatchState;
using vek::demo::Quake3Tracker;
namespace q3 = vek::demo::quake3;

bool SameBaseCopy(const q3::Snapshot& copy, const q3::Snapshot& original) {
    q3::Snapshot a = copy;
    q3::Snapshot b = original;
    if ((a.SnapFlags & q3::kSnapFlagNotActive) == 0) return false;
    a.SnapFlags &= ~q3::kSnapFlagNotActive;
    b.SnapFlags &= ~q3::kSnapFlagNotActive;
    a.DeltaNum = b.DeltaNum = -1;
    return a == b;
}

void CheckSameState(const Quake3Tracker& entered, const Quake3Tracker& original) {
    const q3::Session& a = entered.State();
    const q3::Session& b = original.State();
    FUZZ_CHECK(a.Strings().All() == b.Strings().All());
    FUZZ_CHECK(a.ServerCommandSequence() == b.ServerCommandSequence());
    FUZZ_CHECK(a.ClientNum() == b.ClientNum());
    FUZZ_CHECK(a.ChecksumFeed() == b.ChecksumFeed());
    FUZZ_CHECK(a.Protocol() == b.Protocol());
    FUZZ_CHECK(a.EntityBaselines().States == b.EntityBaselines().States);
}

// An entry point met while feeding: where, and its head.
struct Entry {
    int64_t Offset = 0;
    QByteArray Head;
};

// An entry read back next to the original, record by record, up to where
// `tracker` (fed all the data) has read.
void CheckEntry(const QByteArray& data, const Entry& entry, const Quake3Tracker& tracker) {
    const QByteArray& head = entry.Head;
    Quake3Tracker entered;
    entered.Feed(head);
    FUZZ_CHECK(entered.Readable());
    Quake3Tracker original;
    original.Feed(QByteArrayView(data).first(static_cast<qsizetype>(entry.Offset)));
    FUZZ_CHECK(original.Readable());
    CheckSameState(entered, original);

    // Snapshots are compared while the stream is one a server could send:
    // message numbers that never go back, deltas from at most 28 back.
    bool serverLike = true;
    int64_t previous = INT64_MIN;
    for (int64_t at = 0; at < entry.Offset;) {
        const int32_t sequence = vek::demo::ReadLittle32(data.constData() + at);
        if (sequence < previous) serverLike = false;
        previous = sequence;
        at += vek::demo::quake3::kRecordHeaderSize +
              vek::demo::ReadLittle32(data.constData() + at + 4);
    }
    // The oldest message a head copy may stand for.
    const int64_t windowStart = previous + 1 - q3::kMaxDeltaDistance;
    int64_t at = entry.Offset;
    int64_t enteredBytes = head.size();
    while (at < tracker.WholeRecordsEnd()) {
        const int32_t sequence = vek::demo::ReadLittle32(data.constData() + at);
        const int32_t length = vek::demo::ReadLittle32(data.constData() + at + 4);
        if (length < 0) break;  // the end marker
        if (sequence < previous) serverLike = false;
        previous = sequence;
        const QByteArrayView record =
            QByteArrayView(data).sliced(at, vek::demo::quake3::kRecordHeaderSize + length);
        const auto before = original.NewestSnapshot();
        original.Feed(record);
        entered.Feed(record);
        at += record.size();
        enteredBytes += record.size();
        FUZZ_CHECK(original.Readable());
        FUZZ_CHECK(entered.Readable());
        CheckSameState(entered, original);
        const auto newest = original.NewestSnapshot();
        if (newest && newest != before && newest->DeltaNum > 0 &&
            int64_t{newest->MessageNum} - newest->DeltaNum > q3::kMaxDeltaDistance) {
            serverLike = false;
        }
        if (!serverLike) continue;
        const auto mine = entered.NewestSnapshot();
        if (!mine) {
            FUZZ_CHECK(!newest || newest->MessageNum < windowStart);
            continue;
        }
        FUZZ_CHECK(newest != nullptr);
        FUZZ_CHECK(*mine == *newest || SameBaseCopy(*mine, *newest));
    }
    if (entry.Offset == tracker.EntryOffset()) {
        FUZZ_CHECK(enteredBytes + (tracker.Ended() ? 8 : 0) == tracker.Entry().size());
    }
    FUZZ_CHECK(original.EntryOffset() == tracker.EntryOffset());
    FUZZ_CHECK(original.LatestTime() == tracker.LatestTime());
    FUZZ_CHECK(original.FirstShownTime() == tracker.FirstShownTime());
}

void FuzzDemo(FuzzInput& input) {
    uint32_t seed = input.Byte() * 2654435761u + 1;
    const QByteArray data = input.Rest();
    const uint32_t largest = 1 + (seed >> 20) % 9000;
    Quake3Tracker tracker;
    // Entry points to read back: the first met, one on the way, the last.
    std::vector<Entry> entries;
    auto keep = [&] {
        if (!tracker.HasEntry() || tracker.EntryOffset() == 0) return;
        if (!entries.empty() && entries.back().Offset == tracker.EntryOffset()) return;
        try {
            entries.push_back({tracker.EntryOffset(), tracker.EntryHead()});
        } catch (const DemoError&) {
            // A state too large for the game's messages.
        }
    };
    qsizetype at = 0;
    while (at < data.size()) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype piece = std::min<qsizetype>(1 + (seed >> 8) % largest, data.size() - at);
        tracker.Feed(QByteArrayView(data).sliced(at, piece));
        at += piece;
        if (entries.empty() || (entries.size() < 2 && (seed >> 4) % 8 == 0)) keep();
    }
    keep();
    FUZZ_CHECK(tracker.BytesFed() == data.size());
    if (!tracker.Readable()) {
        FUZZ_CHECK(!tracker.Problem().isEmpty());
        FUZZ_CHECK(!tracker.HasEntry());
        FUZZ_CHECK(tracker.WholeRecordsEnd() == data.size());
        return;
    }
    FUZZ_CHECK(tracker.WholeRecordsEnd() + tracker.Pending().size() == data.size() ||
               tracker.Ended());
    // The match is known once a game state is read; a name without its
    // colour codes keeps a "^" only as its last character.
    const MatchState* match = tracker.Match();
    FUZZ_CHECK((match != nullptr) == tracker.State().HasGameState());
    if (match) {
        for (const MatchPlayer& player : match->Players) {
            FUZZ_CHECK(!player.Plain.chopped(player.Plain.isEmpty() ? 0 : 1).contains('^'));
        }
    }
    for (const Entry& entry : entries) CheckEntry(data, entry, tracker);
}

// A value that fits a field of this width (0: any float pattern).
int32_t FieldValue(FuzzInput& input, int bits) {
    const uint32_t raw = uint32_t(input.Word()) | uint32_t(input.Word()) << 16;
    if (bits == 0) return static_cast<int32_t>(raw);
    const int width = bits < 0 ? -bits : bits;
    if (width == 32) return static_cast<int32_t>(raw);
    const uint32_t value = raw & ((1u << width) - 1);
    if (bits < 0 && (value & (1u << (width - 1)))) {
        return static_cast<int32_t>(value | ~((1u << width) - 1));
    }
    return static_cast<int32_t>(value);
}

void FuzzWriter(FuzzInput& input) {
    q3::EntityState fromEntity;
    q3::EntityState toEntity;
    const int number = input.Word() % (q3::kMaxEntities - 1);
    toEntity.Number = number;
    for (size_t i = 0; i < q3::kEntityFieldCount; ++i) {
        const int bits = q3::EntityFields()[i].Bits;
        if (input.Byte() & 1) fromEntity.Fields[i] = FieldValue(input, bits);
        toEntity.Fields[i] = (input.Byte() & 1) ? FieldValue(input, bits) : fromEntity.Fields[i];
    }
    q3::PlayerState fromPlayer;
    q3::PlayerState toPlayer;
    for (size_t i = 0; i < q3::kPlayerFieldCount; ++i) {
        const int bits = q3::PlayerFields()[i].Bits;
        if (input.Byte() & 1) fromPlayer.Fields[i] = FieldValue(input, bits);
        toPlayer.Fields[i] = (input.Byte() & 1) ? FieldValue(input, bits) : fromPlayer.Fields[i];
    }
    const std::pair<std::array<int32_t, q3::kPlayerArraySize>*, int> arrays[] = {
        {&toPlayer.Stats, -q3::kStatsBits},
        {&toPlayer.Persistant, -q3::kPersistantBits},
        {&toPlayer.Ammo, -q3::kAmmoBits},
        {&toPlayer.Powerups, q3::kPowerupsBits}};
    for (const auto& [array, bits] : arrays) {
        for (int32_t& value : *array) value = (input.Byte() & 1) ? FieldValue(input, bits) : 0;
    }
    const QByteArray text = input.Run();

    q3::BitWriter writer;
    q3::WriteDeltaEntity(writer, fromEntity, toEntity);
    q3::WriteDeltaPlayerState(writer, fromPlayer, toPlayer);
    writer.WriteString(text, q3::kMaxStringChars);
    writer.WriteByte(q3::kOpEof);
    const QByteArray message = writer.Bytes();
    FUZZ_CHECK(message.size() == writer.BitPosition() / 8 + 1);
    q3::BitReader reader(message);
    FUZZ_CHECK(static_cast<int>(reader.ReadBits(q3::kEntityNumberBits)) == number);
    FUZZ_CHECK(q3::ReadDeltaEntity(reader, fromEntity, number) == toEntity);
    FUZZ_CHECK(q3::ReadDeltaPlayerState(reader, fromPlayer) == toPlayer);
    const qsizetype zero = text.indexOf('\0');
    QByteArray expected = zero < 0 ? text : text.left(zero);
    for (char& c : expected) {
        if (c == '%' || static_cast<uint8_t>(c) > 127) c = '.';
    }
    FUZZ_CHECK(reader.ReadString(q3::kMaxStringChars) == expected);
    FUZZ_CHECK(reader.ReadByte() == q3::kOpEof);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    if (input.Byte() % 4 == 3) {
        FuzzWriter(input);
    } else {
        FuzzDemo(input);
    }
    return 0;
}
