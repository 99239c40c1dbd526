#pragma once

#include <QString>

// The names under which the programs keep their settings, in one place.
// Camera, viewer and Game Review share section "Config"; the relay keeps
// section "Relay" (relay/relay_settings_store.cpp names its values).
namespace vek::settings_keys {

inline const QString kConfigSection = QStringLiteral("Config");

// Section Config. The game folders, mods and game choices are shared by
// camera, viewer and Game Review.
inline const QString kQuake2Dir = QStringLiteral("Quake2Dir");
inline const QString kQuake3Dir = QStringLiteral("Quake3Dir");
inline const QString kQuake2ModName = QStringLiteral("Quake2ModName");
inline const QString kQuake3ModName = QStringLiteral("Quake3ModName");
inline const QString kQuake2Game = QStringLiteral("Quake2Game");
inline const QString kQuake3Game = QStringLiteral("Quake3Game");
inline const QString kQuake2Program = QStringLiteral("Quake2Program");
inline const QString kQuake3Program = QStringLiteral("Quake3Program");
// The camera's: the record key, the window's start, the packet size, and a
// copy of the Quake 3 mod name kept for other programs (written, never read).
inline const QString kRecordDemoKey = QStringLiteral("RecordDemoKey");
inline const QString kStartMiniMized = QStringLiteral("StartMiniMized");
inline const QString kBytesPerSecond = QStringLiteral("BytesPerSecond");
inline const QString kModName = QStringLiteral("ModName");
// The viewer's: read and written back unchanged, and its start buffer (read only).
inline const QString kLastDemoServer = QStringLiteral("LastDemoServer");
inline const QString kLastValidPacket = QStringLiteral("LastValidPacket");
inline const QString kStartBuffer = QStringLiteral("StartBuffer");
inline const QString kBehind = QStringLiteral("Behind");

// Sections Config and Relay: the tick of the program's steady timer (read only).
inline const QString kTickMs = QStringLiteral("TickMs");

}  // namespace vek::settings_keys
