/*
 * Moves the viewer's settings between the settings store and ViewerSettings. Reading takes the
 * shared game-folder part first, then the viewer's own keys, each falling back to its default. The
 * start buffer and behind values are parsed from text and never written back.
 */
#include "viewer/viewer_settings_store.h"

#include "common/game_settings_store.h"
#include "common/settings_keys.h"
#include "common/settings_store.h"

namespace vek {

namespace key = settings_keys;

ViewerSettings ReadViewerSettings(const SettingsStore& store) {
    const ViewerSettings defaults;
    ViewerSettings settings;
    static_cast<GameFolderSettings&>(settings) = ReadGameFolderSettings(store);
    settings.LastDemoServer = store.ReadString(key::kLastDemoServer, defaults.LastDemoServer);
    settings.LastValidPacket = store.ReadInteger(key::kLastValidPacket, defaults.LastValidPacket);
    settings.StartBufferMs = ParseStartBuffer(store.ReadString(key::kStartBuffer, {}))
                                 .value_or(ViewerSettings::kDefaultStartBufferMs);
    settings.BehindMs = ParseBehind(store.ReadString(key::kBehind, {})).value_or(0);
    return settings;
}

std::optional<int> ParseStartBuffer(const QString& text) {
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    // The negated comparison also refuses NaN. For example, "2.5" passes as 2500 ms, while "61" or
    // "-1" give nothing.
    if (!ok || !(seconds >= 0) || seconds * 1000 > ViewerSettings::kMaxStartBufferMs) {
        return std::nullopt;
    }
    // Rounds to the nearest millisecond: "1.2345" gives 1234.5 + 0.5, truncated to 1235.
    return static_cast<int>(seconds * 1000 + 0.5);
}

std::optional<int> ParseBehind(const QString& text) {
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok || !(seconds >= 0) || seconds * 1000 > ViewerSettings::kMaxBehindMs) {
        return std::nullopt;
    }
    return static_cast<int>(seconds * 1000 + 0.5);
}

// StartBufferMs and BehindMs are left out, so a run's overrides never reach the store.
void WriteViewerSettings(SettingsStore& store, const ViewerSettings& settings) {
    store.WriteString(key::kQuake2Dir, settings.Quake2Dir);
    store.WriteString(key::kQuake3Dir, settings.Quake3Dir);
    store.WriteString(key::kQuake2ModName, settings.Quake2ModName);
    store.WriteString(key::kQuake3ModName, settings.Quake3ModName);
    store.WriteString(key::kLastDemoServer, settings.LastDemoServer);
    store.WriteInteger(key::kLastValidPacket, settings.LastValidPacket);
    WriteGameKeys(store, settings.Games);
}

}  // namespace vek
