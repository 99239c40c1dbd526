#pragma once

#include <QByteArray>
#include <QList>
#include <array>
#include <cstdint>
#include <vector>

#include "demo/quake2_message.h"
#include "demo/quake2_protocol.h"

// The states of Quake II protocol 34 and their delta encodings: entities
// (from a baseline or the same entity in an earlier frame), the player state
// and a frame's entity list. Values are kept as the wire carries them
// (coordinates in eighths, angles as their byte or short), so writing them
// again gives exactly the same state. Reading follows the client exactly;
// writing picks the bits and widths that make the client's reading give back
// exactly the state given.
namespace vek::demo::quake2 {

// One entity as a frame or a baseline holds it.
struct EntityState {
    int32_t Number = 0;
    std::array<int16_t, 3> Origin{};
    std::array<int8_t, 3> Angles{};
    std::array<int16_t, 3> OldOrigin{};
    std::array<uint8_t, 4> ModelIndex{};  // modelindex, modelindex2..4
    int32_t Frame = 0;
    int32_t SkinNum = 0;
    int32_t Effects = 0;
    int32_t RenderFx = 0;
    int32_t Solid = 0;
    uint8_t Sound = 0;
    uint8_t Event = 0;

    bool operator==(const EntityState&) const = default;
};

// The player's view and movement state in a frame.
struct PlayerState {
    uint8_t PmType = 0;
    std::array<int16_t, 3> Origin{};
    std::array<int16_t, 3> Velocity{};
    uint8_t PmTime = 0;
    uint8_t PmFlags = 0;
    int16_t Gravity = 0;
    std::array<int16_t, 3> DeltaAngles{};
    std::array<int8_t, 3> ViewOffset{};
    std::array<int16_t, 3> ViewAngles{};
    std::array<int8_t, 3> KickAngles{};
    uint8_t GunIndex = 0;
    uint8_t GunFrame = 0;
    std::array<int8_t, 3> GunOffset{};
    std::array<int8_t, 3> GunAngles{};
    std::array<uint8_t, 4> Blend{};
    uint8_t Fov = 0;
    uint8_t RdFlags = 0;
    std::array<int16_t, kMaxStats> Stats{};

    bool operator==(const PlayerState&) const = default;
};

// One decoded frame: a full state, whatever it was delta'd from.
struct Frame {
    int32_t ServerFrame = 0;
    // How it arrived: the frame it was delta'd from (<= 0: none) and whether
    // the client had that base (a frame it would show).
    int32_t DeltaFrame = 0;
    bool Valid = false;
    uint8_t SuppressCount = 0;
    QByteArray AreaMask;
    PlayerState Player;
    std::vector<EntityState> Entities;  // by increasing number

    bool operator==(const Frame&) const = default;
};

// An entity's header: its delta bits and number.
struct EntityHeader {
    uint32_t Bits = 0;
    int32_t Number = 0;
};
EntityHeader ReadEntityHeader(MessageReader& in);

// The entity `from` becomes under a delta: every field as in `from` but
// those the bits name; the old origin is `from`'s origin unless sent, and
// the event is cleared unless sent.
EntityState ReadDeltaEntity(MessageReader& in, const EntityState& from, const EntityHeader& header);
// Writes the delta that turns `from` into `to`. With nothing to send it
// writes nothing, unless force (an entity that must be named).
void WriteDeltaEntity(MessageWriter& out, const EntityState& from, const EntityState& to,
                      bool force);
// What an entity of the base frame becomes when a frame does not name it.
EntityState Unchanged(const EntityState& from);

PlayerState ReadDeltaPlayerState(MessageReader& in, const PlayerState& from);
void WriteDeltaPlayerState(MessageWriter& out, const PlayerState& from, const PlayerState& to);

// A frame's entity list after svc_packetentities, up to its terminating
// entity 0: each named entity delta'd from the base frame's (when it has
// one) or its baseline, removals dropped, the base's other entities kept.
// base is null for a frame that is not delta'd. Throws DemoError on an entity
// number out of range or out of order.
std::vector<EntityState> ReadPacketEntities(MessageReader& in, const Frame* base,
                                            const QList<EntityState>& baselines);

// Writes a whole svc_frame op for frame, delta'd from base (null: from
// nothing, delta frame -1) with the given baselines.
void WriteFrame(MessageWriter& out, const Frame& frame, const Frame* base,
                const QList<EntityState>& baselines);

}  // namespace vek::demo::quake2
