#pragma once

#include <QString>

class SettingsStore;

// The interval of the programs' steady timers: the relay's pump, the
// camera's upload tick and the viewer's writer tick. One second unless the
// command line (--tick-ms N) or the setting TickMs of the program's section
// asks for a shorter one; shorter ticks bring the player's recording to the
// spectator's file sooner.
namespace vek {

constexpr int kDefaultTickMs = 1000;
constexpr int kMinTickMs = 20;
constexpr int kMaxTickMs = 1000;

// True when text is a whole number of milliseconds from kMinTickMs to
// kMaxTickMs, which then goes into tickMs.
bool ParseTickMs(const QString& text, int& tickMs);

// The setting TickMs of a section; missing, not a number or out of range:
// the default. It is only read: the programs never write it.
int ReadTickMs(const SettingsStore& store);

// The interval of this run: the --tick-ms value when one was given (above 0),
// else the section's setting.
int ChosenTickMs(int option, const SettingsStore& store);

}  // namespace vek
