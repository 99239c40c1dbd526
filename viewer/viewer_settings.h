#pragma once

#include <QString>
#include <cstdint>

#include "common/game_choice.h"
#include "common/game_table.h"

namespace vek {

// The viewer's settings (section Config), as values: the adapter reads them
// from the settings store and writes them back in this order, under these
// names, whenever the engine stores them.
struct ViewerSettings {
    QString Quake2Dir = DefaultGameDir('2');
    QString Quake3Dir = DefaultGameDir('3');
    QString Quake2ModName = DefaultModName('2');
    QString Quake3ModName = DefaultModName('3');
    // Read at start and written back unchanged.
    QString LastDemoServer;
    int32_t LastValidPacket = -1;
    // Quake2Game, Quake3Game, Quake2Program, Quake3Program.
    GameKeys Games;
};

}  // namespace vek
