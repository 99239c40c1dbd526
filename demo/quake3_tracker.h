#pragma once

#include <memory>

#include "demo/demo_tracker.h"
#include "demo/quake3_match.h"
#include "demo/quake3_session.h"

namespace vek::demo {

// The tracker for Quake III Arena demos (.dm_N for each protocol N of
// quake3::kProtocols): it decodes every message as the game does (Huffman bit stream,
// configstrings, baselines, server commands, delta snapshots) and can enter
// the demo at every message boundary after a game state, except inside a
// group of big-configstring pieces.
//
// The head for a boundary M is one game state message (the configstrings
// and server command sequence as at M, the baselines, client number and
// checksum feed) and then, each in its own message under its original
// number, every snapshot of the kMaxDeltaDistance messages before M (the furthest back a
// server deltas from), written without delta and flagged not active.
//
// Read access for callers that show a match: take a DemoTracker made for
// game '3' and ask Quake3Tracker::Of() for this view of it.
class Quake3Tracker : public DemoTracker {
public:
    Quake3Tracker();

    // The Quake III tracker behind a tracker, or null for another game's.
    static const Quake3Tracker* Of(const DemoTracker& tracker);

    // The state as it stands after the last whole record read.
    const quake3::Session& State() const { return session_; }
    // Shorthands on State(): the protocol (0 before a game state), a
    // configstring (empty when unset; index 0..1023), the recording
    // player's client number and the newest decoded snapshot (null before
    // one), with the player state and every entity.
    int Protocol() const { return session_.Protocol(); }
    const QByteArray& Configstring(int index) const { return session_.Strings().At(index); }
    int32_t ClientNum() const { return session_.ClientNum(); }
    std::shared_ptr<const quake3::Snapshot> NewestSnapshot() const { return session_.Newest(); }

    // The protocol, the map (CS_SERVERINFO's mapname), the server's identity
    // (CS_SYSTEMINFO's sv_serverid), the recording player's client number and
    // the game state's checksum feed.
    QByteArray GameIdentity() const override;

protected:
    std::optional<int32_t> ReadRecordHeader(const char* header, int32_t& sequence) const override;
    void OnRecord(const Record& record) override;
    bool CanEnterHere() const override;
    void KeepEntryState() override;
    QByteArray BuildHead() const override;
    const MatchState* CurrentMatch() const override { return match_.State(); }

private:
    quake3::Session session_;
    quake3::MatchReader match_;
    bool sawGameState_ = false;
    int32_t lastSequence_ = 0;
    // The state at the newest entry point (shared with session_ until it
    // moves on) and the sequence of the record before it.
    quake3::Session entry_;
    int32_t entryLastSequence_ = 0;
};

// The tracker for Quake III Arena demos, as a Quake3Tracker.
std::unique_ptr<DemoTracker> MakeQuake3Tracker();

}  // namespace vek::demo
