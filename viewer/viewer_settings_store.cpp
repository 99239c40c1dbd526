#include "viewer/viewer_settings_store.h"

#include "common/settings_store.h"

namespace vek {

ViewerSettings ReadViewerSettings(const SettingsStore& store) {
    const ViewerSettings defaults;
    ViewerSettings settings;
    settings.Quake2Dir = store.ReadString(QStringLiteral("Quake2Dir"), defaults.Quake2Dir);
    settings.Quake3Dir = store.ReadString(QStringLiteral("Quake3Dir"), defaults.Quake3Dir);
    settings.Quake2ModName =
        store.ReadString(QStringLiteral("Quake2ModName"), defaults.Quake2ModName);
    settings.Quake3ModName =
        store.ReadString(QStringLiteral("Quake3ModName"), defaults.Quake3ModName);
    settings.LastDemoServer =
        store.ReadString(QStringLiteral("LastDemoServer"), defaults.LastDemoServer);
    settings.LastValidPacket =
        store.ReadInteger(QStringLiteral("LastValidPacket"), defaults.LastValidPacket);
    settings.Games.Load(store);
    settings.StartBufferMs = ParseStartBuffer(store.ReadString(QStringLiteral("StartBuffer"), {}))
                                 .value_or(ViewerSettings::kDefaultStartBufferMs);
    return settings;
}

std::optional<int> ParseStartBuffer(const QString& text) {
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok || !(seconds >= 0) || seconds * 1000 > ViewerSettings::kMaxStartBufferMs) {
        return std::nullopt;
    }
    return static_cast<int>(seconds * 1000 + 0.5);
}

void WriteViewerSettings(SettingsStore& store, const ViewerSettings& settings) {
    store.WriteString(QStringLiteral("Quake2Dir"), settings.Quake2Dir);
    store.WriteString(QStringLiteral("Quake3Dir"), settings.Quake3Dir);
    store.WriteString(QStringLiteral("Quake2ModName"), settings.Quake2ModName);
    store.WriteString(QStringLiteral("Quake3ModName"), settings.Quake3ModName);
    store.WriteString(QStringLiteral("LastDemoServer"), settings.LastDemoServer);
    store.WriteInteger(QStringLiteral("LastValidPacket"), settings.LastValidPacket);
    settings.Games.Save(store);
}

}  // namespace vek
