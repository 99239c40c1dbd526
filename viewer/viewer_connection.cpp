/*
 * Gives the connection's next state for each state and event pair, and readable names for both.
 * ViewerEngine asks NextViewerConnection through Allows before handling an optional event, and
 * through Move, which throws a StateError built from the two ToText names when the pair has no
 * next state.
 */
#include "viewer/viewer_connection.h"

namespace vek {

std::optional<ViewerConnection> NextViewerConnection(ViewerConnection state, ViewerEvent event) {
    using S = ViewerConnection;
    using E = ViewerEvent;
    switch (event) {
        case E::AttemptStarted:
            if (state == S::Idle) return S::Connecting;
            break;
        case E::AddressNotFound:
            if (state == S::Connecting) return S::Idle;
            break;
        case E::Reached:
            if (state == S::Connecting) return S::Connected;
            break;
        case E::Bytes:
            // Bytes leaves the state as it is. It fits only while Connected or Receiving, so
            // OnRelayBytes drops bytes that come while Connecting, Draining or Idle.
            if (state == S::Connected || state == S::Receiving) return state;
            break;
        case E::DemoFileOpened:
            if (state == S::Connected) return S::Receiving;
            break;
        case E::DemoFileClosed:
            if (state == S::Receiving) return S::Connected;
            break;
        case E::Closed:
            // Connecting is included so that a refused attempt also returns to Idle. Closed while
            // Draining yields nothing, which is why OnClosed returns early once draining has
            // begun.
            if (state == S::Connecting || state == S::Connected || state == S::Receiving)
                return S::Idle;
            break;
        case E::DrainStarted:
            // Draining is reached only from Receiving, since there must be an open demo file for
            // the writer to finish.
            if (state == S::Receiving) return S::Draining;
            break;
        case E::DrainEnded:
            if (state == S::Draining) return S::Idle;
            break;
    }
    return std::nullopt;
}

QString ToText(ViewerConnection state) {
    switch (state) {
        case ViewerConnection::Idle:
            return QStringLiteral("idle");
        case ViewerConnection::Connecting:
            return QStringLiteral("connecting");
        case ViewerConnection::Connected:
            return QStringLiteral("connected");
        case ViewerConnection::Receiving:
            return QStringLiteral("receiving");
        case ViewerConnection::Draining:
            return QStringLiteral("draining");
    }
    // Reached only by a value outside the enumerators, which yields empty text.
    return QString();
}

QString ToText(ViewerEvent event) {
    switch (event) {
        case ViewerEvent::AttemptStarted:
            return QStringLiteral("attempt started");
        case ViewerEvent::AddressNotFound:
            return QStringLiteral("address not found");
        case ViewerEvent::Reached:
            return QStringLiteral("reached");
        case ViewerEvent::Bytes:
            return QStringLiteral("bytes");
        case ViewerEvent::DemoFileOpened:
            return QStringLiteral("demo file opened");
        case ViewerEvent::DemoFileClosed:
            return QStringLiteral("demo file closed");
        case ViewerEvent::Closed:
            return QStringLiteral("closed");
        case ViewerEvent::DrainStarted:
            return QStringLiteral("drain started");
        case ViewerEvent::DrainEnded:
            return QStringLiteral("drain ended");
    }
    return QString();
}

}  // namespace vek
