#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "demo/q2_protocol.h"

// What a Quake II client holds while it plays a demo: the decoded game state
// the demo's messages build up. Values are kept as the wire carries them
// (coordinates in eighths, angles as their byte or short), so writing them
// again gives exactly the same state.
namespace vek::demo::q2 {

// One entity as a frame or a baseline holds it.
struct EntityState {
    int32_t number = 0;
    std::array<int16_t, 3> origin{};
    std::array<int8_t, 3> angles{};
    std::array<int16_t, 3> oldOrigin{};
    std::array<uint8_t, 4> modelIndex{};  // modelindex, modelindex2..4
    int32_t frame = 0;
    int32_t skinNum = 0;
    int32_t effects = 0;
    int32_t renderFx = 0;
    int32_t solid = 0;
    uint8_t sound = 0;
    uint8_t event = 0;

    bool operator==(const EntityState&) const = default;
};

// The player's view and movement state in a frame.
struct PlayerState {
    uint8_t pmType = 0;
    std::array<int16_t, 3> origin{};
    std::array<int16_t, 3> velocity{};
    uint8_t pmTime = 0;
    uint8_t pmFlags = 0;
    int16_t gravity = 0;
    std::array<int16_t, 3> deltaAngles{};
    std::array<int8_t, 3> viewOffset{};
    std::array<int16_t, 3> viewAngles{};
    std::array<int8_t, 3> kickAngles{};
    uint8_t gunIndex = 0;
    uint8_t gunFrame = 0;
    std::array<int8_t, 3> gunOffset{};
    std::array<int8_t, 3> gunAngles{};
    std::array<uint8_t, 4> blend{};
    uint8_t fov = 0;
    uint8_t rdFlags = 0;
    std::array<int16_t, kMaxStats> stats{};

    bool operator==(const PlayerState&) const = default;
};

// One decoded frame: a full state, whatever it was delta'd from.
struct Frame {
    int32_t serverFrame = 0;
    // How it arrived: the frame it was delta'd from (<= 0: none) and whether
    // the client had that base (a frame it would show).
    int32_t deltaFrame = 0;
    bool valid = false;
    uint8_t suppressCount = 0;
    QByteArray areaBits;
    PlayerState player;
    std::vector<EntityState> entities;  // by increasing number

    bool operator==(const Frame&) const = default;
};

struct ServerData {
    int32_t protocol = 0;
    int32_t serverCount = 0;
    uint8_t attractLoop = 0;
    QByteArray gameDir;
    int16_t playerNum = 0;
    QByteArray levelName;

    bool operator==(const ServerData&) const = default;
};

// A frame in the client's ring of the last kUpdateBackup frames, with where
// it stood in the order of reading (for the validity of later deltas).
struct FrameSlot {
    std::shared_ptr<const Frame> frame;
    int64_t parseEntitiesStart = 0;  // entities read before this frame's
    int64_t readOrder = 0;           // frames read before this one
};

// The game state at a message boundary. Copies share their parts (Qt's
// implicit sharing and shared frames), so keeping one per record is cheap.
struct DemoState {
    DemoState();

    bool serverDataRead = false;
    ServerData serverData;
    // The opening's "precache" command has come since the server data.
    bool precacheRead = false;
    // kMaxConfigStrings slots, each the slot's bytes up to its first zero
    // (64 bytes: the string runs on into the next slot).
    QList<QByteArray> configStrings;
    // kMaxEdicts baselines; one never sent is the null state with its number.
    QList<EntityState> baselines;
    std::array<FrameSlot, kUpdateBackup> frames;
    std::shared_ptr<const Frame> latestFrame;  // the newest frame read
    int64_t parseEntities = 0;
    int64_t framesRead = 0;
    QByteArray layout;
    QList<int16_t> inventory;  // kMaxItems

    // A demo can be entered here: the opening is complete and a frame came.
    bool CanEnter() const { return serverDataRead && precacheRead && latestFrame != nullptr; }
};

// Configstring index as the client reads it: from its slot on up to the
// first zero, running on through full slots.
QByteArray ConfigString(const DemoState& state, int index);
// Stores a configstring as the client's string copy does: the string and its
// zero from the slot on. Throws DemoError when it runs past the last slot.
void SetConfigString(DemoState& state, int index, QByteArrayView text);

// What differs between two states, or empty when they are the same game
// state: server data (the attract-loop flag aside), configstrings,
// baselines, layout, inventory, the opening flag and every kept frame's
// content (not how it arrived: its delta base and validity).
QString StateDifference(const DemoState& a, const DemoState& b);
// What differs between two frames, or empty. withArrival also compares the
// delta base and validity.
QString FrameDifference(const Frame& a, const Frame& b, bool withArrival);

}  // namespace vek::demo::q2
