#pragma once

#include <QString>

#include "common/game_choice.h"
#include "common/game_table.h"

namespace vek {

// The camera's settings, kept in section "Config" of the settings store, as
// values: the adapter reads and writes the store. The names are the stored
// value names. A game folder chosen in the folder dialog ends with a
// separator; the defaults do not, so the first start asks for the folders.
struct CamSettings {
    QString Quake2Dir = DefaultGameDir('2');
    QString Quake3Dir = DefaultGameDir('3');
    QString Quake2ModName = DefaultModName('2');
    QString Quake3ModName = DefaultModName('3');
    // Index into KeyNames (0..82); -1 means no key.
    int RecordDemoKey = -1;
    bool StartMiniMized = false;
    // "Max Packet Size": each upload tick reads at most 1.5 times this.
    int BytesPerSecond = 3000;
    // Quake2Game, Quake3Game, Quake2Program, Quake3Program.
    GameKeys Games;
    // As read: false when the store held no usable BytesPerSecond, so that
    // the start takes the chosen games' default instead.
    bool BytesPerSecondStored = true;

    GameSettings For(char letter) const {
        return letter == '2'
                   ? GameSettings{Quake2Dir, Quake2ModName, Games.Quake2Game, Games.Quake2Program}
                   : GameSettings{Quake3Dir, Quake3ModName, Games.Quake3Game, Games.Quake3Program};
    }
};

}  // namespace vek
