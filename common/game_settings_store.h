#pragma once

#include "common/game_choice.h"

class SettingsStore;

// The game settings camera, viewer and Game Review share, in section Config
// of the settings store.
namespace vek {

// Each letter's game folder and mod (missing ones take their defaults) and
// the game choices.
GameFolderSettings ReadGameFolderSettings(const SettingsStore& store);

// The game choices: missing ones are empty (not chosen).
GameKeys ReadGameKeys(const SettingsStore& store);
// Writes the chosen values and removes the empty ones, so that a store that
// never had them goes on without them.
void WriteGameKeys(SettingsStore& store, const GameKeys& keys);

}  // namespace vek
