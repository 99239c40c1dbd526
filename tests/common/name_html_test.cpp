// Players' names as HTML in the game's colours, as the page and the windows
// show them.
#include "common/name_html.h"

#include <gtest/gtest.h>

#include "demo/match_state.h"

namespace vek {
namespace {

TEST(NameHtml, NamesAreColouredAndEscaped) {
    struct Case {
        QString name;
        QString html;
    };
    const Case cases[] = {
        {"Liz", "<span style=\"color:#ffffff\">Liz</span>"},
        {"^1Red^7White",
         "<span style=\"color:#ff0000\">Red</span>"
         "<span style=\"color:#ffffff\">White</span>"},
        {"^0^4<b>&", "<span style=\"color:#0000ff\">&lt;b&gt;&amp;</span>"},
        {"^0Dark", "<span style=\"color:#000000;background-color:#b0b0b0\">Dark</span>"},
        // The colour is the code's value less '0' in three bits: 'a' is 1.
        {"^aX^9Y", "<span style=\"color:#ff0000\">X</span><span style=\"color:#ff0000\">Y</span>"},
        {"^2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(NameHtml(c.name), c.html);
    }
    const QString colours[] = {"#000000", "#ff0000", "#00ff00", "#ffff00",
                               "#0000ff", "#00ffff", "#ff00ff", "#ffffff"};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(ColourHex(demo::ColourIndex(QChar('0' + i))), colours[i]) << i;
    }
}

}  // namespace
}  // namespace vek
