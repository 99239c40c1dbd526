/*
 * Reads section "Relay" of the settings store into a RelaySettings value and writes it back. Load
 * fills each field from its key, with the struct's defaults as fallbacks. It takes the password
 * from the clear-text key if one is present, else from the digest parts, else the default
 * password. Save writes the password only as digest, salt and length.
 */
#include "relay/relay_settings.h"

#include <algorithm>

#include "common/settings_store.h"

namespace {

const QString kPassword = QStringLiteral("Password");
const QString kPasswordHash = QStringLiteral("PasswordHash");
const QString kPasswordSalt = QStringLiteral("PasswordSalt");
const QString kPasswordLength = QStringLiteral("PasswordLength");
const QString kStartMiniMized = QStringLiteral("StartMiniMized");
const QString kBytesPerSecond = QStringLiteral("BytesPerSecond");
const QString kQuakeServer = QStringLiteral("QuakeServer");
const QString kMaxViewers = QStringLiteral("MaxViewers");

}  // namespace

RelaySettings RelaySettings::Load(bool* plainPasswordFound) {
    SettingsStore store(kSection);
    RelaySettings settings;
    settings.StartMiniMized = store.ReadBool(kStartMiniMized, false);
    settings.BytesPerSecond = store.ReadInteger(kBytesPerSecond, kDefaultBytesPerSecond);
    settings.QuakeServer = store.ReadString(kQuakeServer, kQuake3Server);
    // A negative stored value becomes 0, so -5 gives 0, which leaves the limit to the descriptor
    // count.
    settings.MaxViewers = std::max(store.ReadInteger(kMaxViewers, 0), 0);

    const bool plain = store.Contains(kPassword);
    // Set whenever the caller passes a pointer, so false also reports that no clear-text key
    // exists.
    if (plainPasswordFound) *plainPasswordFound = plain;
    if (plain) {
        // Written by an older version (or by one after this version ran):
        // the newest clear text wins over a stored digest.
        settings.Password = StoredPassword::FromClearText(store.ReadString(kPassword, QString()));
    } else if (!StoredPassword::FromStoredParts(store.ReadString(kPasswordHash, QString()),
                                                store.ReadString(kPasswordSalt, QString()),
                                                store.ReadInteger(kPasswordLength, -1),
                                                settings.Password)) {
        settings.Password = StoredPassword::FromClearText(kDefaultPassword);
    }
    return settings;
}

// MaxViewers is never written, so a value set by hand survives a save. The clear-text key goes
// only after the digest parts have been written.
void RelaySettings::Save() const {
    SettingsStore store(kSection);
    store.WriteString(kPasswordHash, Password.DigestHex());
    store.WriteString(kPasswordSalt, Password.SaltHex());
    store.WriteInteger(kPasswordLength, Password.Length());
    store.WriteBool(kStartMiniMized, StartMiniMized);
    store.WriteInteger(kBytesPerSecond, BytesPerSecond);
    store.WriteString(kQuakeServer, QuakeServer);
    if (store.Contains(kPassword)) store.Remove(kPassword);
}
