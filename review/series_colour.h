#pragma once

#include <QColor>

namespace vek {

// The line colour of the frag chart's series at index (scoreboard order):
// sixteen colours that are easy to tell apart on white, then further
// distinct hues.
QColor SeriesColour(int index);

}  // namespace vek
