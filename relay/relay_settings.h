#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "common/tick_interval.h"
#include "relay/stored_password.h"

// What a viewer that connects while a demo is in progress receives first.
enum class RelayJoin {
    // The demo entered near its newest point: one frame holding an entry head
    // and the data after it, then the frames that follow. A demo the relay
    // cannot read is served as with Start.
    Live,
    // The whole demo from packet 0.
    Start,
};

// "live" or "start" (any case); nothing for any other text.
inline std::optional<RelayJoin> ParseRelayJoin(const QString& text) {
    if (text.compare(QLatin1String("live"), Qt::CaseInsensitive) == 0) return RelayJoin::Live;
    if (text.compare(QLatin1String("start"), Qt::CaseInsensitive) == 0) return RelayJoin::Start;
    return std::nullopt;
}

inline const char* RelayJoinText(RelayJoin join) {
    return join == RelayJoin::Live ? "live" : "start";
}

// The relay's settings as a value: what section "Relay" of the settings
// store holds (relay/relay_settings_store.h reads and writes it). The engine
// takes them at start-up and hands them out again whenever one changes.
struct RelaySettings {
    static inline const QString kSection = QStringLiteral("Relay");
    static inline const QString kDefaultPassword = QStringLiteral("halvik");
    static inline const QString kQuake2Server = QStringLiteral("Quake 2 Server");
    static inline const QString kQuake3Server = QStringLiteral("Quake 3 Server");
    static constexpr int32_t kDefaultBytesPerSecond = 3000;

    // The sender password, never in the clear.
    StoredPassword Password;
    bool StartMiniMized = false;
    int32_t BytesPerSecond = kDefaultBytesPerSecond;  // read and written back, nothing else
    QString QuakeServer = kQuake3Server;
    // The most viewers served at once; 0 (missing, not a positive number):
    // as many as the descriptor limit leaves room for. Read only: set by
    // hand or overridden by --max-viewers, never written back.
    int32_t MaxViewers = 0;
    // Setting "Join": "live" or "start"; anything else gives Live. Read only,
    // like MaxViewers; --join overrides it.
    RelayJoin Join = RelayJoin::Live;
    // The pump's interval in milliseconds, 20 to 1000 (anything else stored:
    // 1000). Read only, like MaxViewers; --tick-ms overrides it for a run.
    int32_t TickMs = vek::kDefaultTickMs;
    // Setting "Delay": seconds of game time the viewer port and HTTP show the
    // match behind the newest record, 0 to 3600 (anything else stored: 0).
    // Read only, like MaxViewers; --delay overrides it.
    int32_t Delay = 0;
    static constexpr int32_t kMaxDelay = 3600;
    // Setting "LiveViewerPort": a second viewer port serving the demo
    // undelayed: a port number (0: a free one the system picks), or -1 for
    // none (the setting missing, "off", or not a port). Read only;
    // --live-viewer-port overrides it.
    int32_t LiveViewerPort = -1;
    // Setting "LiveAllow": the addresses served on the live viewer port, as
    // AddressAllowList reads them (a list it cannot read: the default). Read
    // only; --live-allow overrides it.
    QString LiveAllow = QStringLiteral("127.0.0.1/32,::1/128");
};
