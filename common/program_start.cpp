/*
 * Answers two questions a program's start asks before it creates its application object: whether
 * the command line picks a run without a window, by scanning the raw argv, and whether the
 * environment offers a display.
 */
#include "common/program_start.h"

#include <QByteArray>
#include <QtGlobal>

namespace vek {
namespace {

// Matches "--tick-ms" or "--tick-ms=50", but not "--tick-msx", nor the value given as a separate
// argument.
bool IsOption(const QByteArray& argument, const char* option) {
    return argument == option || argument.startsWith(QByteArray(option) + '=');
}

}  // namespace

bool RunNeedsWindow(int argc, char** argv, std::initializer_list<const char*> windowlessOptions) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        for (const char* option : {"--help", "-h", "--help-all", "--version"}) {
            if (IsOption(argument, option)) return false;
        }
        for (const char* option : windowlessOptions) {
            if (IsOption(argument, option)) return false;
        }
    }
    return true;
}

bool HasDisplay() {
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
           qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

}  // namespace vek
