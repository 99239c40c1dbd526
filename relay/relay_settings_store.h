#pragma once

#include "relay/relay_settings.h"

// Section "Relay" of the settings store.
//
// The sender password is kept as PasswordHash (hex PBKDF2-HMAC-SHA256
// digest), PasswordSalt (hex) and PasswordLength (bytes), never in the clear.
// A clear-text Password value left by an older version is read, then written
// back in that form and removed.

// Reads the section; missing or unreadable values give the defaults.
// MaxViewers and TickMs are only read: SaveRelaySettings leaves them as they
// are.
// plainPasswordFound tells whether a clear-text Password value was read (the
// caller then saves, which stores it in the safe form).
RelaySettings LoadRelaySettings(bool* plainPasswordFound = nullptr);
// Writes every value of the section and removes a clear-text Password.
void SaveRelaySettings(const RelaySettings& settings);
