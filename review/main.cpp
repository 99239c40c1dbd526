// VekReview: the Game Review window over a game database (an SQLite file or a
// folder of Paradox tables), or its scoreboard and events printed for scripts.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileDialog>
#include <QTextStream>
#include <cstdio>

#include "common/error_box.h"
#include "common/game_lookup.h"
#include "common/game_settings_store.h"
#include "common/program_help.h"
#include "common/program_icon.h"
#include "common/program_start.h"
#include "common/settings_keys.h"
#include "common/settings_store.h"
#include "review/game_log_host.h"
#include "review/game_log_open.h"
#include "review/game_review.h"
#include "review/route.h"
#include "review/routemap.h"
#include "review/sample_database.h"
#include "review/sqlite_store.h"

namespace {

// Prints the message to stderr after the program name and gives exit status 1, so each failing
// branch can end with return Fail(...).
int Fail(const QString& message) {
    QTextStream(stderr) << "VekReview: " << message << Qt::endl;
    return 1;
}

// Accepts only whole numbers of 0 or more: "abc" and "-1" both give false. Qt's toInt leaves row
// at 0 for "abc" and at -1 for "-1", but callers ignore row when this fails.
bool ParseRow(const QString& text, int& row) {
    bool ok = false;
    row = text.toInt(&ok);
    return ok && row >= 0;
}

// One output line per row, with the columns joined by tabs, for scripts to split.
void PrintLine(QTextStream& out, const QStringList& columns) {
    out << columns.join(QLatin1Char('\t')) << '\n';
}

// The printing and creating modes show no window, so they must also run where
// there is no display (a server, a script): use the window-less platform there.
// Returns false when the window is wanted but there is no display to show it on.
bool UseOffscreenWithoutDisplay(int argc, char* argv[]) {
    // With a display, every mode runs on the normal platform.
    if (vek::HasDisplay()) return true;
    // Asks RunNeedsWindow to judge the arguments against the four window-less options; when it
    // reports that the window is wanted, there is nothing to show it on.
    if (vek::RunNeedsWindow(argc, argv,
                            {"--scoreboard", "--events", "--create", "--create-sample"}))
        return false;
    // This must be set before the QApplication is constructed, because the platform plugin is
    // chosen then; main calls this function first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

// The file dialog of a start without a database; an empty result for Cancel.
QString AskForDatabase() {
    // getOpenFileName returns an empty string when the dialog is cancelled.
    const QString file = QFileDialog::getOpenFileName(
        nullptr, QStringLiteral("Open Game Database"), QDir::homePath(),
        QStringLiteral("Game databases (*.db *.sqlite *.sqlite3);;All files (*)"));
    // The picked file goes through GameLogOfChosenFile; Cancel stays empty, and main then exits
    // with 0.
    return file.isEmpty() ? QString() : vek::GameLogOfChosenFile(file);
}

}  // namespace

// The order of checks matters. Version comes first, then the display check, which must precede
// QApplication. Help comes next, then the create modes, which need no database. Last come the
// print modes or the window.
int main(int argc, char* argv[]) {
    // Answered before anything else, so --version works without a display and without a database.
    if (vek::AsksForVersion(argc, argv)) {
        vek::PrintVersion(QStringLiteral("VekReview"));
        return 0;
    }
    if (!UseOffscreenWithoutDisplay(argc, argv)) {
        std::fputs(
            "VekReview: there is no display to show the window on; "
            "--scoreboard ROW and --events ROW print without one.\n",
            stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VekReview"));
    vek::UseProgramIcon(vek::ProgramIcon::Review);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Reviews logged Quake 3 Arena games: scoreboard, events, frag chart and route map.\n"
        "DATABASE is an SQLite game database file or a folder holding the Paradox tables\n"
        "games.db, events.db and paths.db."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Print the version and exit."));
    parser.addOption(version);
    parser.addPositionalArgument(
        QStringLiteral("DATABASE"),
        QStringLiteral("The game database to open (without one, the window asks for it)."));
    const QCommandLineOption quake3Dir(
        QStringLiteral("quake3-dir"),
        QStringLiteral("The Quake 3 folder (default: Quake3Dir of the settings)."),
        QStringLiteral("DIR"));
    const QCommandLineOption scoreboard(
        QStringLiteral("scoreboard"),
        QStringLiteral("Print the game type, team scores and scoreboard of list row "
                       "ROW (0 = newest), tab-separated, and exit."),
        QStringLiteral("ROW"));
    const QCommandLineOption events(
        QStringLiteral("events"),
        QStringLiteral("Print the event rows of list row ROW (0 = newest), "
                       "tab-separated, and exit."),
        QStringLiteral("ROW"));
    const QCommandLineOption create(
        QStringLiteral("create"),
        QStringLiteral("Create an empty SQLite game database DATABASE and exit."),
        QStringLiteral("DATABASE"));
    const QCommandLineOption createSample(
        QStringLiteral("create-sample"),
        QStringLiteral("Create a sample game database DATABASE and exit: an SQLite file, or "
                       "Paradox tables when "
                       "DATABASE ends in a separator or is an existing folder."),
        QStringLiteral("DATABASE"));
    parser.addOptions({quake3Dir, scoreboard, events, create, createSample});
    // parse() instead of process() lets --help print this program's own HelpText and exit 0. The
    // QCommandLineParser default help would otherwise be printed.
    if (parser.parse(QCoreApplication::arguments()) && parser.isSet(help)) {
        std::fputs(qPrintable(vek::HelpText(
                       parser, QStringLiteral("VekReview"),
                       QStringLiteral(
                           "Quake3Dir is read from VekComm.ini in the user's config folder; the "
                           "environment\nvariable VEKCOMM_SETTINGS names another settings file.\n\n"
                           "Exit status: 0 done, 1 a bad command line or a database that cannot be "
                           "read.\n"))),
                   stdout);
        return 0;
    }
    // process() ends the program with Qt's error message for unknown options or missing option
    // values.
    parser.process(app);

    // Read in the catch below: only a user who picked the file in the dialog gets an error box.
    bool chosenInDialog = false;
    try {
        // Both create modes return before the database is required, so they need no positional
        // argument.
        if (parser.isSet(create)) {
            vek::CreateSqliteGameLog(parser.value(create));
            return 0;
        }
        if (parser.isSet(createSample)) {
            vek::CreateSampleDatabase(parser.value(createSample));
            return 0;
        }
        QStringList positional = parser.positionalArguments();
        // Only a start with no database and no print mode asks in a dialog; a print mode without a
        // database falls through to the size check and fails.
        if (positional.isEmpty() && !parser.isSet(scoreboard) && !parser.isSet(events)) {
            // Started from the desktop menu: ask for the database.
            const QString chosen = AskForDatabase();
            if (chosen.isEmpty()) return 0;
            positional << chosen;
            chosenInDialog = true;
        }
        // Catches both zero and two or more database arguments.
        if (positional.size() != 1) {
            return Fail(QStringLiteral("name one game database (see --help)"));
        }
        // -1 means the mode was not asked for. ParseRow rejects negatives, so -1 never comes from
        // the command line.
        int scoreboardRow = -1, eventsRow = -1;
        if (parser.isSet(scoreboard) && !ParseRow(parser.value(scoreboard), scoreboardRow)) {
            return Fail(QStringLiteral("--scoreboard needs a row number of 0 or more"));
        }
        if (parser.isSet(events) && !ParseRow(parser.value(events), eventsRow)) {
            return Fail(QStringLiteral("--events needs a row number of 0 or more"));
        }

        // The Quake III game that camera and viewer use plays the demos.
        const SettingsStore config(vek::settings_keys::kConfigSection);
        // The settings for game '3' give the game folder, and --quake3-dir overrides it.
        vek::GameSettings quake3 = vek::ReadGameFolderSettings(config).For('3');
        if (parser.isSet(quake3Dir)) quake3.Dir = parser.value(quake3Dir);
        const QString gameFolder = quake3.Dir;
        // The host opens the database named on the command line. Open failures are raised and end
        // in the catch below.
        vek::TDatabaseGameLogHost host(positional.first(), gameFolder);
        host.SetGame(vek::ResolveGame('3', quake3, vek::GameRun{}));

        // Print modes: only the engine is used, with no window shown.
        if (scoreboardRow >= 0 || eventsRow >= 0) {
            // The engine alone, as the window would select: the list, row 0
            // selected, then the asked rows.
            vek::GameReview review;
            review.SetTables(host.MapTable, host.EventTable, host.PathTable);
            std::vector<QStringList> list;
            // Selecting row 0 first repeats the window's start. A failure there is ignored unless
            // row 0 is the asked row or the list is empty.
            try {
                review.ReadGameList(list);
                if (!list.empty()) review.SelectRow(0, int(list.size()), vek::ReadMapOriginFile);
            } catch (const std::exception&) {
                // Only the asked row's own failure matters here.
                if (scoreboardRow == 0 || eventsRow == 0 || list.empty()) throw;
            }
            QTextStream out(stdout);
            if (scoreboardRow >= 0) {
                // SelectRow replaces all selection state. The first line is the game type and the
                // red and blue score texts, followed by one line per scoreboard row.
                review.SelectRow(scoreboardRow, int(list.size()), vek::ReadMapOriginFile);
                PrintLine(out, {review.GameTypeText, review.RedScoreText, review.BlueScoreText});
                for (const QStringList& row : review.ScoreBoardRows()) PrintLine(out, row);
            }
            if (eventsRow >= 0) {
                // When both modes are given, the events row is selected again after the scoreboard
                // is printed. With an empty list, SelectRow's row check raises and the catch
                // reports it.
                review.SelectRow(eventsRow, int(list.size()), vek::ReadMapOriginFile);
                for (const QStringList& row : review.EventRows) PrintLine(out, row);
            }
            out.flush();
            return 0;
        }

        // The window gets a pointer to host, which lives until app.exec() returns in this same
        // scope.
        TRouteForm form(&host);
        form.show();
        return app.exec();
    } catch (const std::exception& error) {
        // Who picked the database in the dialog sees no terminal: show it.
        if (chosenInDialog) vek::ShowErrorBox(QString::fromUtf8(error.what()));
        // The message is also written to stderr with exit status 1, whether or not an error box
        // was shown.
        return Fail(QString::fromUtf8(error.what()));
    }
}
