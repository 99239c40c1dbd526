#pragma once

#include <QString>
#include <optional>

// The viewer's connection to a relay as one state machine: every move of the
// connection goes through NextViewerConnection, so an event that does not
// fit the state is caught there instead of being applied.
namespace vek {

enum class ViewerConnection {
    Idle,        // no connection (at start, after the clean-up)
    Connecting,  // an attempt started; the relay has not accepted it yet
    Connected,   // the relay accepted; no demo file open (before the first
                 // bytes, or after a demo file could not be made again)
    Receiving,   // the game letter is taken and the demo file is open: frames
                 // are stored and answered, the writer appends them
    Draining,    // the relay closed the connection; the writer still writes
                 // the packets received (headless runs), then cleans up
};

enum class ViewerEvent {
    AttemptStarted,   // Connect started an attempt
    AddressNotFound,  // the address did not resolve: the attempt never started
    Reached,          // the relay accepted the connection
    Bytes,            // bytes arrived from the relay
    DemoFileOpened,   // the demo file was created and opened
    DemoFileClosed,   // the demo file was closed while connected
    Closed,           // the connection ended (refused, closed by either side)
    DrainStarted,     // closed with packets left to write: the writer goes on
    DrainEnded,       // the writer is done (or stopped), or the user ended it
};

// The state after event, or nothing when event cannot happen in state.
std::optional<ViewerConnection> NextViewerConnection(ViewerConnection state, ViewerEvent event);

QString ToText(ViewerConnection state);
QString ToText(ViewerEvent event);

}  // namespace vek
