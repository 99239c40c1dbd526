#pragma once

#include <QByteArrayView>
#include <array>
#include <cstdint>

#include "demo/quake3_message.h"
#include "demo/quake3_protocol.h"

namespace vek::demo::quake3 {

// One networked field: its name in the game's structures and its width in
// bits (0: a float, negative: a signed integer of that many bits).
struct FieldInfo {
    const char* Name;
    int Bits;
};

// The fields in the order the game sends them.
const std::array<FieldInfo, kEntityFieldCount>& EntityFields();
const std::array<FieldInfo, kPlayerFieldCount>& PlayerFields();
// A field's index by its name ("pos.trBase[0]", "clientNum"), -1 if none.
int EntityFieldIndex(QByteArrayView name);
int PlayerFieldIndex(QByteArrayView name);

// An entity as the game holds it: its number and its fields in sending
// order; a float field holds the float's bit pattern.
struct EntityState {
    int32_t Number = 0;
    std::array<int32_t, kEntityFieldCount> Fields{};

    bool operator==(const EntityState&) const = default;
};

// The player's own state: its fields in sending order (floats as bit
// patterns) and its four arrays.
struct PlayerState {
    std::array<int32_t, kPlayerFieldCount> Fields{};
    std::array<int32_t, kPlayerArraySize> Stats{};
    std::array<int32_t, kPlayerArraySize> Persistant{};
    std::array<int32_t, kPlayerArraySize> Ammo{};
    std::array<int32_t, kPlayerArraySize> Powerups{};

    bool operator==(const PlayerState&) const = default;
};

// Reads an entity's change against `from`, the entity number already read.
// A removed entity comes back as the game makes it: all zero, numbered
// kNoEntity.
EntityState ReadDeltaEntity(BitReader& reader, const EntityState& from, int number);
// Writes `to` (its number, then its change against `from`), with the two
// bits of "no change" when nothing changed.
void WriteDeltaEntity(BitWriter& writer, const EntityState& from, const EntityState& to);
// Writes an entity number and the bit that removes it.
void WriteRemovedEntity(BitWriter& writer, int number);

PlayerState ReadDeltaPlayerState(BitReader& reader, const PlayerState& from);
void WriteDeltaPlayerState(BitWriter& writer, const PlayerState& from, const PlayerState& to);

}  // namespace vek::demo::quake3
