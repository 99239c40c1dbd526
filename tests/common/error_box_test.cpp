/*
 * Tests the error-box helpers. WithFullStop adds a period only when the text lacks one.
 * ShowErrorBox passes the application name and the stopped text to the installed handler.
 * ShowErrorsInBox turns an escaping exception into such a box.
 */
#include "common/error_box.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <stdexcept>

#include "tests/support/qt_application.h"

TEST(ErrorBox, FullStopAddedOnlyWhenMissing) {
    EXPECT_EQ(vek::WithFullStop("Cannot open file x"), "Cannot open file x.");
    EXPECT_EQ(vek::WithFullStop("Done."), "Done.");
    EXPECT_EQ(vek::WithFullStop(""), ".");
}

TEST(ErrorBox, HandlerReceivesTitleAndText) {
    vek_test::EnsureApplication<QApplication>("test");
    // The caption is the application name, so it is set before any box is shown.
    QApplication::setApplicationName("VekStream");
    QString caption, text;
    vek::SetErrorBoxHandler([&](const QString& c, const QString& t) {
        caption = c;
        text = t;
    });
    vek::ShowErrorBox("Error in Archiving Routines: buffer error");
    EXPECT_EQ(caption, "VekStream");
    EXPECT_EQ(text, "Error in Archiving Routines: buffer error.");

    // An exception escaping a guarded handler becomes the box; a handler that
    // returns normally shows none.
    text.clear();
    bool ran = false;
    vek::ShowErrorsInBox(nullptr, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_EQ(text, "");
    vek::ShowErrorsInBox(nullptr, [] { throw std::runtime_error("Cannot write demo file"); });
    // The throwing call has already filled text, so clearing the handler first leaves the check
    // intact.
    vek::SetErrorBoxHandler({});
    EXPECT_EQ(text, "Cannot write demo file.");
}
