#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "relay/relay_settings.h"
#include "stream_core/socketlist.h"

// The relay's two timers.
enum class RelayTimer {
    SendDemoData,     // the distribution pump, every tick (1,000 ms unless set shorter)
    PasswordTimeOut,  // the authentication time-outs and the password checks that wait their turn
};

// Everything the relay engine asks of the world. The engine never touches a
// socket, a timer, a clock, the settings store or a widget itself; the
// adapter (or a test) implements this.
class RelayIo {
public:
    virtual ~RelayIo() = default;

    // Queues bytes for sending on a connection; never waits for the network.
    // Bytes for a connection that is no longer open are dropped.
    virtual void Send(ConnectionId connection, const QByteArray& bytes) = 0;
    // Closes a connection once the bytes queued before are sent. Its closed
    // event arrives later, never from inside this call.
    virtual void Close(ConnectionId connection) = 0;
    virtual bool IsOpen(ConnectionId connection) const = 0;
    // The peer's address as dotted IPv4 text.
    virtual QString PeerAddress(ConnectionId connection) const = 0;
    // The number of connections open on the viewer port.
    virtual int ViewerConnectionCount() const = 0;

    // Milliseconds since the system started, as an unsigned 32-bit count
    // that wraps after about 49.7 days.
    virtual uint32_t TickCount() const = 0;

    // Starts (or starts again) a single-shot run of timer: it fires once,
    // intervalMs from now, unless stopped or started again before.
    virtual void StartTimer(RelayTimer timer, uint32_t intervalMs) = 0;
    virtual void StopTimer(RelayTimer timer) = 0;

    // Stores the settings: every value of the section, as the engine holds
    // them now. Called whenever a setting changes.
    virtual void SaveSettings(const RelaySettings& settings) = 0;

    // One event for the log; the receiver puts the local time in front.
    virtual void Log(const QString& text) = 0;
    // The status panel text changed.
    virtual void ServerStatusChanged(const QString& text) = 0;
    // The "packets available" label changed.
    virtual void PacketsAvailableChanged(const QString& text) = 0;
    // The viewer list was refreshed: a window rebuilds its list from the
    // engine's Viewers; ClientCount holds the new connection count.
    virtual void UserListRefreshed() = 0;
};
