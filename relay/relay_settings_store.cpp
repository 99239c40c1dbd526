/*
 * Reads and writes section "Relay" and the per-stream sections "Stream NAME" of the settings
 * store. LoadRelaySettings range-checks each value and falls back to defaults. LoadStreamSettings
 * starts from that result and replaces only the keys a stream's section holds. ReadPassword and
 * WritePassword are shared by both kinds of section, so a password is read and stored the same way
 * in each. The saves leave every key they do not write as it is.
 */
#include "relay/relay_settings_store.h"

#include <algorithm>

#include "common/settings_store.h"
#include "common/tick_setting.h"
#include "relay/address_allow_list.h"

namespace {

const QString kPassword = QStringLiteral("Password");
const QString kPasswordHash = QStringLiteral("PasswordHash");
const QString kPasswordSalt = QStringLiteral("PasswordSalt");
const QString kPasswordLength = QStringLiteral("PasswordLength");
const QString kStartMiniMized = QStringLiteral("StartMiniMized");
const QString kBytesPerSecond = QStringLiteral("BytesPerSecond");
const QString kQuakeServer = QStringLiteral("QuakeServer");
const QString kMaxViewers = QStringLiteral("MaxViewers");
const QString kJoin = QStringLiteral("Join");
const QString kDelay = QStringLiteral("Delay");
const QString kLiveViewerPort = QStringLiteral("LiveViewerPort");
const QString kLiveAllow = QStringLiteral("LiveAllow");

const QString kSenderPort = QStringLiteral("SenderPort");
const QString kViewerPort = QStringLiteral("ViewerPort");
const QString kStreamPrefix = QStringLiteral("Stream ");

// The password a section holds; false when it holds none (or none readable).
bool ReadPassword(const SettingsStore& store, StoredPassword& password, bool& plain) {
    // plain reports only whether the key is present; the caller uses it to decide whether to store
    // the digest form.
    plain = store.Contains(kPassword);
    if (plain) {
        // Written by an older version (or by one after this version ran):
        // the newest clear text wins over a stored digest.
        password = StoredPassword::FromClearText(store.ReadString(kPassword, QString()));
        return true;
    }
    // Missing digest parts read as empty text and a missing length as -1. Whether these make a
    // password is left to FromStoredParts, whose result is returned.
    return StoredPassword::FromStoredParts(store.ReadString(kPasswordHash, QString()),
                                           store.ReadString(kPasswordSalt, QString()),
                                           store.ReadInteger(kPasswordLength, -1), password);
}

void WritePassword(SettingsStore& store, const StoredPassword& password) {
    store.WriteString(kPasswordHash, password.DigestHex());
    store.WriteString(kPasswordSalt, password.SaltHex());
    store.WriteInteger(kPasswordLength, password.Length());
    if (store.Contains(kPassword)) store.Remove(kPassword);
}

}  // namespace

RelaySettings LoadRelaySettings(bool* plainPasswordFound) {
    SettingsStore store(RelaySettings::kSection);
    RelaySettings settings;
    settings.StartMiniMized = store.ReadBool(kStartMiniMized, false);
    settings.BytesPerSecond =
        store.ReadInteger(kBytesPerSecond, RelaySettings::kDefaultBytesPerSecond);
    settings.QuakeServer = store.ReadString(kQuakeServer, RelaySettings::kQuake3Server);
    settings.MaxViewers = std::max(store.ReadInteger(kMaxViewers, 0), 0);
    // Any text other than live or start, including a missing key, gives Live.
    settings.Join = ParseRelayJoin(store.ReadString(kJoin, QString())).value_or(RelayJoin::Live);
    settings.TickMs = vek::ReadTickMs(store);
    const int32_t delay = store.ReadInteger(kDelay, 0);
    // Out-of-range values fall to 0 rather than being clamped: 4000 gives 0, not 3600, while 3600
    // is kept.
    settings.Delay = delay >= 0 && delay <= RelaySettings::kMaxDelay ? delay : 0;
    bool portOk = false;
    // Read as text so that "off" or any non-number fails toUInt and gives -1. " 8080 " trims to
    // 8080, 70000 exceeds 65535 and gives -1, and 0 is kept as the port the system picks.
    const uint livePort =
        store.ReadString(kLiveViewerPort, QString()).trimmed().toUInt(&portOk, 10);
    settings.LiveViewerPort = portOk && livePort <= 65535 ? static_cast<int32_t>(livePort) : -1;
    const QString liveAllow = store.ReadCommaText(kLiveAllow, QString());
    // A list AddressAllowList cannot parse leaves the struct's default list in place.
    if (vek::AddressAllowList::Parse(liveAllow)) settings.LiveAllow = liveAllow;

    bool plain = false;
    // A section with no readable password falls back to the default password.
    if (!ReadPassword(store, settings.Password, plain)) {
        settings.Password = StoredPassword::FromClearText(RelaySettings::kDefaultPassword);
    }
    // Set after reading, so false also covers a section holding only digest parts or nothing.
    if (plainPasswordFound) *plainPasswordFound = plain;
    return settings;
}

void SaveRelaySettings(const RelaySettings& settings) {
    SettingsStore store(RelaySettings::kSection);
    store.WriteString(kPasswordHash, settings.Password.DigestHex());
    store.WriteString(kPasswordSalt, settings.Password.SaltHex());
    store.WriteInteger(kPasswordLength, settings.Password.Length());
    store.WriteBool(kStartMiniMized, settings.StartMiniMized);
    store.WriteInteger(kBytesPerSecond, settings.BytesPerSecond);
    store.WriteString(kQuakeServer, settings.QuakeServer);
    // MaxViewers, Join, TickMs, Delay, LiveViewerPort and LiveAllow are not written, so values set
    // by hand survive a save.
    if (store.Contains(kPassword)) store.Remove(kPassword);
}

QString StreamSectionName(const QString& name) {
    // The name is not checked: "duel" gives "Stream duel".
    return kStreamPrefix + name;
}

QStringList StreamSectionNames() {
    const SettingsStore all{QString()};
    QStringList names;
    // Only groups starting with "Stream " count, matched case-sensitively. "Stream duel" yields
    // "duel", and every other section is skipped.
    for (const QString& group : all.Groups()) {
        if (group.startsWith(kStreamPrefix)) names.append(group.mid(kStreamPrefix.size()));
    }
    return names;
}

std::optional<quint16> StreamSectionPort(const QString& name, const QString& key) {
    const SettingsStore store(StreamSectionName(name));
    bool ok = false;
    // Same check as LiveViewerPort: a missing, non-numeric or over-65535 value gives nothing,
    // while 0 is returned as port 0.
    const uint port = store.ReadString(key, QString()).trimmed().toUInt(&ok, 10);
    if (!ok || port > 65535) return std::nullopt;
    return static_cast<quint16>(port);
}

RelaySettings LoadStreamSettings(const QString& name, bool* plainPasswordFound) {
    // Starts from the Relay section's values. Its plain-password flag is not asked for, so
    // plainPasswordFound below speaks only of the stream's section.
    RelaySettings settings = LoadRelaySettings();
    const SettingsStore store(StreamSectionName(name));
    bool plain = false;
    StoredPassword password;
    // A stream section without a readable password keeps the Relay section's password.
    if (ReadPassword(store, password, plain)) settings.Password = password;
    if (plainPasswordFound) *plainPasswordFound = plain;
    if (store.Contains(kQuakeServer))
        settings.QuakeServer = store.ReadString(kQuakeServer, settings.QuakeServer);
    // A present but unreadable Join gives Live, not the Relay section's value: Relay "start" with
    // stream "x" yields Live.
    if (store.Contains(kJoin)) {
        settings.Join =
            ParseRelayJoin(store.ReadString(kJoin, QString())).value_or(RelayJoin::Live);
    }
    // Same range rule as the Relay section: a stream Delay of -5 gives 0 even when Relay holds 30.
    if (store.Contains(kDelay)) {
        const int32_t delay = store.ReadInteger(kDelay, 0);
        settings.Delay = delay >= 0 && delay <= RelaySettings::kMaxDelay ? delay : 0;
    }
    return settings;
}

void SaveStreamPassword(const QString& name, const StoredPassword& password) {
    SettingsStore store(StreamSectionName(name));
    // Only the password keys of the stream's section are written; its other keys and the Relay
    // section stay as they are.
    WritePassword(store, password);
}

void SaveStreamQuakeServer(const QString& name, const QString& quakeServer) {
    SettingsStore store(StreamSectionName(name));
    // Written as given, with no check against the two known game names.
    store.WriteString(kQuakeServer, quakeServer);
}
