// VekReview as a real process: the printed scoreboard and events, database
// creation, and clear failures.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "review_fixtures.h"

using namespace vek;
using namespace vek::test;

namespace {

struct ProgramRun {
    // Stays -1 when the run timed out; -2 marks a crash.
    int exitCode = -1;
    QString out;
    QString err;
};

ProgramRun VekReview(const QStringList& arguments, const QString& settingsFile = QString(),
                     bool withDisplay = true) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (withDisplay) {
        // The offscreen platform lets the program create its window without a real display.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        // A machine without any display: no platform chosen, no X or Wayland server.
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(name);
    }
    // With no settings file, the program sees whatever VEKCOMM_SETTINGS the test process already
    // has.
    if (!settingsFile.isEmpty()) environment.insert("VEKCOMM_SETTINGS", settingsFile);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VEK_REVIEW_PROGRAM), arguments);
    ProgramRun run;
    // A run may take up to 60 s; on timeout the process is killed and the result keeps exit code
    // -1 and empty output.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    // Reading after the process has finished gives the whole output at once.
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

std::vector<LoggedGame> Games() {
    // Two games in the same order and with the same events as game_review_test's in-memory tables,
    // so both tests expect the same scoreboards.
    return {
        Game("q3dm6", "Vek", QDate(2000, 1, 20), QTime(22, 15, 42), 3,
             {Ev(0, 11, "Vek"), Ev(0, 12, "Orbb"), Ev(1000, 2, "Orbb", "Vek"), Ev(2000, 9, "Orbb"),
              Ev(3000, 15, "Vek"), Ev(4000, 20, "Vek", "Orbb")}),
        Game("q3ctf1", "Vek", QDate(2000, 2, 1), QTime(20, 0, 5), 4,
             {Ev(0, 12, "Lucy"), Ev(1500, 14, "Lucy"), Ev(2000, 1, "Vek", "Lucy")}),
    };
}

TEST(Program, ScoreboardAndEventsOfARowAreTabSeparated) {
    // The same games are written in both database formats, and the printed results must match.
    for (const char* engine : {"sqlite", "paradox"}) {
        SCOPED_TRACE(engine);
        QTemporaryDir dir;
        const QString database = WriteDatabase(dir, engine, Games());
        // --quake3-dir points at the empty temporary folder.
        ProgramRun run = VekReview({database, "--quake3-dir", dir.path(), "--scoreboard", "1"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        // The first line holds the game type, then the red and blue scores; one line per player
        // follows.
        EXPECT_EQ(run.out,
                  "Team Deathmatch\t0\t3\n"
                  "Vek\tblue\t3\t0\t1\t3\t66.67\n"
                  "Orbb\tred\t1\t1\t1\t0\t0.00\n");
        // Row 0 of the newest-first list is the Capture the Flag game.
        run = VekReview({database, "--events", "0"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out,
                  "On Red Team\t0\tLucy\t\n"
                  "Captured Blue Flag\t1\tLucy\t\n"
                  "Plasmagun Kill\t2\tVek\tLucy\n");
        run = VekReview({database, "--scoreboard", "0"});
        // section keeps only the first line, the game type and team scores.
        EXPECT_EQ(run.out.section('\n', 0, 0), "Capture the Flag\t1(6)\t0(0)");
    }
}

TEST(Program, PrintsAndCreatesWithoutADisplay) {
    QTemporaryDir dir;
    const QString database = dir.filePath("made.sqlite");
    // Runs without a display to make a sample database.
    ProgramRun run = VekReview({"--create-sample", database}, QString(), false);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    run = VekReview({database, "--scoreboard", "0"}, QString(), false);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_FALSE(run.out.isEmpty());
    // The window itself cannot be shown: a clear message, no abort.
    run = VekReview({database}, QString(), false);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("no display")) << run.err.toStdString();
}

TEST(Program, FailuresAreClearAndNonZero) {
    QTemporaryDir dir;
    const QString database = WriteDatabase(dir, "sqlite", Games());
    struct Case {
        QStringList arguments;
        const char* mentions;
    };
    const Case cases[] = {
        {{dir.filePath("missing.sqlite"), "--scoreboard", "0"}, "no such file or folder"},
        {{dir.path(), "--scoreboard", "0"}, "games.db"},  // a folder without Paradox tables
        {{database, "--scoreboard", "2"}, "no game in row 2"},
        {{database, "--events", "x"}, "--events needs a row number"},
        {{"--scoreboard", "0"}, "name one game database"},  // printing needs a database
    };
    // Every failure must exit non-zero, name its cause on standard error and print nothing on
    // standard output.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ProgramRun run = VekReview(c.arguments);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.err.contains(c.mentions)) << run.err.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

TEST(Program, CreateGivesAnEmptyDatabaseAndTheSampleHasGames) {
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.sqlite");
    EXPECT_EQ(VekReview({"--create", empty}).exitCode, 0);
    ProgramRun run = VekReview({empty, "--scoreboard", "0"});
    EXPECT_NE(run.exitCode, 0);
    // The message gives both the row asked for and the size of the list.
    EXPECT_TRUE(run.err.contains("no game in row 0 of the list of 0 games"))
        << run.err.toStdString();

    // A file path and a folder path ending in a slash are both tried.
    for (const QString& sample : {dir.filePath("sample.sqlite"), dir.filePath("sample") + "/"}) {
        SCOPED_TRACE(sample.toStdString());
        EXPECT_EQ(VekReview({"--create-sample", sample}).exitCode, 0);
        // Row 3 must exist, so the sample holds at least four games.
        run = VekReview({sample, "--scoreboard", "3"});
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.startsWith("Free For All\t")) << run.out.toStdString();
        // At least three lines: the game line and at least two more.
        EXPECT_GE(run.out.count('\n'), 3);
        // An existing database is never overwritten.
        run = VekReview({"--create-sample", sample});
        EXPECT_NE(run.exitCode, 0);
    }
}

}  // namespace
