#pragma once

#include <array>
#include <cstdint>

// Numbers of the Quake III Arena network protocol as its demos store it, and
// of the games played with it (baseq3, Team Arena, OpenArena): the demo file
// framing, the server-to-client ops, the limits of the client that plays a
// demo, the state layouts, the configstrings and the scoreboard.
namespace vek::demo::quake3 {

// The protocols whose demos share one message format, each a file extension
// ".dm_N": Quake III 1.30 to 1.32 (66, 67, 68), OpenArena before 0.8.8 (70),
// OpenArena 0.8.8 and ioquake3 (71).
constexpr std::array<int, 5> kProtocols = {66, 67, 68, 70, 71};

constexpr bool IsKnownProtocol(int protocol) {
    for (const int known : kProtocols) {
        if (known == protocol) return true;
    }
    return false;
}

// A demo file is records of: int32 LE message sequence, int32 LE length,
// then the message. The end marker has length -1.
constexpr int kRecordHeaderSize = 8;
constexpr int32_t kEndMarkerLength = -1;

// Server-to-client ops, one byte each at the start of an op.
enum ServerOp : int {
    kOpBad = 0,
    kOpNop = 1,
    kOpGameState = 2,
    kOpConfigstring = 3,
    kOpBaseline = 4,
    kOpServerCommand = 5,
    kOpDownload = 6,
    kOpSnapshot = 7,
    kOpEof = 8,
    kOpVoip = 9,      // OpenArena's and older ioquake3's VoIP; later ioquake3's Speex
    kOpVoipOpus = 10  // later ioquake3
};

// Most bytes a server message may have; a game drops a longer record.
constexpr int kMaxMessageLength = 16384;
// String limits of the game: server commands and ordinary strings, and the
// configstrings of a game state.
constexpr int kMaxStringChars = 1024;
constexpr int kBigInfoString = 8192;

// The static Huffman code of the message bit stream: its longest code and
// the symbol of the adaptive tree's "not yet transmitted" leaf. The decoding
// table (quake3_huffman.h) packs an entry as the symbol in the low
// kHuffmanSymbolBits bits and the code's length above them.
constexpr int kHuffmanMaxCodeLength = 11;
constexpr int kHuffmanNotYetTransmitted = 256;
constexpr int kHuffmanSymbolBits = 9;
constexpr uint32_t kHuffmanSymbolMask = (1u << kHuffmanSymbolBits) - 1;

// Entities: numbers of kEntityNumberBits bits; the last number ends a
// snapshot's entity list and is the number a removed entity's state carries.
constexpr int kEntityNumberBits = 10;
constexpr int kMaxEntities = 1 << kEntityNumberBits;
constexpr int kNoEntity = kMaxEntities - 1;
// Networked fields of an entity and of the player state.
constexpr int kEntityFieldCount = 51;
constexpr int kPlayerFieldCount = 48;
// The entity field "powerups" is a bit mask of this many bits.
constexpr int kEntityPowerupsBits = 16;
// The player state's four arrays (stats, persistant, ammo, powerups) have
// kPlayerArraySize entries each, sent under a mask of as many bits; each
// entry travels in the array's own width.
constexpr int kPlayerArraySize = 16;
constexpr int kStatsBits = 16;
constexpr int kPersistantBits = 16;
constexpr int kAmmoBits = 16;
constexpr int kPowerupsBits = 32;
// PERS_SCORE: the player's score in the persistant array.
constexpr int kPersistantScore = 0;

// Snapshots: the client keeps kSnapshotBackup as delta bases; the server
// deltas from one at most kMaxDeltaDistance messages older.
constexpr int kSnapshotBackup = 32;
constexpr int kMaxDeltaDistance = 28;
constexpr int kMaxAreaMaskBytes = 32;
constexpr int kSnapFlagNotActive = 2;

// Configstrings: kMaxConfigstrings of them; the game's buffer holds at most
// kMaxGameStateChars characters (the first 0 and each set string with its 0).
constexpr int kMaxConfigstrings = 1024;
constexpr int kMaxGameStateChars = 16000;

// Configstrings of the game (baseq3 bg_public.h; OpenArena keeps them).
constexpr int kCsServerInfo = 0;  // info string: protocol, mapname, g_gametype, limits
constexpr int kCsSystemInfo = 1;  // info string: sv_serverid, ...
constexpr int kCsMessage = 3;     // the map's title
constexpr int kCsWarmup = 5;      // the time warmup ends; -1: waiting for players
constexpr int kCsScores1 = 6;
constexpr int kCsScores2 = 7;
constexpr int kCsLevelStartTime = 21;
constexpr int kCsIntermission = 22;
constexpr int kCsPlayers = 544;  // + client number
constexpr int kMaxClients = 64;

// CS_SCORES2 while a game has one player.
constexpr int kScoreNotPresent = -9999;

// Team numbers of a player's configstring ("t").
constexpr int kTeamFree = 0;
constexpr int kTeamRed = 1;
constexpr int kTeamBlue = 2;
constexpr int kTeamSpectator = 3;

// Game types (baseq3 gametype_t; OpenArena adds its own after Team Arena's).
constexpr int kGameTypeFreeForAll = 0;
constexpr int kGameTypeTournament = 1;
constexpr int kGameTypeSinglePlayer = 2;
constexpr int kGameTypeCaptureTheFlag = 4;
constexpr int kGameTypeLastManStanding = 10;
constexpr int kGameTypePossession = 13;

// An event entity has the type ET_EVENTS + its event; EV_OBITUARY names
// the one who died (otherEntityNum) and the killer (otherEntityNum2, the
// world's number for a death without a killing player).
constexpr int kEntityTypeEvents = 13;
constexpr int kEventObituary = 60;

// The "scores" command: "scores COUNT RED BLUE", then per player CLIENT
// SCORE and twelve more figures (baseq3); OpenArena adds the round's start
// time after BLUE and one more figure per player.
struct ScoreboardLayout {
    int HeadTokens;       // tokens before the first player's
    int TokensPerPlayer;  // the first two: client, score
};
constexpr ScoreboardLayout kScoreboardBaseq3 = {4, 14};
constexpr ScoreboardLayout kScoreboardOpenArena = {5, 15};

}  // namespace vek::demo::quake3
