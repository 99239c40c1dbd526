#pragma once

#include <QString>
#include <optional>

// The camera's connection to the relay as one state machine: every change of
// UploadState goes through NextUploadState, so an event that does not fit the
// state is caught there instead of being applied.
namespace vek {

enum class CamUploadState : int {
    Idle = 0,           // no relay connection
    AwaitingReply = 1,  // password sent (or being sent), waiting for the verdict
    Streaming = 2,      // accepted; the timer uploads
};

enum class CamUploadEvent {
    ConnectStarted,  // Connect: a new attempt (an earlier one closed first)
    Accepted,        // "OK" and the game letter
    Closed,          // the connection ended: "BAD", either side closed it
    NotFound,        // the relay's host name did not resolve: no connection was made
};

// The state after event, or nothing when event cannot happen in state.
std::optional<CamUploadState> NextUploadState(CamUploadState state, CamUploadEvent event);

QString ToText(CamUploadState state);
QString ToText(CamUploadEvent event);

}  // namespace vek
