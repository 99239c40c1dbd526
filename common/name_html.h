#pragma once

#include <QString>

// Players' names as the page and the windows draw them: HTML in the game's
// colours.
namespace vek {

// A name as HTML: each run of text in a <span> of its colour ("#rrggbb"),
// text escaped; the game's default colour (white) before the first code.
// Black text gets a light grey ground, so that it shows on a dark board.
QString NameHtml(const QString& name);
// The colour of index 0..7 (demo::ColourIndex) as "#rrggbb".
QString ColourHex(int index);

}  // namespace vek
