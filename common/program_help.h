#pragma once

#include <QString>
#include <QStringList>
#include <vector>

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

// One option as --help lists it and the parser knows it.
struct HelpOption {
    // Its names without dashes, the short one first: {"h", "help"}.
    QStringList names;
    // What its value stands for ("N", "live|start"), shown as <N>; empty: it
    // takes none.
    QString valueName;
    // What it does, a sentence or more ending in its default; wrapped to the
    // page.
    QString text;
};

// One exit status of a program.
struct ExitStatus {
    int code = 0;
    QString meaning;
};

// A program's --help, in the one layout all the programs share: the usage
// forms, what the program does, the options (a table: adding an option is
// one entry), where its settings come from, and its exit statuses. The
// manual pages are made from it by help2man.
struct HelpPage {
    QString program;  // "VekRelay"
    // The forms of the command line after the program's name: "[options]".
    QStringList usage;
    QString summary;
    std::vector<HelpOption> options;
    // Settings and environment, one paragraph; may be empty.
    QString notes;
    // "Exit status" for every run, or naming the runs it is for.
    QString exitHeading = QStringLiteral("Exit status");
    std::vector<ExitStatus> exits;
};

// The page as printed: lines of at most 79 columns, the options' texts in
// one column, a wrapped line never starting with a dash.
QString HelpText(const HelpPage& page);
// Adds each option of the page to parser.
void AddOptions(QCommandLineParser& parser, const HelpPage& page);

// The options that mean the same in every program, in the same words.
HelpOption HelpEntry();
HelpOption VersionEntry();
// --headless; whatWithout: what the program does without a window.
HelpOption HeadlessEntry(const QString& whatWithout);
// --tick-ms; eachTick: what the program does each tick.
HelpOption TickMsEntry(const QString& eachTick);
// --relay; moreForms: the addresses taken besides a host (may be empty);
// withWindow: what a given address does with the window; whenHeadless:
// what the default says of headless runs.
HelpOption RelayEntry(const QString& moreForms, const QString& withWindow,
                      const QString& whenHeadless = QStringLiteral("needed with --headless"));
// --game; role: what the game does in this run ("recorded", "started").
HelpOption GameEntry(const QString& role);
HelpOption GameProgramEntry();
HelpOption ListGamesEntry();

}  // namespace vek
