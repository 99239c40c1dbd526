#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "demo/quake3_commands.h"
#include "demo/quake3_states.h"

namespace vek::demo::quake3 {

// One decoded snapshot: the full state after its delta.
struct Snapshot {
    int32_t MessageNum = 0;
    int32_t ServerTime = 0;
    int32_t DeltaNum = -1;  // the base's message number, -1 for none
    int SnapFlags = 0;
    QByteArray AreaMask;  // as sent, 0..32 bytes
    PlayerState Player;
    std::vector<EntityState> Entities;  // by ascending number

    bool operator==(const Snapshot&) const = default;
};

// The entity baselines of a game state (entities never given one are all
// zero, as in the game).
struct Baselines {
    std::array<EntityState, kMaxEntities> States{};
    std::bitset<kMaxEntities> Sent;  // which ones the game state carried
};

// What one message held that its reader reports, in the message's order.
struct MessageEvent {
    enum class Kind { GameState, Snapshot, ServerCommand } What = Kind::Snapshot;
    int32_t ServerTime = 0;  // a snapshot's
    bool Shown = false;      // a snapshot a game shows: valid and active
    // A server command the game takes (a repeated one is not reported); the
    // configstrings already hold what it changed once the message is read.
    QByteArray Command;
};

// The state a game builds while it plays a demo, message by message: the
// configstrings, baselines, server command sequence, client number,
// checksum feed, and the snapshots it keeps as delta bases. A copy shares
// everything large (configstrings, baselines, snapshots) and so is cheap;
// nothing shared is changed in place.
class Session {
public:
    // Reads one message stored with this sequence number. Throws DemoError
    // for a message the game cannot read (after which the session is not
    // to be used).
    std::vector<MessageEvent> ReadMessage(int32_t sequence, QByteArrayView message);

    bool HasGameState() const { return hasGameState_; }
    int Protocol() const { return protocol_; }
    const Configstrings& Strings() const { return strings_; }
    const Baselines& EntityBaselines() const { return *baselines_; }
    int32_t ServerCommandSequence() const { return serverCommandSequence_; }
    int32_t ClientNum() const { return clientNum_; }
    int32_t ChecksumFeed() const { return checksumFeed_; }
    int32_t ReliableAcknowledge() const { return reliableAcknowledge_; }
    // The newest valid snapshot, or null.
    const std::shared_ptr<const Snapshot>& Newest() const { return newest_; }
    // The kept snapshot of this message number, or null.
    std::shared_ptr<const Snapshot> Kept(int32_t messageNum) const;

private:
    void ReadGameState(BitReader& reader);
    // The command, or nothing for one the game drops as a repeat.
    std::optional<QByteArray> ReadServerCommand(BitReader& reader);
    // The protocol the server info names; throws DemoError for none or one
    // this reader does not know.
    int ServerInfoProtocol() const;
    MessageEvent ReadSnapshot(BitReader& reader, int32_t messageNum);
    void ReadEntities(BitReader& reader, const Snapshot* base, Snapshot& snapshot) const;
    void Keep(std::shared_ptr<const Snapshot> snapshot);

    bool hasGameState_ = false;
    int protocol_ = 0;
    Configstrings strings_;
    std::shared_ptr<const Baselines> baselines_ = std::make_shared<const Baselines>();
    int32_t serverCommandSequence_ = 0;
    int32_t clientNum_ = 0;
    int32_t checksumFeed_ = 0;
    int32_t reliableAcknowledge_ = 0;
    std::array<std::shared_ptr<const Snapshot>, kSnapshotBackup> kept_{};
    std::shared_ptr<const Snapshot> newest_;
};

}  // namespace vek::demo::quake3
