#include "common/tick_interval.h"

#include "common/settings_keys.h"
#include "common/settings_store.h"

namespace vek {

bool ParseTickMs(const QString& text, int& tickMs) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < kMinTickMs || value > kMaxTickMs) return false;
    tickMs = value;
    return true;
}

int ReadTickMs(const SettingsStore& store) {
    const int value = store.ReadInteger(settings_keys::kTickMs, kDefaultTickMs);
    return value >= kMinTickMs && value <= kMaxTickMs ? value : kDefaultTickMs;
}

int ChosenTickMs(int option, const SettingsStore& store) {
    return option > 0 ? option : ReadTickMs(store);
}

}  // namespace vek
