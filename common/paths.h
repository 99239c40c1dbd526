#pragma once

#include <QString>

// Game paths are formed by plain concatenation, written with backslashes as
// on Windows ("\demos\"); these helpers turn such fragments into the native
// form so the same rules hold on every system.
namespace vek {

// fragment with every '\' replaced by the native separator.
QString NativeSeparators(const QString& fragment);

// The parts concatenated as they are, then made native: no separator is
// added or removed, so a folder that ends in a separator joins cleanly and
// one that does not joins as written.
QString JoinPath(std::initializer_list<QString> parts);

// The native separator as text ("/" or "\").
QString NativeSeparator();

// True when path is relative (to the working folder).
bool IsRelativePath(const QString& path);

// folder with exactly one trailing native separator (a root keeps its one).
QString WithTrailingSeparator(const QString& folder);

}  // namespace vek
