/*
 * Reads and writes the delta encodings of entity states, player states and a frame's packet entity
 * list. Each state is sent as a set of bits naming the changed fields, followed by those fields in
 * a fixed order. The readers copy a base and overwrite the flagged fields, and the writers build
 * the bits by comparing against the same base. ReadPacketEntities merges the listed entities with
 * the base frame's entities in increasing number order. WriteFrame emits a svc_frame that the
 * session reader parses back, so each writer must send fields in exactly the order its reader
 * consumes them.
 */
#include "demo/quake2_states.h"

#include <climits>
#include <string>

#include "demo/demo_error.h"

namespace vek::demo::quake2 {
namespace {

// A 32-bit field that travels as a byte (bit8), a short (bit16) or, with
// both bits, a long.
int32_t ReadSized(MessageReader& in, uint32_t bits, uint32_t bit8, uint32_t bit16,
                  int32_t current) {
    // Both bits together mean a long; one bit alone means a byte or a short; with neither bit set,
    // the current value is kept.
    if ((bits & (bit8 | bit16)) == (bit8 | bit16)) return in.Long();
    if (bits & bit8) return in.Byte();
    if (bits & bit16) return in.Short();
    return current;
}

// The narrowest of those that reads back as value.
uint32_t SizeBits(int32_t value, uint32_t bit8, uint32_t bit16) {
    // For example, 200 needs bit8, while -1 and 300 need bit16 because the byte is read unsigned,
    // and 70000 needs both bits, so it is sent as a long.
    if (value >= 0 && value <= UINT8_MAX) return bit8;
    if (value >= INT16_MIN && value <= INT16_MAX) return bit16;
    return bit8 | bit16;
}

// Mirrors ReadSized, so the width chosen by SizeBits is the width written; with neither bit set,
// nothing is written.
void WriteSized(MessageWriter& out, uint32_t bits, uint32_t bit8, uint32_t bit16, int32_t value) {
    if ((bits & (bit8 | bit16)) == (bit8 | bit16)) {
        out.Long(value);
    } else if (bits & bit8) {
        out.Byte(uint32_t(value));
    } else if (bits & bit16) {
        out.Short(value);
    }
}

// Numbers of 256 or more force the 16-bit number flag. A more-bits flag is added for each higher
// byte of bits that is non-zero, plus all lower ones. Bits in 0x00ff0000 therefore send three bit
// bytes, and the reader sees each flag before deciding whether to read the next byte.
void WriteEntityHeader(MessageWriter& out, uint32_t bits, int32_t number) {
    if (number >= 256) bits |= kUNumber16;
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

const std::vector<EntityState> kNoEntities;

}  // namespace

// Reads the low byte first; each more-bits flag says whether one more byte of bits follows, and
// the 16-bit number flag chooses between a short and a byte for the number.
EntityHeader ReadEntityHeader(MessageReader& in) {
    EntityHeader header;
    header.Bits = in.Byte();
    if (header.Bits & kUMoreBits1) header.Bits |= uint32_t(in.Byte()) << 8;
    if (header.Bits & kUMoreBits2) header.Bits |= uint32_t(in.Byte()) << 16;
    if (header.Bits & kUMoreBits3) header.Bits |= uint32_t(in.Byte()) << 24;
    header.Number = (header.Bits & kUNumber16) ? in.Short() : in.Byte();
    return header;
}

EntityState ReadDeltaEntity(MessageReader& in, const EntityState& from,
                            const EntityHeader& header) {
    const uint32_t bits = header.Bits;
    // Unflagged fields keep the base's values, except that the old origin defaults to the base's
    // origin and the number always comes from the header.
    EntityState to = from;
    to.OldOrigin = from.Origin;
    to.Number = header.Number;
    if (bits & kUModel) to.ModelIndex[0] = in.Byte();
    if (bits & kUModel2) to.ModelIndex[1] = in.Byte();
    if (bits & kUModel3) to.ModelIndex[2] = in.Byte();
    if (bits & kUModel4) to.ModelIndex[3] = in.Byte();
    if (bits & kUFrame8) to.Frame = in.Byte();
    // With both frame bits set, a byte and then a short are read, and the short's value wins.
    if (bits & kUFrame16) to.Frame = in.Short();
    to.SkinNum = ReadSized(in, bits, kUSkin8, kUSkin16, to.SkinNum);
    to.Effects = ReadSized(in, bits, kUEffects8, kUEffects16, to.Effects);
    to.RenderFx = ReadSized(in, bits, kURenderFx8, kURenderFx16, to.RenderFx);
    if (bits & kUOrigin1) to.Origin[0] = in.Short();
    if (bits & kUOrigin2) to.Origin[1] = in.Short();
    if (bits & kUOrigin3) to.Origin[2] = in.Short();
    if (bits & kUAngle1) to.Angles[0] = in.Char();
    if (bits & kUAngle2) to.Angles[1] = in.Char();
    if (bits & kUAngle3) to.Angles[2] = in.Char();
    if (bits & kUOldOrigin) ReadShorts(in, to.OldOrigin);
    if (bits & kUSound) to.Sound = in.Byte();
    // The event is never carried over from the base: it is zero unless sent.
    to.Event = (bits & kUEvent) ? in.Byte() : 0;
    if (bits & kUSolid) to.Solid = in.Short();
    return to;
}

// An entity the delta leaves out becomes this: the same result ReadDeltaEntity gives with no bits
// set.
EntityState Unchanged(const EntityState& from) {
    EntityState to = from;
    to.OldOrigin = from.Origin;
    to.Event = 0;
    return to;
}

void WriteDeltaEntity(MessageWriter& out, const EntityState& from, const EntityState& to,
                      bool force) {
    uint32_t bits = 0;
    if (to.ModelIndex[0] != from.ModelIndex[0]) bits |= kUModel;
    if (to.ModelIndex[1] != from.ModelIndex[1]) bits |= kUModel2;
    if (to.ModelIndex[2] != from.ModelIndex[2]) bits |= kUModel3;
    if (to.ModelIndex[3] != from.ModelIndex[3]) bits |= kUModel4;
    if (to.Frame != from.Frame)
        bits |= (to.Frame >= 0 && to.Frame <= UINT8_MAX) ? kUFrame8 : kUFrame16;
    if (to.SkinNum != from.SkinNum) bits |= SizeBits(to.SkinNum, kUSkin8, kUSkin16);
    if (to.Effects != from.Effects) bits |= SizeBits(to.Effects, kUEffects8, kUEffects16);
    if (to.RenderFx != from.RenderFx) bits |= SizeBits(to.RenderFx, kURenderFx8, kURenderFx16);
    if (to.Origin[0] != from.Origin[0]) bits |= kUOrigin1;
    if (to.Origin[1] != from.Origin[1]) bits |= kUOrigin2;
    if (to.Origin[2] != from.Origin[2]) bits |= kUOrigin3;
    if (to.Angles[0] != from.Angles[0]) bits |= kUAngle1;
    if (to.Angles[1] != from.Angles[1]) bits |= kUAngle2;
    if (to.Angles[2] != from.Angles[2]) bits |= kUAngle3;
    // Reading sets the old origin to the base's origin and clears the event
    // unless they are sent.
    if (to.OldOrigin != from.Origin) bits |= kUOldOrigin;
    if (to.Sound != from.Sound) bits |= kUSound;
    // Any non-zero event is sent, even when it matches the base, because reading clears an event
    // that is not sent.
    if (to.Event != 0) bits |= kUEvent;
    if (to.Solid != from.Solid) bits |= kUSolid;
    // force makes an unchanged entity still send its header; a new entity with no header would be
    // absent from the list that is read back.
    if (bits == 0 && !force) return;

    WriteEntityHeader(out, bits, to.Number);
    if (bits & kUModel) out.Byte(to.ModelIndex[0]);
    if (bits & kUModel2) out.Byte(to.ModelIndex[1]);
    if (bits & kUModel3) out.Byte(to.ModelIndex[2]);
    if (bits & kUModel4) out.Byte(to.ModelIndex[3]);
    if (bits & kUFrame8) out.Byte(uint32_t(to.Frame));
    if (bits & kUFrame16) out.Short(to.Frame);
    WriteSized(out, bits, kUSkin8, kUSkin16, to.SkinNum);
    WriteSized(out, bits, kUEffects8, kUEffects16, to.Effects);
    WriteSized(out, bits, kURenderFx8, kURenderFx16, to.RenderFx);
    if (bits & kUOrigin1) out.Short(to.Origin[0]);
    if (bits & kUOrigin2) out.Short(to.Origin[1]);
    if (bits & kUOrigin3) out.Short(to.Origin[2]);
    if (bits & kUAngle1) out.Byte(uint32_t(to.Angles[0]));
    if (bits & kUAngle2) out.Byte(uint32_t(to.Angles[1]));
    if (bits & kUAngle3) out.Byte(uint32_t(to.Angles[2]));
    if (bits & kUOldOrigin) WriteShorts(out, to.OldOrigin);
    if (bits & kUSound) out.Byte(to.Sound);
    if (bits & kUEvent) out.Byte(to.Event);
    if (bits & kUSolid) out.Short(to.Solid);
}

PlayerState ReadDeltaPlayerState(MessageReader& in, const PlayerState& from) {
    PlayerState to = from;
    // The flags arrive as a short and are taken as unsigned 16 bits, so a set top bit does not
    // sign-extend into the higher flag bits.
    const uint32_t flags = uint16_t(in.Short());
    if (flags & kPsType) to.PmType = in.Byte();
    if (flags & kPsOrigin) ReadShorts(in, to.Origin);
    if (flags & kPsVelocity) ReadShorts(in, to.Velocity);
    if (flags & kPsTime) to.PmTime = in.Byte();
    if (flags & kPsFlags) to.PmFlags = in.Byte();
    if (flags & kPsGravity) to.Gravity = in.Short();
    if (flags & kPsDeltaAngles) ReadShorts(in, to.DeltaAngles);
    if (flags & kPsViewOffset) ReadChars(in, to.ViewOffset);
    if (flags & kPsViewAngles) ReadShorts(in, to.ViewAngles);
    if (flags & kPsKickAngles) ReadChars(in, to.KickAngles);
    if (flags & kPsWeaponIndex) to.GunIndex = in.Byte();
    if (flags & kPsWeaponFrame) {
        to.GunFrame = in.Byte();
        ReadChars(in, to.GunOffset);
        ReadChars(in, to.GunAngles);
    }
    if (flags & kPsBlend) {
        for (auto& value : to.Blend) value = in.Byte();
    }
    if (flags & kPsFov) to.Fov = in.Byte();
    if (flags & kPsRdFlags) to.RdFlags = in.Byte();
    // Each set bit i of the long is followed by one short for stat i, in increasing i.
    const auto statBits = uint32_t(in.Long());
    for (int i = 0; i < kMaxStats; ++i) {
        if (statBits & (1u << i)) to.Stats[i] = in.Short();
    }
    return to;
}

void WriteDeltaPlayerState(MessageWriter& out, const PlayerState& from, const PlayerState& to) {
    uint32_t flags = 0;
    if (to.PmType != from.PmType) flags |= kPsType;
    if (to.Origin != from.Origin) flags |= kPsOrigin;
    if (to.Velocity != from.Velocity) flags |= kPsVelocity;
    if (to.PmTime != from.PmTime) flags |= kPsTime;
    if (to.PmFlags != from.PmFlags) flags |= kPsFlags;
    if (to.Gravity != from.Gravity) flags |= kPsGravity;
    if (to.DeltaAngles != from.DeltaAngles) flags |= kPsDeltaAngles;
    if (to.ViewOffset != from.ViewOffset) flags |= kPsViewOffset;
    if (to.ViewAngles != from.ViewAngles) flags |= kPsViewAngles;
    if (to.KickAngles != from.KickAngles) flags |= kPsKickAngles;
    if (to.GunIndex != from.GunIndex) flags |= kPsWeaponIndex;
    // Gun frame, offset and angles travel as one group, so a change in any of them resends all
    // three.
    if (to.GunFrame != from.GunFrame || to.GunOffset != from.GunOffset ||
        to.GunAngles != from.GunAngles) {
        flags |= kPsWeaponFrame;
    }
    if (to.Blend != from.Blend) flags |= kPsBlend;
    if (to.Fov != from.Fov) flags |= kPsFov;
    if (to.RdFlags != from.RdFlags) flags |= kPsRdFlags;

    out.Short(int32_t(flags));
    if (flags & kPsType) out.Byte(to.PmType);
    if (flags & kPsOrigin) WriteShorts(out, to.Origin);
    if (flags & kPsVelocity) WriteShorts(out, to.Velocity);
    if (flags & kPsTime) out.Byte(to.PmTime);
    if (flags & kPsFlags) out.Byte(to.PmFlags);
    if (flags & kPsGravity) out.Short(to.Gravity);
    if (flags & kPsDeltaAngles) WriteShorts(out, to.DeltaAngles);
    if (flags & kPsViewOffset) WriteBytes(out, to.ViewOffset);
    if (flags & kPsViewAngles) WriteShorts(out, to.ViewAngles);
    if (flags & kPsKickAngles) WriteBytes(out, to.KickAngles);
    if (flags & kPsWeaponIndex) out.Byte(to.GunIndex);
    if (flags & kPsWeaponFrame) {
        out.Byte(to.GunFrame);
        WriteBytes(out, to.GunOffset);
        WriteBytes(out, to.GunAngles);
    }
    if (flags & kPsBlend) WriteBytes(out, to.Blend);
    if (flags & kPsFov) out.Byte(to.Fov);
    if (flags & kPsRdFlags) out.Byte(to.RdFlags);
    uint32_t statBits = 0;
    for (int i = 0; i < kMaxStats; ++i) {
        if (to.Stats[i] != from.Stats[i]) statBits |= 1u << i;
    }
    // The stat bits are always written, even when they are zero, because the reader always reads
    // this long.
    out.Long(int32_t(statBits));
    for (int i = 0; i < kMaxStats; ++i) {
        if (statBits & (1u << i)) out.Short(to.Stats[i]);
    }
}

std::vector<EntityState> ReadPacketEntities(MessageReader& in, const Frame* base,
                                            const QList<EntityState>& baselines) {
    const std::vector<EntityState>& old = base ? base->Entities : kNoEntities;
    std::vector<EntityState> entities;
    entities.reserve(old.size() + 16);
    size_t oldIndex = 0;
    // Once the base list is used up, the next number counts as INT32_MAX, so the loops below take
    // nothing more from it.
    const auto oldNumber = [&] { return oldIndex < old.size() ? old[oldIndex].Number : INT32_MAX; };
    int32_t previous = 0;
    for (;;) {
        const EntityHeader header = ReadEntityHeader(in);
        if (header.Number < 0 || header.Number >= kMaxEntities) {
            throw DemoError("frame entity number " + std::to_string(header.Number) +
                            " out of range");
        }
        // Number 0 ends the list. previous starts at 0, so the first entity listed must be at
        // least 1.
        if (header.Number == 0) break;
        // The server names entities in increasing order; the client relies
        // on it to merge them with the base frame's.
        if (header.Number <= previous) {
            throw DemoError("frame entity " + std::to_string(header.Number) + " after entity " +
                            std::to_string(previous));
        }
        previous = header.Number;
        // The base's entities before this one stay as they were.
        while (oldNumber() < header.Number) entities.push_back(Unchanged(old[oldIndex++]));
        if (header.Bits & kURemove) {
            // The client drops the base's next entity, whichever it is.
            if (oldIndex < old.size()) ++oldIndex;
            continue;
        }
        if (oldNumber() == header.Number) {
            entities.push_back(ReadDeltaEntity(in, old[oldIndex++], header));
        } else {
            // An entity not in the base frame is read as a delta from its baseline.
            entities.push_back(ReadDeltaEntity(in, baselines[header.Number], header));
        }
    }
    while (oldIndex < old.size()) entities.push_back(Unchanged(old[oldIndex++]));
    return entities;
}

namespace {

// Merges the base's entities and the new entities by number; both lists must be in increasing
// order. Equal numbers give an unforced delta, which is omitted when unchanged because the reader
// carries it over. A new number gives a forced delta from its baseline, and a base number missing
// from the new list gives a remove header.
void WritePacketEntities(MessageWriter& out, const Frame* base, const QList<EntityState>& baselines,
                         const std::vector<EntityState>& entities) {
    const std::vector<EntityState>& old = base ? base->Entities : kNoEntities;
    size_t oldIndex = 0;
    size_t newIndex = 0;
    while (oldIndex < old.size() || newIndex < entities.size()) {
        const int32_t oldNumber = oldIndex < old.size() ? old[oldIndex].Number : INT32_MAX;
        const int32_t newNumber =
            newIndex < entities.size() ? entities[newIndex].Number : INT32_MAX;
        if (newNumber == oldNumber) {
            WriteDeltaEntity(out, old[oldIndex++], entities[newIndex++], false);
        } else if (newNumber < oldNumber) {
            WriteDeltaEntity(out, baselines[newNumber], entities[newIndex++], true);
        } else {
            WriteEntityHeader(out, kURemove, oldNumber);
            ++oldIndex;
        }
    }
    // The two zero bytes read back as an empty bits byte and entity number 0.
    out.Short(0);  // entity 0 with no bits ends the list
}

}  // namespace

void WriteFrame(MessageWriter& out, const Frame& frame, const Frame* base,
                const QList<EntityState>& baselines) {
    out.Byte(kOpFrame);
    out.Long(frame.ServerFrame);
    // With no base, -1 is sent, which the reader takes as a frame that is not a delta.
    out.Long(base ? base->ServerFrame : -1);
    out.Byte(frame.SuppressCount);
    out.Byte(uint32_t(frame.AreaMask.size()));
    out.Data(frame.AreaMask);
    out.Byte(kOpPlayerInfo);
    WriteDeltaPlayerState(out, base ? base->Player : PlayerState(), frame.Player);
    out.Byte(kOpPacketEntities);
    WritePacketEntities(out, base, baselines, frame.Entities);
}

}  // namespace vek::demo::quake2
