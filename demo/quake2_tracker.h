#pragma once

#include <memory>

#include "demo/demo_tracker.h"
#include "demo/quake2_match.h"
#include "demo/quake2_session.h"

namespace vek::demo {

// Follows a Quake II protocol 34 demo (.dm2): records of an int32 LE length
// and a message, ending with length -1. It can be entered at every record
// boundary once the opening (server data, configstrings, baselines and the
// "precache" command) is complete and a frame has come; the head it builds
// there is the opening as it stands and the frames the client keeps.
class Quake2Tracker : public DemoTracker {
public:
    Quake2Tracker();

    // The game state after the last whole record.
    const quake2::DemoState& State() const { return reader_.State(); }
    // What the last whole record printed on the console.
    const std::vector<quake2::Session::Print>& Prints() const { return reader_.Prints(); }
    // The game state kept for the newest entry point.
    const quake2::DemoState& EntryState() const { return entryState_; }

    // The server data: protocol, server count, game folder, the recording
    // player's number and the level's name.
    QByteArray GameIdentity() const override;

protected:
    std::optional<int32_t> ReadRecordHeader(const char* header, int32_t& sequence) const override;
    void OnRecord(const Record& record) override;
    bool CanEnterHere() const override;
    void KeepEntryState() override;
    QByteArray BuildHead() const override;
    const MatchState* CurrentMatch() const override { return match_.State(); }

private:
    quake2::Session reader_;
    quake2::MatchReader match_;
    quake2::DemoState entryState_;
};

// The tracker for Quake II protocol 34 demos (.dm2).
std::unique_ptr<DemoTracker> MakeQuake2Tracker();

}  // namespace vek::demo
