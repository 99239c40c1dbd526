/*
 * Reads and writes the delta-coded parts of a Quake II frame: entity headers, entity states, the
 * player state and the packet-entity list. Each is sent as flag bits naming the fields that differ
 * from a base, followed by just those fields. Every reader here has a writer that sets the same
 * bits and writes the fields in the same order and sizes, so a change to one side must be made to
 * the other. Reading a frame's entities merges the deltas into the base frame's list by entity
 * number. WriteFrame does the inverse: it diffs a frame against a base frame, or against the
 * baselines when there is no base.
 */
#include "demo/q2_delta.h"

#include <climits>
#include <string>

#include "demo/demo_tracker.h"

namespace vek::demo::q2 {
namespace {

// A 32-bit field that travels as a byte (bit8), a short (bit16) or, with
// both bits, a long.
int32_t ReadSized(MessageReader& in, uint32_t bits, uint32_t bit8, uint32_t bit16,
                  int32_t current) {
    // Both bits together mean a long, so this test must come before the single-bit ones. With
    // neither bit set, the field keeps the base's value.
    if ((bits & (bit8 | bit16)) == (bit8 | bit16)) return in.Long();
    if (bits & bit8) return in.Byte();
    if (bits & bit16) return in.Short();
    return current;
}

// The narrowest of those that reads back as value.
uint32_t SizeBits(int32_t value, uint32_t bit8, uint32_t bit16) {
    // Only 0..255 take a byte, so 200 gives bit8, -1 and 300 give bit16, and 70000 gives both bits
    // (a long).
    if (value >= 0 && value <= UINT8_MAX) return bit8;
    if (value >= INT16_MIN && value <= INT16_MAX) return bit16;
    return bit8 | bit16;
}

// Writes exactly what ReadSized reads for the same bits, and nothing when neither bit is set.
void WriteSized(MessageWriter& out, uint32_t bits, uint32_t bit8, uint32_t bit16, int32_t value) {
    if ((bits & (bit8 | bit16)) == (bit8 | bit16)) {
        out.Long(value);
    } else if (bits & bit8) {
        out.Byte(uint32_t(value));
    } else if (bits & bit16) {
        out.Short(value);
    }
}

void WriteEntityHeader(MessageWriter& out, uint32_t bits, int32_t number) {
    // Numbers from 256 up need the short form. The flag is set before the extra bytes are chosen,
    // so the byte that holds it is also written.
    if (number >= 256) bits |= kUNumber16;
    // The reader reads a further byte only while the flag for it is set, so the highest byte
    // holding any bit decides which flags go in. A bit in the top byte sets all three.
    if (bits & 0xff000000u) {
        bits |= kUMoreBits3 | kUMoreBits2 | kUMoreBits1;
    } else if (bits & 0x00ff0000u) {
        bits |= kUMoreBits2 | kUMoreBits1;
    } else if (bits & 0x0000ff00u) {
        bits |= kUMoreBits1;
    }
    out.Byte(bits);
    if (bits & kUMoreBits1) out.Byte(bits >> 8);
    if (bits & kUMoreBits2) out.Byte(bits >> 16);
    if (bits & kUMoreBits3) out.Byte(bits >> 24);
    if (bits & kUNumber16) {
        out.Short(number);
    } else {
        out.Byte(uint32_t(number));
    }
}

template <size_t N>
void ReadShorts(MessageReader& in, std::array<int16_t, N>& values) {
    for (auto& value : values) value = in.Short();
}
template <size_t N>
void ReadChars(MessageReader& in, std::array<int8_t, N>& values) {
    for (auto& value : values) value = in.Char();
}
template <typename T, size_t N>
void WriteShorts(MessageWriter& out, const std::array<T, N>& values) {
    for (const auto value : values) out.Short(value);
}
template <typename T, size_t N>
void WriteBytes(MessageWriter& out, const std::array<T, N>& values) {
    for (const auto value : values) out.Byte(uint32_t(value));
}

// An empty list that stands for a null base frame, so the merges need no separate path.
const std::vector<EntityState> kNoEntities;

}  // namespace

EntityHeader ReadEntityHeader(MessageReader& in) {
    EntityHeader header;
    header.bits = in.Byte();
    if (header.bits & kUMoreBits1) header.bits |= uint32_t(in.Byte()) << 8;
    if (header.bits & kUMoreBits2) header.bits |= uint32_t(in.Byte()) << 16;
    if (header.bits & kUMoreBits3) header.bits |= uint32_t(in.Byte()) << 24;
    header.number = (header.bits & kUNumber16) ? in.Short() : in.Byte();
    return header;
}

EntityState ReadEntityDelta(MessageReader& in, const EntityState& from,
                            const EntityHeader& header) {
    const uint32_t bits = header.bits;
    // Fields whose bits are absent keep the base's values. The old origin defaults to the base's
    // origin and the event to 0, so neither carries over from the base.
    EntityState to = from;
    to.oldOrigin = from.origin;
    to.number = header.number;
    if (bits & kUModel) to.modelIndex[0] = in.Byte();
    if (bits & kUModel2) to.modelIndex[1] = in.Byte();
    if (bits & kUModel3) to.modelIndex[2] = in.Byte();
    if (bits & kUModel4) to.modelIndex[3] = in.Byte();
    if (bits & kUFrame8) to.frame = in.Byte();
    if (bits & kUFrame16) to.frame = in.Short();
    to.skinNum = ReadSized(in, bits, kUSkin8, kUSkin16, to.skinNum);
    to.effects = ReadSized(in, bits, kUEffects8, kUEffects16, to.effects);
    to.renderFx = ReadSized(in, bits, kURenderFx8, kURenderFx16, to.renderFx);
    if (bits & kUOrigin1) to.origin[0] = in.Short();
    if (bits & kUOrigin2) to.origin[1] = in.Short();
    if (bits & kUOrigin3) to.origin[2] = in.Short();
    if (bits & kUAngle1) to.angles[0] = in.Char();
    if (bits & kUAngle2) to.angles[1] = in.Char();
    if (bits & kUAngle3) to.angles[2] = in.Char();
    if (bits & kUOldOrigin) ReadShorts(in, to.oldOrigin);
    if (bits & kUSound) to.sound = in.Byte();
    to.event = (bits & kUEvent) ? in.Byte() : 0;
    if (bits & kUSolid) to.solid = in.Short();
    return to;
}

// What ReadPacketEntities keeps for a base entity the message does not name: the same reset of old
// origin and event that ReadEntityDelta makes.
EntityState Unchanged(const EntityState& from) {
    EntityState to = from;
    to.oldOrigin = from.origin;
    to.event = 0;
    return to;
}

// force writes a header even when nothing differs, which an entity new to the base frame needs so
// the reader adds it. Without force, an unchanged entity writes nothing and the reader keeps it
// through Unchanged.
void WriteEntityDelta(MessageWriter& out, const EntityState& from, const EntityState& to,
                      bool force) {
    uint32_t bits = 0;
    if (to.modelIndex[0] != from.modelIndex[0]) bits |= kUModel;
    if (to.modelIndex[1] != from.modelIndex[1]) bits |= kUModel2;
    if (to.modelIndex[2] != from.modelIndex[2]) bits |= kUModel3;
    if (to.modelIndex[3] != from.modelIndex[3]) bits |= kUModel4;
    // A frame takes only a byte or a short, never a long.
    if (to.frame != from.frame)
        bits |= (to.frame >= 0 && to.frame <= UINT8_MAX) ? kUFrame8 : kUFrame16;
    if (to.skinNum != from.skinNum) bits |= SizeBits(to.skinNum, kUSkin8, kUSkin16);
    if (to.effects != from.effects) bits |= SizeBits(to.effects, kUEffects8, kUEffects16);
    if (to.renderFx != from.renderFx) bits |= SizeBits(to.renderFx, kURenderFx8, kURenderFx16);
    if (to.origin[0] != from.origin[0]) bits |= kUOrigin1;
    if (to.origin[1] != from.origin[1]) bits |= kUOrigin2;
    if (to.origin[2] != from.origin[2]) bits |= kUOrigin3;
    if (to.angles[0] != from.angles[0]) bits |= kUAngle1;
    if (to.angles[1] != from.angles[1]) bits |= kUAngle2;
    if (to.angles[2] != from.angles[2]) bits |= kUAngle3;
    // Reading sets the old origin to the base's origin and clears the event
    // unless they are sent.
    if (to.oldOrigin != from.origin) bits |= kUOldOrigin;
    if (to.sound != from.sound) bits |= kUSound;
    if (to.event != 0) bits |= kUEvent;
    if (to.solid != from.solid) bits |= kUSolid;
    if (bits == 0 && !force) return;

    // The fields follow in the order ReadEntityDelta reads them.
    WriteEntityHeader(out, bits, to.number);
    if (bits & kUModel) out.Byte(to.modelIndex[0]);
    if (bits & kUModel2) out.Byte(to.modelIndex[1]);
    if (bits & kUModel3) out.Byte(to.modelIndex[2]);
    if (bits & kUModel4) out.Byte(to.modelIndex[3]);
    if (bits & kUFrame8) out.Byte(uint32_t(to.frame));
    if (bits & kUFrame16) out.Short(to.frame);
    WriteSized(out, bits, kUSkin8, kUSkin16, to.skinNum);
    WriteSized(out, bits, kUEffects8, kUEffects16, to.effects);
    WriteSized(out, bits, kURenderFx8, kURenderFx16, to.renderFx);
    if (bits & kUOrigin1) out.Short(to.origin[0]);
    if (bits & kUOrigin2) out.Short(to.origin[1]);
    if (bits & kUOrigin3) out.Short(to.origin[2]);
    if (bits & kUAngle1) out.Byte(uint32_t(to.angles[0]));
    if (bits & kUAngle2) out.Byte(uint32_t(to.angles[1]));
    if (bits & kUAngle3) out.Byte(uint32_t(to.angles[2]));
    if (bits & kUOldOrigin) WriteShorts(out, to.oldOrigin);
    if (bits & kUSound) out.Byte(to.sound);
    if (bits & kUEvent) out.Byte(to.event);
    if (bits & kUSolid) out.Short(to.solid);
}

PlayerState ReadPlayerState(MessageReader& in, const PlayerState& from) {
    PlayerState to = from;
    // The flags travel as a short and are read as 16 unsigned bits. The stats have their own
    // 32-bit mask after the other fields.
    const uint32_t flags = uint16_t(in.Short());
    if (flags & kPsType) to.pmType = in.Byte();
    if (flags & kPsOrigin) ReadShorts(in, to.origin);
    if (flags & kPsVelocity) ReadShorts(in, to.velocity);
    if (flags & kPsTime) to.pmTime = in.Byte();
    if (flags & kPsFlags) to.pmFlags = in.Byte();
    if (flags & kPsGravity) to.gravity = in.Short();
    if (flags & kPsDeltaAngles) ReadShorts(in, to.deltaAngles);
    if (flags & kPsViewOffset) ReadChars(in, to.viewOffset);
    if (flags & kPsViewAngles) ReadShorts(in, to.viewAngles);
    if (flags & kPsKickAngles) ReadChars(in, to.kickAngles);
    if (flags & kPsWeaponIndex) to.gunIndex = in.Byte();
    // One flag covers the gun frame, offset and angles together, so the writer sends all three
    // when any of them differs.
    if (flags & kPsWeaponFrame) {
        to.gunFrame = in.Byte();
        ReadChars(in, to.gunOffset);
        ReadChars(in, to.gunAngles);
    }
    if (flags & kPsBlend) {
        for (auto& value : to.blend) value = in.Byte();
    }
    if (flags & kPsFov) to.fov = in.Byte();
    if (flags & kPsRdFlags) to.rdFlags = in.Byte();
    // Bit i of the mask brings stat i as a short, for each i below kMaxStats.
    const auto statBits = uint32_t(in.Long());
    for (int i = 0; i < kMaxStats; ++i) {
        if (statBits & (1u << i)) to.stats[i] = in.Short();
    }
    return to;
}

void WritePlayerState(MessageWriter& out, const PlayerState& from, const PlayerState& to) {
    uint32_t flags = 0;
    if (to.pmType != from.pmType) flags |= kPsType;
    if (to.origin != from.origin) flags |= kPsOrigin;
    if (to.velocity != from.velocity) flags |= kPsVelocity;
    if (to.pmTime != from.pmTime) flags |= kPsTime;
    if (to.pmFlags != from.pmFlags) flags |= kPsFlags;
    if (to.gravity != from.gravity) flags |= kPsGravity;
    if (to.deltaAngles != from.deltaAngles) flags |= kPsDeltaAngles;
    if (to.viewOffset != from.viewOffset) flags |= kPsViewOffset;
    if (to.viewAngles != from.viewAngles) flags |= kPsViewAngles;
    if (to.kickAngles != from.kickAngles) flags |= kPsKickAngles;
    if (to.gunIndex != from.gunIndex) flags |= kPsWeaponIndex;
    if (to.gunFrame != from.gunFrame || to.gunOffset != from.gunOffset ||
        to.gunAngles != from.gunAngles) {
        flags |= kPsWeaponFrame;
    }
    if (to.blend != from.blend) flags |= kPsBlend;
    if (to.fov != from.fov) flags |= kPsFov;
    if (to.rdFlags != from.rdFlags) flags |= kPsRdFlags;

    // The flags must be complete before anything is written, since the short that holds them comes
    // first.
    out.Short(int32_t(flags));
    if (flags & kPsType) out.Byte(to.pmType);
    if (flags & kPsOrigin) WriteShorts(out, to.origin);
    if (flags & kPsVelocity) WriteShorts(out, to.velocity);
    if (flags & kPsTime) out.Byte(to.pmTime);
    if (flags & kPsFlags) out.Byte(to.pmFlags);
    if (flags & kPsGravity) out.Short(to.gravity);
    if (flags & kPsDeltaAngles) WriteShorts(out, to.deltaAngles);
    if (flags & kPsViewOffset) WriteBytes(out, to.viewOffset);
    if (flags & kPsViewAngles) WriteShorts(out, to.viewAngles);
    if (flags & kPsKickAngles) WriteBytes(out, to.kickAngles);
    if (flags & kPsWeaponIndex) out.Byte(to.gunIndex);
    if (flags & kPsWeaponFrame) {
        out.Byte(to.gunFrame);
        WriteBytes(out, to.gunOffset);
        WriteBytes(out, to.gunAngles);
    }
    if (flags & kPsBlend) WriteBytes(out, to.blend);
    if (flags & kPsFov) out.Byte(to.fov);
    if (flags & kPsRdFlags) out.Byte(to.rdFlags);
    uint32_t statBits = 0;
    for (int i = 0; i < kMaxStats; ++i) {
        if (to.stats[i] != from.stats[i]) statBits |= 1u << i;
    }
    out.Long(int32_t(statBits));
    for (int i = 0; i < kMaxStats; ++i) {
        if (statBits & (1u << i)) out.Short(to.stats[i]);
    }
}

std::vector<EntityState> ReadPacketEntities(MessageReader& in, const Frame* base,
                                            const QList<EntityState>& baselines) {
    // With no base frame, every entity is delta-coded from its baseline.
    const std::vector<EntityState>& old = base ? base->entities : kNoEntities;
    std::vector<EntityState> entities;
    entities.reserve(old.size() + 16);
    size_t oldIndex = 0;
    // INT32_MAX marks the base list as used up, so no header number compares below it.
    const auto oldNumber = [&] { return oldIndex < old.size() ? old[oldIndex].number : INT32_MAX; };
    int32_t previous = 0;
    for (;;) {
        const EntityHeader header = ReadEntityHeader(in);
        // baselines is indexed by entity number, so after this check it must hold an entry for
        // each number below kMaxEdicts.
        if (header.number < 0 || header.number >= kMaxEdicts) {
            throw DemoError("frame entity number " + std::to_string(header.number) +
                            " out of range");
        }
        // Two zero bytes (no bits, entity 0) end the list, as WritePacketEntities writes them.
        if (header.number == 0) break;
        // The server names entities in increasing order; the client relies
        // on it to merge them with the base frame's.
        if (header.number <= previous) {
            throw DemoError("frame entity " + std::to_string(header.number) + " after entity " +
                            std::to_string(previous));
        }
        previous = header.number;
        // The base's entities before this one stay as they were.
        while (oldNumber() < header.number) entities.push_back(Unchanged(old[oldIndex++]));
        if (header.bits & kURemove) {
            // The client drops the base's next entity, whichever it is.
            if (oldIndex < old.size()) ++oldIndex;
            continue;
        }
        // An entity that is in the base frame is delta-coded from it; one new to the frame is
        // coded from its baseline.
        if (oldNumber() == header.number) {
            entities.push_back(ReadEntityDelta(in, old[oldIndex++], header));
        } else {
            entities.push_back(ReadEntityDelta(in, baselines[header.number], header));
        }
    }
    while (oldIndex < old.size()) entities.push_back(Unchanged(old[oldIndex++]));
    // The base's entities after the last header were appended unchanged just above. If the base is
    // sorted by number, so is the result.
    return entities;
}

namespace {

// Walks the base's entities and the frame's together by number, both sorted in increasing order as
// ReadPacketEntities yields them; INT32_MAX marks a list that is used up. For example, base 3,5
// and frame 3,7 give a delta for 3 (nothing if it is unchanged), a removal of 5, then 7 forced
// from its baseline.
void WritePacketEntities(MessageWriter& out, const Frame* base, const QList<EntityState>& baselines,
                         const std::vector<EntityState>& entities) {
    const std::vector<EntityState>& old = base ? base->entities : kNoEntities;
    size_t oldIndex = 0;
    size_t newIndex = 0;
    while (oldIndex < old.size() || newIndex < entities.size()) {
        const int32_t oldNumber = oldIndex < old.size() ? old[oldIndex].number : INT32_MAX;
        const int32_t newNumber =
            newIndex < entities.size() ? entities[newIndex].number : INT32_MAX;
        if (newNumber == oldNumber) {
            WriteEntityDelta(out, old[oldIndex++], entities[newIndex++], false);
        } else if (newNumber < oldNumber) {
            WriteEntityDelta(out, baselines[newNumber], entities[newIndex++], true);
        } else {
            // A removal names the old number. The reader has already kept the lower base entities,
            // so it drops exactly this one.
            WriteEntityHeader(out, kURemove, oldNumber);
            ++oldIndex;
        }
    }
    out.Short(0);  // entity 0 with no bits ends the list
}

}  // namespace

void WriteFrame(MessageWriter& out, const Frame& frame, const Frame* base,
                const QList<EntityState>& baselines) {
    // The frame number comes first, then the base frame's number, or -1 when there is none. With
    // no base, the entities here are coded from the baselines and the player state from a default
    // one.
    out.Byte(kOpFrame);
    out.Long(frame.serverFrame);
    out.Long(base ? base->serverFrame : -1);
    out.Byte(frame.suppressCount);
    // The area bits go as a one-byte count followed by the bytes.
    out.Byte(uint32_t(frame.areaBits.size()));
    out.Data(frame.areaBits);
    out.Byte(kOpPlayerInfo);
    WritePlayerState(out, base ? base->player : PlayerState(), frame.player);
    out.Byte(kOpPacketEntities);
    WritePacketEntities(out, base, baselines, frame.entities);
}

}  // namespace vek::demo::q2
