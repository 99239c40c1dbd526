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
// startBufferMs: --start-buffer (-1: the setting StartBuffer); behindMs:
// --behind (-1: the setting Behind).
//
// Lines on standard input move the spectator's game as the window's
// buttons do: "move S" (to S seconds of match time), "replay" (Replay 10 s),
// "previous frag", "next frag" and "live" (Back to live).
int RunHeadlessViewer(const QString& host, uint16_t port, const GameRun& run = {}, int tickMs = 0,
                      int startBufferMs = -1, int behindMs = -1);

class ViewerEngine;
// Runs one control line on the engine; false for a line that is no command.
bool RunViewerControl(ViewerEngine& engine, const QString& line);

}  // namespace vek
