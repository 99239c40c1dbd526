/*
 * Turns a colour-coded player name into HTML. It splits the name with demo::ColourRuns and maps
 * each run's colour index to one of eight hex colours through ColourHex.
 */
#include "common/name_html.h"

#include <array>

#include "demo/match_state.h"

namespace vek {

QString ColourHex(int index) {
    static const std::array<const char*, 8> kColours = {"#000000", "#ff0000", "#00ff00", "#ffff00",
                                                        "#0000ff", "#00ffff", "#ff00ff", "#ffffff"};
    // Only the low three bits of index are used, so any int maps into 0..7; for example, 9 gives
    // index 1.
    return QLatin1String(kColours[static_cast<size_t>(index & 7)]);
}

QString NameHtml(const QString& name) {
    QString html;
    for (const demo::ColourRun& run : demo::ColourRuns(name)) {
        // Black stays readable on a dark board on a light ground of its own.
        html += run.Colour == 0
                    ? QStringLiteral("<span style=\"color:%1;background-color:#b0b0b0\">")
                          .arg(ColourHex(run.Colour))
                    : QStringLiteral("<span style=\"color:%1\">").arg(ColourHex(run.Colour));
        html += run.Text.toHtmlEscaped() + QStringLiteral("</span>");
    }
    return html;
}

}  // namespace vek
