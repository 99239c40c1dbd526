#pragma once

#include <QString>
#include <cstdint>

#include "relay/stored_password.h"

// The relay's settings, section "Relay" of the settings store.
//
// The sender password is kept as PasswordHash (hex PBKDF2-HMAC-SHA256
// digest), PasswordSalt (hex) and PasswordLength (bytes), never in the clear.
// A clear-text Password value left by an older version is read, then written
// back in that form and removed.
struct RelaySettings {
    static inline const QString kSection = QStringLiteral("Relay");
    static inline const QString kDefaultPassword = QStringLiteral("halvik");
    static inline const QString kQuake2Server = QStringLiteral("Quake 2 Server");
    static inline const QString kQuake3Server = QStringLiteral("Quake 3 Server");
    static constexpr int32_t kDefaultBytesPerSecond = 3000;

    StoredPassword Password;
    bool StartMiniMized = false;
    int32_t BytesPerSecond = kDefaultBytesPerSecond;  // read and written back, nothing else
    QString QuakeServer = kQuake3Server;
    // The most viewers served at once; 0 (missing, not a positive number):
    // as many as the descriptor limit leaves room for. Read only: set by
    // hand or overridden by --max-viewers, never written back.
    int32_t MaxViewers = 0;

    // Reads the section; missing or unreadable values give the defaults.
    // plainPasswordFound tells whether a clear-text Password value was read
    // (the caller then saves, which stores it in the safe form).
    static RelaySettings Load(bool* plainPasswordFound = nullptr);
    // Writes every value of the section and removes a clear-text Password.
    void Save() const;
};
