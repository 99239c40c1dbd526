/*
 * Picks a run's tick: a positive option wins, otherwise the section's TickMs, with an out-of-range
 * value such as 5 replaced by 1000.
 */
#include "common/tick_setting.h"

#include "common/settings_keys.h"
#include "common/settings_store.h"

namespace vek {

int ReadTickMs(const SettingsStore& store) {
    const int value = store.ReadInteger(settings_keys::kTickMs, kDefaultTickMs);
    return value >= kMinTickMs && value <= kMaxTickMs ? value : kDefaultTickMs;
}

int ChosenTickMs(int option, const SettingsStore& store) {
    return option > 0 ? option : ReadTickMs(store);
}

}  // namespace vek
