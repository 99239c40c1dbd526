#include "review/series_colour.h"

#include <algorithm>

namespace vek {

QColor SeriesColour(int index) {
    static const QRgb kColours[] = {
        0x1f77b4, 0xd62728, 0x2ca02c, 0xff7f0e, 0x9467bd, 0x8c564b, 0xe377c2, 0x7f7f7f,
        0xbcbd22, 0x17becf, 0x000080, 0x800000, 0x006400, 0xff00ff, 0xb8860b, 0x000000,
    };
    constexpr int kCount = int(sizeof(kColours) / sizeof(kColours[0]));
    if (index >= 0 && index < kCount) return QColor(kColours[index]);
    // Beyond them: hues a golden angle apart, in two shades.
    const int n = std::max(0, index - kCount);
    return QColor::fromHsv((n * 137 + 20) % 360, 220, n % 2 == 0 ? 200 : 140);
}

}  // namespace vek
