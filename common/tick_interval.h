#pragma once

#include <QString>

// The interval of the programs' steady timers: the relay's pump, the
// camera's upload tick and the viewer's writer tick. One second unless the
// command line (--tick-ms N) or the setting TickMs of the program's section
// asks for a shorter one; shorter ticks bring the player's recording to the
// spectator's file sooner. The setting is read in common/tick_setting.h.
namespace vek {

constexpr int kDefaultTickMs = 1000;
constexpr int kMinTickMs = 20;
constexpr int kMaxTickMs = 1000;

// True when text is a whole number of milliseconds from kMinTickMs to
// kMaxTickMs, which then goes into tickMs.
bool ParseTickMs(const QString& text, int& tickMs);

}  // namespace vek
