#pragma once

#include <memory>

#include "demo/demo_tracker.h"

namespace vek::demo {

// The tracker for Quake II protocol 34 demos (.dm2).
std::unique_ptr<DemoTracker> MakeQuake2Tracker();

}  // namespace vek::demo
