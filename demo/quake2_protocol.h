#pragma once

#include <cstdint>

// Numbers of the Quake II network protocol 34 as its demos store it: the
// server-to-client ops, the bit masks of the delta encodings and the limits
// of the client that plays a demo.
namespace vek::demo::quake2 {

constexpr int32_t kProtocol = 34;

// A demo file is records of: int32 LE length, then the message. The end
// marker has length -1.
constexpr int kRecordHeaderSize = 4;
constexpr int32_t kEndMarkerLength = -1;

// Server-to-client ops, one byte each at the start of an op.
enum Op : uint8_t {
    kOpBad = 0,
    kOpMuzzleFlash = 1,
    kOpMuzzleFlash2 = 2,
    kOpTempEntity = 3,
    kOpLayout = 4,
    kOpInventory = 5,
    kOpNop = 6,
    kOpDisconnect = 7,
    kOpReconnect = 8,
    kOpSound = 9,
    kOpPrint = 10,
    kOpStuffText = 11,
    kOpServerData = 12,
    kOpConfigstring = 13,
    kOpSpawnBaseline = 14,
    kOpCenterPrint = 15,
    kOpDownload = 16,
    kOpPlayerInfo = 17,
    kOpPacketEntities = 18,
    kOpDeltaPacketEntities = 19,
    kOpFrame = 20,
};

// Entity delta bits: up to four bytes, each of the first three says whether
// another follows.
constexpr uint32_t kUOrigin1 = 1u << 0;
constexpr uint32_t kUOrigin2 = 1u << 1;
constexpr uint32_t kUAngle2 = 1u << 2;
constexpr uint32_t kUAngle3 = 1u << 3;
constexpr uint32_t kUFrame8 = 1u << 4;
constexpr uint32_t kUEvent = 1u << 5;
constexpr uint32_t kURemove = 1u << 6;
constexpr uint32_t kUMoreBits1 = 1u << 7;
constexpr uint32_t kUNumber16 = 1u << 8;
constexpr uint32_t kUOrigin3 = 1u << 9;
constexpr uint32_t kUAngle1 = 1u << 10;
constexpr uint32_t kUModel = 1u << 11;
constexpr uint32_t kURenderFx8 = 1u << 12;
constexpr uint32_t kUEffects8 = 1u << 14;
constexpr uint32_t kUMoreBits2 = 1u << 15;
constexpr uint32_t kUSkin8 = 1u << 16;
constexpr uint32_t kUFrame16 = 1u << 17;
constexpr uint32_t kURenderFx16 = 1u << 18;
constexpr uint32_t kUEffects16 = 1u << 19;
constexpr uint32_t kUModel2 = 1u << 20;
constexpr uint32_t kUModel3 = 1u << 21;
constexpr uint32_t kUModel4 = 1u << 22;
constexpr uint32_t kUMoreBits3 = 1u << 23;
constexpr uint32_t kUOldOrigin = 1u << 24;
constexpr uint32_t kUSkin16 = 1u << 25;
constexpr uint32_t kUSound = 1u << 26;
constexpr uint32_t kUSolid = 1u << 27;

// Player state delta bits (a short).
constexpr uint32_t kPsType = 1u << 0;
constexpr uint32_t kPsOrigin = 1u << 1;
constexpr uint32_t kPsVelocity = 1u << 2;
constexpr uint32_t kPsTime = 1u << 3;
constexpr uint32_t kPsFlags = 1u << 4;
constexpr uint32_t kPsGravity = 1u << 5;
constexpr uint32_t kPsDeltaAngles = 1u << 6;
constexpr uint32_t kPsViewOffset = 1u << 7;
constexpr uint32_t kPsViewAngles = 1u << 8;
constexpr uint32_t kPsKickAngles = 1u << 9;
constexpr uint32_t kPsBlend = 1u << 10;
constexpr uint32_t kPsFov = 1u << 11;
constexpr uint32_t kPsWeaponIndex = 1u << 12;
constexpr uint32_t kPsWeaponFrame = 1u << 13;
constexpr uint32_t kPsRdFlags = 1u << 14;

// svc_sound flag bits.
constexpr uint32_t kSndVolume = 1u << 0;
constexpr uint32_t kSndAttenuation = 1u << 1;
constexpr uint32_t kSndPos = 1u << 2;
constexpr uint32_t kSndEnt = 1u << 3;
constexpr uint32_t kSndOffset = 1u << 4;

// The longest message a classic demo holds (MAX_MSGLEN). The game plays a
// demo through its own server, one message per packet, so a message must
// also leave room for the packet header: heads stay at or under
// kHeadMessageLimit.
constexpr int kMaxMessageLength = 1400;
constexpr int kHeadMessageLimit = 1390;

constexpr int kMaxEntities = 1024;
constexpr int kMaxStats = 32;
constexpr int kMaxItems = 256;
constexpr int kMaxAreaMaskBytes = 32;   // MAX_MAP_AREAS / 8
constexpr int kNumVertexNormals = 162;  // directions a byte may name
constexpr int kMaxLayout = 1023;        // the client keeps this much of a layout

// Configstrings: one flat array of kMaxConfigstrings slots of
// kConfigstringSize bytes; a longer string runs on into the next slots.
constexpr int kConfigstringSize = 64;
constexpr int kMaxConfigstrings = 2080;
constexpr int kCsName = 0;

// Frames: the client keeps the last kUpdateBackup frames by number, and
// takes a delta as valid only while its base's entities are still in its
// ring of kMaxParseEntities (with a margin of 128).
constexpr int kUpdateBackup = 16;
constexpr int kMaxParseEntities = 1024;
constexpr int kParseEntitiesMargin = 128;

// A frame's server time is its number times the server's 100 ms tick.
constexpr int kFrameMilliseconds = 100;

// Configstrings and stats of the game (baseq2 q_shared.h).
constexpr int kCsStatusBar = 5;
constexpr int kCsModels = 32;         // + 1: the map, "maps/NAME.bsp"
constexpr int kCsPlayerSkins = 1312;  // + client: "name\model/skin"
constexpr int kMaxClients = 256;
constexpr int kStatFrags = 14;

}  // namespace vek::demo::quake2
