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

}  // namespace

RelaySettings LoadRelaySettings(bool* plainPasswordFound) {
    SettingsStore store(RelaySettings::kSection);
    RelaySettings settings;
    settings.StartMiniMized = store.ReadBool(kStartMiniMized, false);
    settings.BytesPerSecond =
        store.ReadInteger(kBytesPerSecond, RelaySettings::kDefaultBytesPerSecond);
    settings.QuakeServer = store.ReadString(kQuakeServer, RelaySettings::kQuake3Server);
    settings.MaxViewers = std::max(store.ReadInteger(kMaxViewers, 0), 0);
    settings.Join = ParseRelayJoin(store.ReadString(kJoin, QString())).value_or(RelayJoin::Live);
    settings.TickMs = vek::ReadTickMs(store);
    const int32_t delay = store.ReadInteger(kDelay, 0);
    settings.Delay = delay >= 0 && delay <= RelaySettings::kMaxDelay ? delay : 0;
    bool portOk = false;
    const uint livePort =
        store.ReadString(kLiveViewerPort, QString()).trimmed().toUInt(&portOk, 10);
    settings.LiveViewerPort = portOk && livePort <= 65535 ? static_cast<int32_t>(livePort) : -1;
    const QString liveAllow = store.ReadCommaText(kLiveAllow, QString());
    if (vek::AddressAllowList::Parse(liveAllow)) settings.LiveAllow = liveAllow;

    const bool plain = store.Contains(kPassword);
    if (plainPasswordFound) *plainPasswordFound = plain;
    if (plain) {
        // Written by an older version (or by one after this version ran):
        // the newest clear text wins over a stored digest.
        settings.Password = StoredPassword::FromClearText(store.ReadString(kPassword, QString()));
    } else if (!StoredPassword::FromStoredParts(store.ReadString(kPasswordHash, QString()),
                                                store.ReadString(kPasswordSalt, QString()),
                                                store.ReadInteger(kPasswordLength, -1),
                                                settings.Password)) {
        settings.Password = StoredPassword::FromClearText(RelaySettings::kDefaultPassword);
    }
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
    if (store.Contains(kPassword)) store.Remove(kPassword);
}
