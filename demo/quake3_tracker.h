#pragma once

#include <memory>

#include "demo/demo_tracker.h"

namespace vek::demo {

// The tracker for Quake III Arena demos (.dm_66, .dm_67, .dm_68, .dm_71).
std::unique_ptr<DemoTracker> MakeQuake3Tracker();

}  // namespace vek::demo
