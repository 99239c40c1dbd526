/*
 * Turns text into an HTTP port choice: the off word disables HTTP, and a decimal up to 65535
 * enables that port. Either marks the choice as asked. FromSettings reads the relay's stored
 * setting and falls back to the default choice when it is absent or unreadable.
 */
#include "relay/http_port_choice.h"

#include "common/settings_store.h"
#include "relay/relay_settings.h"

bool HttpPortChoice::Parse(const QString& text, HttpPortChoice& choice) {
    if (text == kOffText) {
        choice.enabled = false;
        choice.asked = true;
        return true;
    }
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    // "8080" enables port 8080, while "70000" or "-1" are refused.
    if (!ok || value > 65535) return false;
    choice.enabled = true;
    choice.port = static_cast<quint16>(value);
    choice.asked = true;
    return true;
}

HttpPortChoice HttpPortChoice::FromSettings() {
    HttpPortChoice choice;
    SettingsStore store(RelaySettings::kSection);
    if (!store.Contains(kSettingName)) return choice;
    const QString text = store.ReadString(kSettingName, QString::number(kDefaultPort));
    // Unreadable stored text counts as if nothing were stored.
    if (!Parse(text.trimmed(), choice)) choice = HttpPortChoice();
    return choice;
}
