#pragma once

#include <QString>
#include <cstdint>

#include "common/tick_interval.h"
#include "relay/stored_password.h"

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
    // The pump's interval in milliseconds, 20 to 1000 (anything else stored:
    // 1000). Read only, like MaxViewers; --tick-ms overrides it for a run.
    int32_t TickMs = vek::kDefaultTickMs;
};
