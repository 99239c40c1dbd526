#pragma once

#include <initializer_list>

// What a program's start needs to know before it creates its application
// object: whether this run shows a window at all.
namespace vek {

// True when the command line (argv[1] on) holds none of the options that run
// without a window. An option counts alone or as "--option=value". --help,
// -h, --help-all and --version always count: they print and exit.
bool RunNeedsWindow(int argc, char** argv, std::initializer_list<const char*> windowlessOptions);

// True when the environment names a display to show windows on (or a Qt
// platform chosen by hand).
bool HasDisplay();

}  // namespace vek
