#pragma once

#include "viewer/viewer_settings.h"

class SettingsStore;

namespace vek {

// The viewer's settings in section Config: read with the defaults for
// missing values (and for LastValidPacket text that is not a number), and
// written whole in the order Quake2Dir, Quake3Dir, Quake2ModName,
// Quake3ModName, LastDemoServer, LastValidPacket, then the chosen games and
// programs (those not chosen are removed).
ViewerSettings ReadViewerSettings(const SettingsStore& store);
void WriteViewerSettings(SettingsStore& store, const ViewerSettings& settings);

}  // namespace vek
