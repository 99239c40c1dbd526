#pragma once

#include <QStringList>
#include <optional>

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

// Section "Stream NAME": one stream of a relay that carries several. Its keys
// SenderPort and ViewerPort give the stream's ports; QuakeServer, the
// password (kept as in "Relay"), Join and Delay, where present, replace the
// "Relay" section's values for that stream.
QString StreamSectionName(const QString& name);
// The NAME of every section "Stream NAME" in the store, in the store's order.
QStringList StreamSectionNames();
// A stream's ports as its section gives them; nothing for a missing or bad
// value.
std::optional<quint16> StreamSectionPort(const QString& name, const QString& key);
// The settings of stream name: the "Relay" section's, with the values its
// own section holds in their place. plainPasswordFound tells whether the
// stream's section held a clear-text Password (the caller then stores it with
// SaveStreamPassword).
RelaySettings LoadStreamSettings(const QString& name, bool* plainPasswordFound = nullptr);
// Stores a stream's own password digest (and removes a clear-text one).
void SaveStreamPassword(const QString& name, const StoredPassword& password);
// Stores a stream's own game type ("Quake 2 Server" or "Quake 3 Server").
void SaveStreamQuakeServer(const QString& name, const QString& quakeServer);
