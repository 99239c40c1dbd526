/*
 * Checks a --tick-ms text; a rejected one such as "10", "abc" or "1001" leaves tickMs untouched.
 */
#include "common/tick_interval.h"

namespace vek {

bool ParseTickMs(const QString& text, int& tickMs) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < kMinTickMs || value > kMaxTickMs) return false;
    tickMs = value;
    return true;
}

}  // namespace vek
