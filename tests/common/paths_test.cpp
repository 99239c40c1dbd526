/*
 * Checks that JoinPath concatenates its parts exactly as written, with backslashes coming out as
 * the native separator, and that WithTrailingSeparator leaves exactly one trailing separator.
 */
#include "common/paths.h"

#include <gtest/gtest.h>

#include <QDir>

TEST(Paths, PlainConcatenationWithNativeSeparators) {
    const QString sep = QDir::separator();
    EXPECT_EQ(vek::JoinPath({"/games/q3" + sep, "baseq3", "\\demos\\"}),
              "/games/q3" + sep + "baseq3" + sep + "demos" + sep);
    // A folder without a trailing separator joins as written.
    EXPECT_EQ(vek::JoinPath({"/games/q3", "quake3.exe"}), "/games/q3quake3.exe");
}

TEST(Paths, TrailingSeparatorExactlyOnce) {
    const QString sep = QDir::separator();
    EXPECT_EQ(vek::WithTrailingSeparator("/games/q3"), "/games/q3" + sep);
    EXPECT_EQ(vek::WithTrailingSeparator("/games/q3" + sep), "/games/q3" + sep);
    // Repeated trailing separators collapse to one, and a lone separator stays as it is.
    EXPECT_EQ(vek::WithTrailingSeparator("/games/q3" + sep + sep), "/games/q3" + sep);
    EXPECT_EQ(vek::WithTrailingSeparator(sep), sep);
}
