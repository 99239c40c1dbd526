#pragma once

#include <QString>
#include <cstdint>

#include "common/game_lookup.h"

namespace vek {

// Runs the viewer without a window: connects to host on port at once, writes
// the demo and starts the game as the window would, prints every status text
// and error on standard output (one line each) and returns when the
// connection has ended and every packet received was written: 0 when the
// relay closed it, 1 when no connection could be made, 3 when the viewer
// dropped it after a failure (a bad frame header, a demo file that cannot be
// created). No dialogs are shown; the game folders are used as stored. run:
// --game / --game-program; tickMs: --tick-ms (0: the setting TickMs). Needs a
// running QCoreApplication.
// startBufferMs: --start-buffer (-1: the setting StartBuffer).
int RunHeadlessViewer(const QString& host, uint16_t port, const GameRun& run = {}, int tickMs = 0,
                      int startBufferMs = -1);

}  // namespace vek
