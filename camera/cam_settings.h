#pragma once

#include <QString>

#include "common/game_choice.h"
#include "common/game_table.h"

namespace vek {

// The camera's settings, kept in section "Config" of the settings store, as
// values: the adapter reads and writes the store. The names are the stored
// value names; the game folders, mods and choices are those the viewer keeps
// too.
struct CamSettings : GameFolderSettings {
    // Index into KeyNames (0..82); -1 means no key.
    int RecordDemoKey = -1;
    bool StartMiniMized = false;
    // "Max Packet Size": each upload tick reads at most 1.5 times this.
    int BytesPerSecond = 3000;
    // As read: false when the store held no usable BytesPerSecond, so that
    // the start takes the chosen games' default instead.
    bool BytesPerSecondStored = true;
};

}  // namespace vek
