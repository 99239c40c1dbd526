/*
 * Encodes and decodes the game's delta compression of entity and player states. Each state is a
 * flat array of int32 fields in the order of the two field tables, and a message carries only the
 * fields that differ from a base state. Readers copy the base and overwrite the fields the bits
 * name. Writers compare base and target, send a field count up to the last change, then one
 * changed bit per field. Floats travel as their bit patterns, shortened to 13 bits when they hold
 * a small whole number. The four player arrays follow the player fields under their own flag and a
 * mask of changed slots.
 */
#include "demo/quake3_states.h"

#include <bit>
#include <cmath>

#include "demo/demo_error.h"

namespace vek::demo::quake3 {
namespace {

// Every field of an entity in the order the game sends it (most often
// changed first, so that the count of fields sent stays small).
constexpr std::array<FieldInfo, kEntityFieldCount> kEntityFields{
    {{"pos.trTime", 32},
     {"pos.trBase[0]", 0},
     {"pos.trBase[1]", 0},
     {"pos.trDelta[0]", 0},
     {"pos.trDelta[1]", 0},
     {"pos.trBase[2]", 0},
     {"apos.trBase[1]", 0},
     {"pos.trDelta[2]", 0},
     {"apos.trBase[0]", 0},
     {"event", 10},
     {"angles2[1]", 0},
     {"eType", 8},
     {"torsoAnim", 8},
     {"eventParm", 8},
     {"legsAnim", 8},
     {"groundEntityNum", kEntityNumberBits},
     {"pos.trType", 8},
     {"eFlags", 19},
     {"otherEntityNum", kEntityNumberBits},
     {"weapon", 8},
     {"clientNum", 8},
     {"angles[1]", 0},
     {"pos.trDuration", 32},
     {"apos.trType", 8},
     {"origin[0]", 0},
     {"origin[1]", 0},
     {"origin[2]", 0},
     {"solid", 24},
     {"powerups", kEntityPowerupsBits},
     {"modelindex", 8},
     {"otherEntityNum2", kEntityNumberBits},
     {"loopSound", 8},
     {"generic1", 8},
     {"origin2[2]", 0},
     {"origin2[0]", 0},
     {"origin2[1]", 0},
     {"modelindex2", 8},
     {"angles[0]", 0},
     {"time", 32},
     {"apos.trTime", 32},
     {"apos.trDuration", 32},
     {"apos.trBase[2]", 0},
     {"apos.trDelta[0]", 0},
     {"apos.trDelta[1]", 0},
     {"apos.trDelta[2]", 0},
     {"time2", 32},
     {"angles[2]", 0},
     {"angles2[0]", 0},
     {"angles2[2]", 0},
     {"constantLight", 32},
     {"frame", 16}}};

// Player fields in sending order. A negative width means the reader sign-extends that many bits
// through ReadSigned, while the writer sends the same count of low bits.
constexpr std::array<FieldInfo, kPlayerFieldCount> kPlayerFields{
    {{"commandTime", 32},
     {"origin[0]", 0},
     {"origin[1]", 0},
     {"bobCycle", 8},
     {"velocity[0]", 0},
     {"velocity[1]", 0},
     {"viewangles[1]", 0},
     {"viewangles[0]", 0},
     {"weaponTime", -16},
     {"origin[2]", 0},
     {"velocity[2]", 0},
     {"legsTimer", 8},
     {"pm_time", -16},
     {"eventSequence", 16},
     {"torsoAnim", 8},
     {"movementDir", 4},
     {"events[0]", 8},
     {"legsAnim", 8},
     {"events[1]", 8},
     {"pm_flags", 16},
     {"groundEntityNum", kEntityNumberBits},
     {"weaponstate", 4},
     {"eFlags", 16},
     {"externalEvent", 10},
     {"gravity", 16},
     {"speed", 16},
     {"delta_angles[1]", 16},
     {"externalEventParm", 8},
     {"viewheight", -8},
     {"damageEvent", 8},
     {"damageYaw", 8},
     {"damagePitch", 8},
     {"damageCount", 8},
     {"generic1", 8},
     {"pm_type", 8},
     {"delta_angles[0]", 16},
     {"delta_angles[2]", 16},
     {"torsoTimer", 12},
     {"eventParms[0]", 8},
     {"eventParms[1]", 8},
     {"clientNum", 8},
     {"weapon", 5},
     {"viewangles[2]", 0},
     {"grapplePoint[0]", 0},
     {"grapplePoint[1]", 0},
     {"grapplePoint[2]", 0},
     {"jumppad_ent", kEntityNumberBits},
     {"loopSound", 16}}};

// A float that is a whole number in this range travels as 13 bits.
constexpr int kFloatIntBits = 13;
// Whole floats from -4096 to 4095 are sent biased by 4096, so the 13 bits hold 0..8191; for
// example 100.0 goes as 4196.
constexpr int kFloatIntBias = 1 << (kFloatIntBits - 1);

// Whether the float with this bit pattern travels as a 13-bit integer:
// a whole number in range whose float has exactly this pattern (so -0.0,
// which the game would turn into 0.0, goes as its 32 raw bits and stays
// exact).
bool IsSmallWholeFloat(int32_t pattern, int& whole) {
    // Reinterprets the field's stored bit pattern as a float; NaN and infinities fail isfinite and
    // fall back to raw bits.
    const float value = std::bit_cast<float>(pattern);
    if (!std::isfinite(value) || value < -kFloatIntBias || value >= kFloatIntBias) return false;
    whole = static_cast<int>(value);
    // The round trip rejects fractions and -0.0: 1.5 truncates to 1, whose float pattern differs
    // from 1.5's, so 1.5 goes raw.
    return std::bit_cast<int32_t>(static_cast<float>(whole)) == pattern;
}

int32_t ReadFloatValue(BitReader& reader) {
    // A 0 bit marks the 13-bit whole form; the value is unbiased and rebuilt as a float pattern,
    // so 4196 gives back 100.0's pattern.
    if (reader.ReadBits(1) == 0) {
        const int whole = static_cast<int>(reader.ReadBits(kFloatIntBits)) - kFloatIntBias;
        return std::bit_cast<int32_t>(static_cast<float>(whole));
    }
    return static_cast<int32_t>(reader.ReadBits(32));
}

// Mirrors ReadFloatValue: one flag bit, then either 13 biased bits or all 32 raw bits.
void WriteFloatValue(BitWriter& writer, int32_t pattern) {
    int whole = 0;
    if (IsSmallWholeFloat(pattern, whole)) {
        writer.WriteBits(0, 1);
        writer.WriteBits(static_cast<uint32_t>(whole + kFloatIntBias), kFloatIntBits);
    } else {
        writer.WriteBits(1, 1);
        writer.WriteBits(static_cast<uint32_t>(pattern), 32);
    }
}

int32_t ReadIntValue(BitReader& reader, int bits) {
    // Negative widths are signed fields, read with sign extension from -bits bits; positive widths
    // are read unsigned.
    return bits < 0 ? reader.ReadSigned(-bits) : static_cast<int32_t>(reader.ReadBits(bits));
}

// Linear search by exact name that returns the first match, or -1 when no name matches.
template <size_t N>
int IndexByName(const std::array<FieldInfo, N>& fields, QByteArrayView name) {
    for (size_t i = 0; i < N; ++i) {
        if (name == QByteArrayView(fields[i].Name)) return static_cast<int>(i);
    }
    return -1;
}

// The number of fields up to and including the last one that differs.
template <size_t N>
int LastChanged(const std::array<int32_t, N>& from, const std::array<int32_t, N>& to) {
    // Scans from the end so the result is the count to send. With from {1,2,3} and to {1,5,3} it
    // returns 2, and the reader keeps the third field from its base. It returns 0 when the arrays
    // are equal.
    for (int i = static_cast<int>(N); i > 0; --i) {
        if (from[static_cast<size_t>(i - 1)] != to[static_cast<size_t>(i - 1)]) return i;
    }
    return 0;
}

// Bit i is set when slot i differs; for example, changes in slots 0 and 3 give mask 0b1001.
uint32_t ChangedMask(const std::array<int32_t, kPlayerArraySize>& from,
                     const std::array<int32_t, kPlayerArraySize>& to) {
    uint32_t mask = 0;
    for (int i = 0; i < kPlayerArraySize; ++i) {
        if (from[static_cast<size_t>(i)] != to[static_cast<size_t>(i)]) mask |= 1u << i;
    }
    return mask;
}

// A leading 0 bit means the array is unchanged and keeps its base values; otherwise the mask names
// the slots that follow, in ascending order.
void ReadArray(BitReader& reader, std::array<int32_t, kPlayerArraySize>& values, int valueBits) {
    if (reader.ReadBits(1) == 0) return;
    const uint32_t mask = reader.ReadBits(kPlayerArraySize);
    for (int i = 0; i < kPlayerArraySize; ++i) {
        if ((mask & (1u << i)) == 0) continue;
        // A 32-bit width uses ReadLong; other widths are read as signed values.
        values[static_cast<size_t>(i)] =
            valueBits == 32 ? reader.ReadLong() : reader.ReadSigned(valueBits);
    }
}

// An unchanged array costs one 0 bit, which is what lets ReadArray keep the base.
void WriteArray(BitWriter& writer, const std::array<int32_t, kPlayerArraySize>& from,
                const std::array<int32_t, kPlayerArraySize>& to, int valueBits) {
    const uint32_t mask = ChangedMask(from, to);
    if (mask == 0) {
        writer.WriteBits(0, 1);
        return;
    }
    writer.WriteBits(1, 1);
    writer.WriteBits(mask, kPlayerArraySize);
    for (int i = 0; i < kPlayerArraySize; ++i) {
        if ((mask & (1u << i)) != 0) {
            writer.WriteBits(static_cast<uint32_t>(to[static_cast<size_t>(i)]), valueBits);
        }
    }
}

}  // namespace

const std::array<FieldInfo, kEntityFieldCount>& EntityFields() {
    return kEntityFields;
}

const std::array<FieldInfo, kPlayerFieldCount>& PlayerFields() {
    return kPlayerFields;
}

// Maps the game's name for a field to its slot in EntityState::Fields.
int EntityFieldIndex(QByteArrayView name) {
    return IndexByName(kEntityFields, name);
}

int PlayerFieldIndex(QByteArrayView name) {
    return IndexByName(kPlayerFields, name);
}

// The caller has already read the entity number. The first bit here is the remove flag, and the
// second says whether any fields follow.
EntityState ReadDeltaEntity(BitReader& reader, const EntityState& from, int number) {
    EntityState to;
    if (reader.ReadBits(1) == 1) {
        // A removed entity has every field zero and only its number set to kNoEntity.
        to.Number = kNoEntity;
        return to;
    }
    // From here the result starts as the base, so fields past the count, or with a 0 changed bit,
    // keep the base's value.
    to = from;
    to.Number = number;
    if (reader.ReadBits(1) == 0) return to;
    const int count = reader.ReadByte();
    // A count above the table size cannot come from a valid stream and would index past the field
    // table.
    if (count > kEntityFieldCount) throw DemoError("invalid entity field count");
    for (int i = 0; i < count; ++i) {
        if (reader.ReadBits(1) == 0) continue;
        const int bits = kEntityFields[static_cast<size_t>(i)].Bits;
        int32_t& value = to.Fields[static_cast<size_t>(i)];
        // An entity field may be sent as plain zero.
        if (reader.ReadBits(1) == 0) {
            value = 0;
        } else {
            // Nonzero values use the field's width: width 0 is a float, a negative width a signed
            // integer.
            value = bits == 0 ? ReadFloatValue(reader) : ReadIntValue(reader, bits);
        }
    }
    return to;
}

// Writes in the order ReadDeltaEntity expects once its caller has read the number: remove bit 0,
// changed bit, count byte, then for each field a changed bit, a nonzero bit and the value.
void WriteDeltaEntity(BitWriter& writer, const EntityState& from, const EntityState& to) {
    writer.WriteBits(static_cast<uint32_t>(to.Number), kEntityNumberBits);
    writer.WriteBits(0, 1);  // not removed
    // Fields past the last difference are left out; the reader keeps them from its base.
    const int count = LastChanged(from.Fields, to.Fields);
    if (count == 0) {
        writer.WriteBits(0, 1);  // no change
        return;
    }
    writer.WriteBits(1, 1);
    writer.WriteByte(count);
    for (int i = 0; i < count; ++i) {
        const int32_t value = to.Fields[static_cast<size_t>(i)];
        if (value == from.Fields[static_cast<size_t>(i)]) {
            writer.WriteBits(0, 1);
            continue;
        }
        writer.WriteBits(1, 1);
        // Zero costs a single extra bit, matching the reader's zero shortcut for entity fields.
        if (value == 0) {
            writer.WriteBits(0, 1);
            continue;
        }
        writer.WriteBits(1, 1);
        const int bits = kEntityFields[static_cast<size_t>(i)].Bits;
        if (bits == 0) {
            WriteFloatValue(writer, value);
        } else {
            // Signed fields are written as their low -bits bits, and the reader sign-extends them
            // back.
            writer.WriteBits(static_cast<uint32_t>(value), bits < 0 ? -bits : bits);
        }
    }
}

// Pairs with ReadDeltaEntity's first bit: a 1 after the number means removed, and no fields
// follow.
void WriteRemovedEntity(BitWriter& writer, int number) {
    writer.WriteBits(static_cast<uint32_t>(number), kEntityNumberBits);
    writer.WriteBits(1, 1);
}

// Unlike entities, player fields have no remove bit, no has-changes bit and no zero shortcut. The
// count byte comes first, and each changed field is sent at its full width.
PlayerState ReadDeltaPlayerState(BitReader& reader, const PlayerState& from) {
    PlayerState to = from;
    const int count = reader.ReadByte();
    if (count > kPlayerFieldCount) throw DemoError("invalid player state field count");
    for (int i = 0; i < count; ++i) {
        if (reader.ReadBits(1) == 0) continue;
        const int bits = kPlayerFields[static_cast<size_t>(i)].Bits;
        to.Fields[static_cast<size_t>(i)] =
            bits == 0 ? ReadFloatValue(reader) : ReadIntValue(reader, bits);
    }
    // One flag bit covers all four arrays. When it is set, each array has its own changed bit and
    // mask, in the order stats, persistant, ammo, powerups.
    if (reader.ReadBits(1) == 1) {
        ReadArray(reader, to.Stats, kStatsBits);
        ReadArray(reader, to.Persistant, kPersistantBits);
        ReadArray(reader, to.Ammo, kAmmoBits);
        ReadArray(reader, to.Powerups, kPowerupsBits);
    }
    return to;
}

// Mirrors ReadDeltaPlayerState; a count of 0 still writes the count byte.
void WriteDeltaPlayerState(BitWriter& writer, const PlayerState& from, const PlayerState& to) {
    const int count = LastChanged(from.Fields, to.Fields);
    writer.WriteByte(count);
    for (int i = 0; i < count; ++i) {
        const int32_t value = to.Fields[static_cast<size_t>(i)];
        if (value == from.Fields[static_cast<size_t>(i)]) {
            writer.WriteBits(0, 1);
            continue;
        }
        writer.WriteBits(1, 1);
        const int bits = kPlayerFields[static_cast<size_t>(i)].Bits;
        if (bits == 0) {
            WriteFloatValue(writer, value);
        } else {
            writer.WriteBits(static_cast<uint32_t>(value), bits < 0 ? -bits : bits);
        }
    }
    // The single 0 bit is enough only when all four arrays match; otherwise every array writes at
    // least its own flag bit.
    if (from.Stats == to.Stats && from.Persistant == to.Persistant && from.Ammo == to.Ammo &&
        from.Powerups == to.Powerups) {
        writer.WriteBits(0, 1);
        return;
    }
    writer.WriteBits(1, 1);
    WriteArray(writer, from.Stats, to.Stats, kStatsBits);
    WriteArray(writer, from.Persistant, to.Persistant, kPersistantBits);
    WriteArray(writer, from.Ammo, to.Ammo, kAmmoBits);
    WriteArray(writer, from.Powerups, to.Powerups, kPowerupsBits);
}

}  // namespace vek::demo::quake3
