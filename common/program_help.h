#pragma once

#include <QString>

class QCommandLineParser;

// The programs' version and the texts of --version and --help.
namespace vek {

// "1.0.0": the CMake project's version.
QString ProgramVersion();

// True when the command line asks for the version (--version), so a program
// can answer before it needs a display.
bool AsksForVersion(int argc, char** argv);

// Prints "<program> <version>" on standard output, the form help2man reads.
void PrintVersion(const QString& program);

// The parser's option help, its usage line naming the program (rather than
// the path it was started by), followed by more (environment, exit status).
QString HelpText(const QCommandLineParser& parser, const QString& program,
                 const QString& more = {});

}  // namespace vek
