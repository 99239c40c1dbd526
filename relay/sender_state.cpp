/*
 * Keeps every allowed move of the sender-port state in one switch, together with the texts that
 * name states and events. RelaySenderMachine::On asks NextSenderState about each event. When no
 * move exists, it throws a vek::StateError naming the event and the current state, and the state
 * is left unchanged.
 */
#include "relay/sender_state.h"

#include <string>

#include "common/engine_error.h"

namespace vek {

std::optional<RelaySenderState> NextSenderState(RelaySenderState from, RelaySenderEvent event) {
    using S = RelaySenderState;
    using E = RelaySenderEvent;
    switch (from) {
        case S::Idle:
            // In Idle only an adopted candidate moves on; LastCandidateGone, PasswordAccepted and
            // SenderGone throw there.
            if (event == E::CandidateAdopted) return S::Authorising;
            break;
        case S::Authorising:
            // Several connections may try at once; the first right password wins.
            if (event == E::CandidateAdopted) return S::Authorising;
            if (event == E::PasswordAccepted) return S::Streaming;
            if (event == E::LastCandidateGone) return S::Idle;
            break;
        case S::Streaming:
            // While a sender streams the port takes no one else on.
            if (event == E::SenderGone) return S::Idle;
            break;
    }
    // Any pair not matched above has no move, e.g. PasswordAccepted while Streaming.
    return std::nullopt;
}

const char* SenderStateText(RelaySenderState state) {
    switch (state) {
        case RelaySenderState::Idle:
            return "idle";
        case RelaySenderState::Authorising:
            return "authorising";
        case RelaySenderState::Streaming:
            return "streaming";
    }
    // Reached only for a value outside the enum's named ones.
    return "?";
}

const char* SenderEventText(RelaySenderEvent event) {
    switch (event) {
        case RelaySenderEvent::CandidateAdopted:
            return "candidate adopted";
        case RelaySenderEvent::LastCandidateGone:
            return "last candidate gone";
        case RelaySenderEvent::PasswordAccepted:
            return "password accepted";
        case RelaySenderEvent::SenderGone:
            return "sender gone";
    }
    return "?";
}

bool RelaySenderMachine::On(RelaySenderEvent event) {
    const std::optional<RelaySenderState> next = NextSenderState(state_, event);
    if (!next) {
        throw vek::StateError((std::string("sender event \"") + SenderEventText(event) +
                               "\" cannot happen while " + SenderStateText(state_))
                                  .c_str());
    }
    // Authorising with CandidateAdopted stays Authorising, so On returns false there without
    // throwing.
    const bool changed = *next != state_;
    state_ = *next;
    return changed;
}

}  // namespace vek
