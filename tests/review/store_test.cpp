// Both storage engines behind the same dataset navigation: the same cases run
// against an SQLite file and a folder of Paradox tables holding the same games.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/game_lookup.h"
#include "common/paths.h"
#include "review/game_log_host.h"
#include "review/game_log_open.h"
#include "review/paradox_store.h"
#include "review_fixtures.h"

using namespace vek;
using namespace vek::test;

namespace {

// The same three games go into each engine and come back with GameID 1, 2 and 3 in list order.
// Quotes, semicolons, a non-ASCII name and empty strings have to read back unchanged from both
// engines.
std::vector<LoggedGame> ThreeGames() {
    return {
        Game("q3dm17", "Zoë", QDate(2000, 1, 15), QTime(21, 5, 9), 0,
             // Stored out of index order on purpose.
             {Ev(5000, 1, "b", "a"), Ev(1000, 10, "b"), Ev(1000, 9, "a"), Ev(1000, 10, "a"),
              Ev(-20, 10, "c")},
             {Pt(200, 5, 6), Pt(100, 3, 4), Pt(100, 1, 2), Pt(0, -7, 8)}),
        Game("it's; DROP TABLE games; --", "O'Brien", QDate(2001, 12, 31), QTime(0, 0, 1), 4,
             {Ev(7, 13, "x\"y", "")}, {}),
        Game("", "", QDate(1999, 2, 3), QTime(23, 59, 59), 3, {}, {Pt(1, 1, 1)}),
    };
}

// One event row with its GameID; the defaulted == lets whole vectors be compared in a single
// expectation.
struct Event {
    qint32 game, time, type;
    QString p1, p2;
    bool operator==(const Event&) const = default;
};

// Walks from First until Eof, so only rows inside a range set on the table are read, and the table
// is left at its end.
std::vector<Event> ReadEvents(GameDataSet& table) {
    std::vector<Event> events;
    table.First();
    while (!table.Eof()) {
        events.push_back({table.AsInteger("GameID"), table.AsInteger("EventTime"),
                          table.AsInteger("EventType"), table.AsString("Player1Name"),
                          table.AsString("Player2Name")});
        table.Next();
    }
    return events;
}

std::vector<std::array<qint32, 4>> ReadPath(GameDataSet& table) {
    std::vector<std::array<qint32, 4>> points;
    table.First();
    while (!table.Eof()) {
        points.push_back({table.AsInteger("GameID"), table.AsInteger("RouteTime"),
                          table.AsInteger("x"), table.AsInteger("y")});
        table.Next();
    }
    return points;
}

// Each test gets a fresh temporary directory holding the three games in the engine named by the
// parameter, opened through OpenGameLog with only the path.
class StoreTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        path_ = WriteDatabase(dir_, GetParam(), ThreeGames());
        store_ = OpenGameLog(path_);
    }
    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<GameLogStore> store_;
};

TEST_P(StoreTest, GameTableWalksBothWaysWithBeginAndEndFlags) {
    GameDataSet& games = store_->MapTable();
    QStringList backwards;
    // On a non-empty table Last leaves Eof set and Bof clear; Bof turns true only when Prior tries
    // to move before the first record, which is why the loop still reads the first map.
    games.Last();
    EXPECT_TRUE(games.Eof());
    EXPECT_FALSE(games.Bof());
    while (!games.Bof()) {
        backwards << games.AsString("MapName");
        games.Prior();
    }
    EXPECT_EQ(backwards, QStringList({"", "it's; DROP TABLE games; --", "q3dm17"}));
    EXPECT_EQ(games.AsString("MapName"), "q3dm17");  // stays on the first record

    QList<qint32> ids;
    games.First();
    // First sets Bof at once, while Next past the last record sets Eof and keeps the last record
    // current.
    EXPECT_TRUE(games.Bof());
    while (!games.Eof()) {
        ids << games.AsInteger("GameID");
        games.Next();
    }
    EXPECT_EQ(ids, QList<qint32>({1, 2, 3}));
    EXPECT_EQ(games.AsInteger("GameID"), 3);  // stays on the last record
}

TEST_P(StoreTest, MoveByCountsAndStopsAtEitherEnd) {
    GameDataSet& games = store_->MapTable();
    struct Case {
        int distance;
        int moved;
        int recNo;
        bool bof, eof;
    };
    // Each case starts from the last record.
    const Case cases[] = {
        {0, 0, 2, false, true},   {-1, -1, 1, false, false}, {-2, -2, 0, false, false},
        {-3, -2, 0, true, false}, {-99, -2, 0, true, false}, {1, 0, 2, false, true},
    };
    // MoveBy returns how far it really moved and clamps at the ends: from record 2, -3 moves only
    // -2 and sets Bof, and +1 moves 0 since no record follows. RecNo counts from 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        games.Last();
        EXPECT_EQ(games.MoveBy(c.distance), c.moved);
        EXPECT_EQ(games.RecNo(), c.recNo);
        EXPECT_EQ(games.Bof(), c.bof);
        EXPECT_EQ(games.Eof(), c.eof);
    }
    // From the first record a long move stops at the last one, two steps away, with Eof set.
    games.First();
    EXPECT_EQ(games.MoveBy(5), 2);
    EXPECT_TRUE(games.Eof());
    EXPECT_EQ(games.AsInteger("GameID"), 3);
}

TEST_P(StoreTest, FieldsReadAsIntegerStringAndDateTime) {
    GameDataSet& games = store_->MapTable();
    games.First();
    EXPECT_EQ(games.AsString("PlayerName"), "Zoë");
    EXPECT_EQ(games.AsInteger("GameType"), 0);
    // Date and time sit in separate fields and are joined with AddDateTimes to rebuild the start
    // moment.
    const QDateTime start =
        AddDateTimes(games.AsDateTime("StartDate"), games.AsDateTime("StartTime"));
    EXPECT_EQ(start.toString("yyyyMMdd_HHmmss"), "20000115_210509");
    games.Next();
    EXPECT_EQ(games.AsString("MapName"), "it's; DROP TABLE games; --");
    EXPECT_EQ(games.AsString("PlayerName"), "O'Brien");
    EXPECT_EQ(games.AsInteger("GameType"), 4);
    EXPECT_EQ(games.AsDateTime("StartDate").date(), QDate(2001, 12, 31));
    EXPECT_EQ(games.AsDateTime("StartTime").time(), QTime(0, 0, 1));

    try {
        games.AsInteger("Score");
        FAIL() << "no error for a missing field";
    } catch (const DataSetError& error) {
        // The message starts with the table name, here games, before the missing field's name.
        EXPECT_EQ(error.Message(), "games: Field 'Score' not found");
    }
    // Each table has only its own fields: the event table has no MapName.
    EXPECT_THROW(store_->EventTable().AsString("MapName"), DataSetError);
}

TEST_P(StoreTest, KeyRangeGivesOneGameInIndexOrder) {
    GameDataSet& events = store_->EventTable();
    // SetRange limits the walk to one GameID; rows then come in index order, by time first,
    // whatever order they were stored in.
    events.SetRange(1);
    const std::vector<Event> expected = {
        {1, -20, 10, "c", ""},  {1, 1000, 9, "a", ""},  {1, 1000, 10, "a", ""},
        {1, 1000, 10, "b", ""}, {1, 5000, 1, "b", "a"},
    };
    EXPECT_EQ(ReadEvents(events), expected);

    events.CancelRange();
    events.SetRange(2);
    EXPECT_EQ(ReadEvents(events), std::vector<Event>({{2, 7, 13, "x\"y", ""}}));

    events.SetRange(42);  // no such game
    events.First();
    // An empty range sets both Bof and Eof after First, and field reads give an empty string and 0
    // instead of throwing.
    EXPECT_TRUE(events.Bof());
    EXPECT_TRUE(events.Eof());
    EXPECT_EQ(events.AsString("Player1Name"), "");
    EXPECT_EQ(events.AsInteger("EventTime"), 0);

    events.CancelRange();
    // With the range cancelled the five events of game 1 and the one of game 2 are all read.
    EXPECT_EQ(ReadEvents(events).size(), 6u);

    GameDataSet& paths = store_->PathTable();
    paths.SetRange(1);
    using P = std::array<qint32, 4>;
    // Path points also come by time; the two at time 100 come back with x 1 before x 3.
    EXPECT_EQ(ReadPath(paths),
              std::vector<P>({P{1, 0, -7, 8}, P{1, 100, 1, 2}, P{1, 100, 3, 4}, P{1, 200, 5, 6}}));
    // A new SetRange replaces the previous one without CancelRange; game 2 has no path points.
    paths.SetRange(2);
    EXPECT_TRUE(ReadPath(paths).empty());
    paths.SetRange(3);
    EXPECT_EQ(ReadPath(paths), std::vector<P>({P{3, 1, 1, 1}}));
}

TEST_P(StoreTest, GamesStoredLaterAppearAtTheNextFirstOrLast) {
    GameDataSet& games = store_->MapTable();
    games.Last();
    EXPECT_EQ(games.AsInteger("GameID"), 3);
    auto more = ThreeGames();
    more.push_back(Game("q3tourney2", "p", QDate(2002, 2, 2), QTime(2, 2, 2), 1));
    // The Paradox folder is rewritten whole with a fourth game added, while the SQLite file gets
    // only the new game appended; either way the open store must show it on the next Last without
    // being reopened.
    if (QString(GetParam()) == "paradox") {
        WriteDatabase(dir_, GetParam(), more);
    } else {
        AppendSqliteGame(path_, more.back().Game, {}, {});
    }
    games.Last();
    EXPECT_EQ(games.AsInteger("GameID"), 4);
    EXPECT_EQ(games.AsString("MapName"), "q3tourney2");
}

// Every TEST_P runs once per engine, with the parameter passed straight to WriteDatabase.
INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::Values("sqlite", "paradox"));

TEST(StoreOpen, EmptyDatabaseHasNoRecords) {
    for (const char* engine : {"sqlite", "paradox"}) {
        SCOPED_TRACE(engine);
        QTemporaryDir dir;
        auto store = OpenGameLog(WriteDatabase(dir, engine, {}));
        GameDataSet& games = store->MapTable();
        games.Last();
        // On an empty table Last sets both flags, MoveBy moves nothing and RecNo is -1.
        EXPECT_TRUE(games.Bof());
        EXPECT_TRUE(games.Eof());
        EXPECT_EQ(games.MoveBy(-1), 0);
        EXPECT_EQ(games.RecNo(), -1);
    }
}

TEST(StoreOpen, UnusableDatabasesFailWithClearMessages) {
    QTemporaryDir dir;
    const QString missing = dir.filePath("nothing-here");
    const QString notSqlite = dir.filePath("text.sqlite");
    {
        QFile file(notSqlite);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    const QString noTables = dir.filePath("empty.sqlite");
    // A real log is created first and then replaced by an empty file of the same name, so opening
    // finds no games table.
    CreateSqliteGameLog(noTables);
    {
        // A database of another program: no game tables.
        QFile::remove(noTables);
        QFile file(noTables);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString halfParadox = dir.filePath("half");
    WriteParadoxGameLog(halfParadox, {});
    // One Paradox folder lacks its event table and another gets a path table holding plain text;
    // both fail while a table is opened.
    QFile::remove(halfParadox + "/events.db");
    const QString badParadox = dir.filePath("bad");
    WriteParadoxGameLog(badParadox, {});
    {
        QFile file(badParadox + "/paths.db");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a table at all");
    }
    // A damaged table (found by fuzzing) on which the Paradox library goes
    // round in circles for ever: given up, with a clear error.
    const QString loopingParadox = dir.filePath("looping");
    WriteParadoxGameLog(loopingParadox, {});
    QFile::remove(loopingParadox + "/paths.db");
    ASSERT_TRUE(
        QFile::copy(qEnvironmentVariable("VEK_TEST_FIXTURES") + "/review/fixtures/looping_paths.db",
                    loopingParadox + "/paths.db"));
    // Lowers the Paradox reader's limit for these cases and sets it to 10000 once they have run.
    SetParadoxReaderSilenceLimit(1000);
    struct Case {
        QString path;
        QString expectedStart;
        QString mentions;
    };
    const Case cases[] = {
        {missing, "Cannot open game database '" + missing + "'", "no such file"},
        {notSqlite, "Cannot open game database '" + notSqlite + "'", "not a database"},
        {noTables, "Cannot open game database '" + noTables + "'", "no such table: games"},
        {halfParadox, "Cannot open game database table", "events.db"},
        {badParadox, "Cannot open game database table", "paths.db"},
        {loopingParadox, "Cannot read game database table '" + loopingParadox + "/paths.db'",
         "damaged"},
    };
    // Each message starts with a fixed text naming the database or table and also carries a detail
    // from the failure, such as the SQLite error text or the table file name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        try {
            OpenGameLog(c.path);
            ADD_FAILURE() << "opened";
        } catch (const DataSetError& error) {
            EXPECT_TRUE(error.Message().startsWith(c.expectedStart)) << error.what();
            EXPECT_TRUE(error.Message().contains(c.mentions)) << error.what();
        }
    }
    SetParadoxReaderSilenceLimit(10000);
}

TEST(StoreOpen, ParadoxTablesAreFoundWhateverTheCaseOfTheirNames) {
    QTemporaryDir dir;
    const QString folder =
        WriteDatabase(dir, "paradox", {Game("m", "p", QDate(2000, 1, 1), QTime(1, 2, 3), 1)});
    // Renamed to other letter cases, the tables must still be found.
    ASSERT_TRUE(QFile::rename(folder + "/games.db", folder + "/GAMES.DB"));
    ASSERT_TRUE(QFile::rename(folder + "/events.db", folder + "/Events.db"));
    auto store = OpenGameLog(folder);
    store->MapTable().First();
    EXPECT_EQ(store->MapTable().AsString("MapName"), "m");
}

TEST(StoreOpen, APickedFileStandsForItsDatabase) {
    QTemporaryDir dir;
    const QString sqlite =
        WriteDatabase(dir, "sqlite", {Game("m", "p", QDate(2000, 1, 1), QTime(1, 2, 3), 1)});
    const QString paradox =
        WriteDatabase(dir, "paradox", {Game("m", "p", QDate(2000, 1, 1), QTime(1, 2, 3), 1)});
    // An SQLite file is its own database, whatever its name.
    EXPECT_EQ(GameLogOfChosenFile(sqlite), sqlite);
    const QString sqliteNamedLikeATable = dir.filePath("games.db");
    ASSERT_TRUE(QFile::copy(sqlite, sqliteNamedLikeATable));
    // A copy of the SQLite file named games.db, outside any Paradox folder, is still returned as
    // itself.
    EXPECT_EQ(GameLogOfChosenFile(sqliteNamedLikeATable), sqliteNamedLikeATable);
    // Any of the three Paradox tables stands for their folder.
    for (const char* table : {"/games.db", "/events.db", "/paths.db"}) {
        // A Paradox table yields its folder as an absolute path, which opens as the whole
        // database.
        EXPECT_EQ(GameLogOfChosenFile(paradox + table), QDir(paradox).absolutePath()) << table;
    }
    auto store = OpenGameLog(GameLogOfChosenFile(paradox + "/games.db"));
    store->MapTable().First();
    EXPECT_EQ(store->MapTable().AsString("MapName"), "m");
    // Anything else is left for opening to report.
    EXPECT_EQ(GameLogOfChosenFile(dir.filePath("notes.txt")), dir.filePath("notes.txt"));
}

TEST(StoreOpen, ValuesOtherToolsStoreAreReadOrReportedWithTheirField) {
    QTemporaryDir dir;
    const QString file = WriteDatabase(dir, "sqlite", {});
    {
        // Another tool: no date, a date-time in one text, a broken time, a
        // game type stored as text.
        sqlite3* db = nullptr;
        // Rows go in through the SQLite library directly rather than AppendSqliteGame, so the
        // store must cope with NULLs, combined date-time text and text in an integer column.
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "INSERT INTO games (MapName, StartDate, StartTime, GameType)"
                               " VALUES ('a', NULL, '2001-02-03 04:05:06', '3'),"
                               " ('b', '2001-02-03', '25:99', 'four')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    auto store = OpenGameLog(file);
    GameDataSet& games = store->MapTable();
    games.First();
    // A NULL reads as an empty string and as ZeroDateTime.
    EXPECT_EQ(games.AsString("StartDate"), "");
    EXPECT_EQ(games.AsDateTime("StartDate"), ZeroDateTime());
    // A full date-time text in the time field keeps its date, and values come back in UTC.
    EXPECT_EQ(games.AsDateTime("StartTime"), QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC));
    EXPECT_EQ(games.AsInteger("GameType"), 3);
    games.Next();
    EXPECT_EQ(games.AsDateTime("StartDate"), QDateTime(QDate(2001, 2, 3), QTime(0, 0), Qt::UTC));
    // Values that cannot be converted throw a DataSetError naming the table, the value and the
    // field.
    const std::pair<std::function<void()>, QString> failures[] = {
        {[&] { games.AsDateTime("StartTime"); },
         "games: '25:99' is not a valid date-time value for field 'StartTime'"},
        {[&] { games.AsInteger("GameType"); },
         "games: 'four' is not a valid integer value for field 'GameType'"},
    };
    for (const auto& [call, message] : failures) {
        try {
            call();
            ADD_FAILURE() << "no error: " << message.toStdString();
        } catch (const DataSetError& error) {
            EXPECT_EQ(error.Message(), message);
        }
    }
}

TEST(Host, PlayDemoStartsQuake3WithTheDemoInTheGameFolder) {
    QTemporaryDir dir;
    const QString database = WriteDatabase(dir, "sqlite", {});
    vek::TDatabaseGameLogHost host(database, "/games/quake3//");
    // Trailing separators of the game folder are dropped, so the program path gets no doubled
    // slash.
    EXPECT_EQ(host.GameFolder, "/games/quake3");
    QString program, folder;
    QStringList arguments;
    // The starter takes the place of launching a process; it receives program, arguments and
    // working folder, and its result tells PlayDemo whether the start worked.
    host.SetProgramStarter([&](const QString& p, const QStringList& a, const QString& f) {
        program = p;
        arguments = a;
        folder = f;
        return true;
    });
    // The demo name becomes "+demo" and the name with .dm3, run from the game folder.
    host.PlayDemo("20000115_210509_mymap");
    EXPECT_EQ(program, "/games/quake3/quake3.exe");
    EXPECT_EQ(arguments, QStringList({"+demo", "20000115_210509_mymap.dm3"}));
    EXPECT_EQ(folder, "/games/quake3");

    // A false result from the starter makes PlayDemo throw a runtime_error naming the program.
    host.SetProgramStarter(
        [](const QString&, const QStringList&, const QString&) { return false; });
    try {
        host.PlayDemo("x");
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Cannot start /games/quake3/quake3.exe");
    }
}

TEST(Host, PlayDemoWithAPortUsesItsProgramDemosFolderAndExtension) {
    QTemporaryDir dir;
    const QString database = WriteDatabase(dir, "sqlite", {});
    vek::TDatabaseGameLogHost host(database, "C:\\Quake3");
    // Without a port the demo sits in baseq3\demos under the game folder with the .dm3 extension,
    // in native separators.
    EXPECT_EQ(host.DemoFile("20000115_210509_mymap"),
              vek::NativeSeparators("C:\\Quake3\\baseq3\\demos\\20000115_210509_mymap.dm3"));
    vek::GameRun run;
    run.Game = "openarena";
    run.Program = "/usr/games/openarena";
    run.Environment = vek::GameEnvironment{{}, dir.path()};
    // A resolved game run switches folder, program and extension: the game folder becomes
    // .openarena under the folder given in the environment, and demos go to baseoa/demos ending in
    // .dm_71.
    host.SetGame(vek::ResolveGame('3', {"C:\\Quake3", "baseq3", {}, {}}, run));
    const QString game = QDir::toNativeSeparators(dir.path() + "/.openarena");
    EXPECT_EQ(host.GameFolder, game);
    EXPECT_EQ(host.DemoFile("x"), QDir::toNativeSeparators(game + "/baseoa/demos/x.dm_71"));
    QString program, folder;
    QStringList arguments;
    host.SetProgramStarter([&](const QString& p, const QStringList& a, const QString& f) {
        program = p;
        arguments = a;
        folder = f;
        return true;
    });
    host.PlayDemo("20000115_210509_mymap");
    EXPECT_EQ(arguments, QStringList({"+demo", "20000115_210509_mymap.dm_71"}));
    EXPECT_EQ(folder, game);
    // Not installed here: the program named is the one that was asked for.
    EXPECT_EQ(program, "/usr/games/openarena");
}

TEST(Host, TrailingSeparatorsAreDropped) {
    EXPECT_EQ(vek::WithoutTrailingSeparator("/a/b/"), "/a/b");
    EXPECT_EQ(vek::WithoutTrailingSeparator("/a/b"), "/a/b");
    // A lone root separator is kept, and an empty path stays empty.
    EXPECT_EQ(vek::WithoutTrailingSeparator("/"), "/");
    EXPECT_EQ(vek::WithoutTrailingSeparator(""), "");
}

}  // namespace
