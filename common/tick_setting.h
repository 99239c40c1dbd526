#pragma once

#include "common/tick_interval.h"

class SettingsStore;

// The tick setting TickMs of a program's section of the settings store.
namespace vek {

// The setting TickMs of a section; missing, not a number or out of range:
// the default. It is only read: the programs never write it.
int ReadTickMs(const SettingsStore& store);

// The interval of this run: the --tick-ms value when one was given (above 0),
// else the section's setting.
int ChosenTickMs(int option, const SettingsStore& store);

}  // namespace vek
