#pragma once

#include <optional>

namespace vek {

// The sender port as the relay sees it. The numbers are those the status
// page and the metrics show.
enum class RelaySenderState {
    Idle = 0,         // no sender-port connection taken on
    Authorising = 1,  // at least one connection is trying the password
    Streaming = 2,    // a sender was accepted and uploads its demo
};

// What moves the sender state.
enum class RelaySenderEvent {
    CandidateAdopted,   // a sender-port connection is taken on to try the password
    LastCandidateGone,  // the last one trying left, was refused or timed out
    PasswordAccepted,   // a password was right: its connection becomes the sender
    SenderGone,         // the streaming sender's connection closed
};

// Every move of the sender state, in one table: the state after event in
// state from, or none when the event cannot happen in that state.
std::optional<RelaySenderState> NextSenderState(RelaySenderState from, RelaySenderEvent event);

const char* SenderStateText(RelaySenderState state);  // "idle", "authorising", "streaming"
const char* SenderEventText(RelaySenderEvent event);

// The sender state of one relay, moved only through NextSenderState.
class RelaySenderMachine {
public:
    RelaySenderState State() const { return state_; }
    // Applies event; true when the state changed. An event that cannot
    // happen in the current state is a fault of the caller: it throws
    // vek::StateError naming both, and the state stays as it was.
    bool On(RelaySenderEvent event);
    // Back to idle, as at start-up.
    void Reset() { state_ = RelaySenderState::Idle; }

private:
    RelaySenderState state_ = RelaySenderState::Idle;
};

}  // namespace vek
