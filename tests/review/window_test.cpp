// The Game Review window offscreen over real databases: the game list, a
// selection with its labels, scoreboard, events, chart and route size, the
// demo button, and the failures the window reports.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QApplication>
#include <QChart>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <set>

#include "common/error_box.h"
#include "review/game_log_host.h"
#include "review/route.h"
#include "review/routemap.h"
#include "review/series_colour.h"
#include "review_fixtures.h"
#include "tests/support/qt_application.h"

using namespace vek;
using namespace vek::test;

namespace {

// Each test calls this before building any widget, because Qt widgets need a QApplication to exist
// first.
void App() {
    vek_test::EnsureApplication<QApplication>("review_window_tests");
}

// The vector order gives GameIDs 1, 2 and 3. Ev times are in milliseconds, and the event list
// shows whole seconds truncated toward zero, so 3999 shows as 3 and -1500 as -1. In Ev the second
// name is the killer and the first the victim: the two Sarge/Vek kills give Vek two frags and
// Sarge two deaths in the expected scoreboard. The path spans x -1000..1000 and y 200..601. At two
// game units per pixel that gives the 201 by 1001 route frame the tests expect.
std::vector<LoggedGame> Games() {
    return {
        // GameID 1: free for all, with a route for the map frame.
        Game("q3dm17", "Vek", QDate(2000, 1, 15), QTime(21, 5, 9), 0,
             {Ev(1000, 10, "Vek"), Ev(2500, 2, "Sarge", "Vek"), Ev(3999, 20, "Sarge", "Vek"),
              Ev(4000, 9, "Vek"), Ev(-1500, 10, "Sarge"), Ev(9000, 3, "Vek", "Bones")},
             {Pt(0, -1000, 200), Pt(500, 1000, 601), Pt(1000, 0, 400)}),
        // GameID 2: capture the flag.
        Game("q3ctf1", "Vek", QDate(2000, 2, 1), QTime(8, 0, 0), 4,
             {Ev(0, 11, "Vek"), Ev(0, 11, "Doom"), Ev(0, 12, "Lucy"), Ev(5000, 13, "Vek"),
              Ev(6000, 2, "Lucy", "Doom"), Ev(7000, 14, "Lucy"), Ev(8000, 13, "Doom")}),
        // GameID 3: the newest, a type without a name and no map name.
        Game("", "Vek", QDate(2001, 12, 31), QTime(23, 59, 58), 2, {}, {}),
    };
}

// Each test runs once for each database engine named by the parameter. SetUp writes Games() into
// that engine inside a temporary quake3 folder tree and builds the form over it. Error boxes and
// program starts are captured into lists instead of being shown or run.
class ReviewWindow : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        App();
        ASSERT_TRUE(dir_.isValid());
        // The demo button looks for DemoName plus ".dm3" in this folder, as the demo test shows.
        ASSERT_TRUE(QDir(dir_.path()).mkpath("quake3/baseq3/demos"));
        ASSERT_TRUE(QDir(dir_.path()).mkpath("timersq3"));
        // Origin (.ogn) files for the route frame are read from this folder, so each test sees
        // only the origin files it writes itself.
        SetRouteMapFolder(dir_.filePath("timersq3"));
        // Reports become entries in errors_ rather than modal boxes, so a test can count them and
        // read them.
        SetErrorBoxHandler([this](const QString&, const QString& text) { errors_ << text; });
        // The host reads the database file that WriteDatabase returns and takes the quake3 folder
        // as the game folder, where the demo test expects quake3.exe to be started from.
        host_ = std::make_unique<TDatabaseGameLogHost>(WriteDatabase(dir_, GetParam(), Games()),
                                                       dir_.filePath("quake3"));
        // The starter records "program arguments" and reports success, so the demo button never
        // launches anything; started_ is what the demo test checks.
        host_->SetProgramStarter(
            [this](const QString& program, const QStringList& arguments, const QString&) {
                started_ << program + " " + arguments.join(' ');
                return true;
            });
        // The form is built last because it needs the host pointer.
        form_ = std::make_unique<TRouteForm>(host_.get());
    }
    // The form is destroyed while the handler still points into this fixture. Then the global
    // handler and the route folder are cleared, because the handler captures this and would
    // otherwise outlive the fixture.
    void TearDown() override {
        form_.reset();
        SetErrorBoxHandler({});
        SetRouteMapFolder(QString());
    }

    // A missing child is recorded as a non-fatal failure tagged with its name, and the null
    // pointer is still returned.
    template <typename T>
    T* Find(const char* name) {
        T* widget = form_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Gives the series names in chart order; the tests expect that order to follow the scoreboard
    // rows.
    QStringList Series() {
        QStringList names;
        for (QAbstractSeries* series : form_->FragChart()->series()) names << series->name();
        return names;
    }

    // Owns the whole temporary tree, which is removed when the fixture is destroyed.
    QTemporaryDir dir_;
    std::unique_ptr<TDatabaseGameLogHost> host_;
    std::unique_ptr<TRouteForm> form_;
    // Texts the error box handler received, in order.
    QStringList errors_;
    // Command lines the program starter received, each one "program arguments".
    QStringList started_;
};

// These are checked straight after construction, before show loads any game: "Unknown" and "0000"
// are the texts that later selections replace.
TEST_P(ReviewWindow, LayoutAndDesignTimeTexts) {
    EXPECT_EQ(form_->windowTitle(), "Game Review");
    EXPECT_EQ(form_->size(), QSize(713, 464));
    EXPECT_EQ(Find<QLabel>("GameTypeLabel")->text(), "Unknown");
    EXPECT_EQ(Find<QLabel>("RedScoreLabel")->text(), "0000");
    EXPECT_EQ(Find<QLabel>("BlueScoreLabel")->text(), "0000");
    EXPECT_EQ(Find<QPushButton>("DemoPlayButton")->text(), "Play Back Demo");
    auto* pages = Find<QTabWidget>("PageControl");
    ASSERT_EQ(pages->count(), 4);
    const char* titles[] = {"Scores", "Frag Chart", "Route", "Events"};
    // Object names do not follow tab order: the Route page at index 2 is TabSheet1.
    const char* names[] = {"TabSheet2", "TabSheet3", "TabSheet1", "TabSheet4"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(pages->tabText(i), titles[i]);
        EXPECT_EQ(pages->widget(i)->objectName(), names[i]);
    }
    // Collects a tree widget's column header texts from left to right.
    auto headers = [](QTreeWidget* list) {
        QStringList texts;
        for (int i = 0; i < list->columnCount(); ++i) texts << list->headerItem()->text(i);
        return texts;
    };
    EXPECT_EQ(headers(Find<QTreeWidget>("GameListBox")), QStringList({"Date", "Time", "Map"}));
    EXPECT_EQ(
        headers(Find<QTreeWidget>("ScoreBoardListBox")),
        QStringList({"Player Name", "Team", "Frags", "Suicides", "Deaths", "Total", "Efficiency"}));
    EXPECT_EQ(headers(Find<QTreeWidget>("EventListBox")),
              QStringList({"Type", "Time", "Player One", "Player Two"}));
    EXPECT_NE(Find<QWidget>("FragChart"), nullptr);
    EXPECT_NE(Find<QWidget>("RouteDraw"), nullptr);
}

// Show fills the list newest first and selects row 0, which is GameID 3; the time column keeps a
// leading space.
TEST_P(ReviewWindow, ShowListsGamesNewestFirstAndSelectsRowZero) {
    form_->show();
    EXPECT_EQ(TRouteForm::Rows(form_->GameListBox()),
              std::vector<QStringList>({{"2001/12/31", " 23:59:58", ""},
                                        {"2000/02/01", " 08:00:00", "q3ctf1"},
                                        {"2000/01/15", " 21:05:09", "q3dm17"}}));
    EXPECT_EQ(form_->CurrentGameID, 3);
    EXPECT_EQ(form_->DemoName, "20011231_235958_");  // the empty map name leaves the trailing "_"
    EXPECT_EQ(form_->GameTypeLabel()->text(), "");   // type 2 clears the label
    EXPECT_FALSE(Find<QWidget>("TeamScoresPanel")->isVisibleTo(form_.get()));
    EXPECT_EQ(form_->RedScoreLabel()->text(), "0");
    // GameID 3 has no events, so the scoreboard stays empty.
    EXPECT_TRUE(form_->ScoreBoardListBox()->topLevelItemCount() == 0);
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
}

TEST_P(ReviewWindow, SelectingAGameFillsLabelsScoreboardEventsAndChart) {
    form_->show();
    // Row 2 is the oldest game because the list runs newest first.
    form_->SelectRow(2);  // the oldest game, GameID 1
    EXPECT_EQ(form_->CurrentGameID, 1);
    EXPECT_EQ(form_->DemoName, "20000115_210509_q3dm17");
    EXPECT_EQ(form_->GameTypeLabel()->text(), "Free For All");
    EXPECT_FALSE(Find<QWidget>("TeamScoresPanel")->isVisibleTo(form_.get()));
    EXPECT_EQ(form_->RedScoreLabel()->text(), "0");
    EXPECT_EQ(form_->BlueScoreLabel()->text(), "0");
    // Total is frags less suicides, so Vek's 2 frags and 1 suicide give 1. Bones gets his frag
    // from killing Vek at second 9.
    EXPECT_EQ(TRouteForm::Rows(form_->ScoreBoardListBox()),
              std::vector<QStringList>({{"Vek", "", "2", "1", "1", "1", "0.00"},
                                        {"Bones", "", "1", "0", "0", "1", "100.00"},
                                        {"Sarge", "", "0", "0", "2", "0", "0.00"}}));
    // Events come sorted by time, so Sarge's entry at -1500 ms leads even though it was logged
    // fifth.
    EXPECT_EQ(TRouteForm::Rows(form_->EventListBox()),
              std::vector<QStringList>({{"Entered Game", "-1", "Sarge", ""},
                                        {"Entered Game", "1", "Vek", ""},
                                        {"Rocket Launcher Kill", "2", "Sarge", "Vek"},
                                        {"Railgun Kill", "3", "Sarge", "Vek"},
                                        {"Suicide", "4", "Vek", ""},
                                        {"Shotgun Kill", "9", "Vek", "Bones"}}));
    // Series follow the scoreboard order, not the order in which players appear in the events.
    EXPECT_EQ(Series(), QStringList({"Vek", "Bones", "Sarge"}));
    auto* vek = qobject_cast<QLineSeries*>(form_->FragChart()->series().at(0));
    ASSERT_NE(vek, nullptr);
    EXPECT_EQ(vek->points().constLast(),
              QPointF(10, 1));  // closing point one second after second 9
    // The route page took the frame of the game's path.
    EXPECT_EQ(Find<QWidget>("RouteDraw")->size(), QSize(201, 1001));
    // No demo file exists for this game, so the button stays hidden.
    EXPECT_FALSE(Find<QPushButton>("DemoPlayButton")->isVisibleTo(form_.get()));

    // Capture the flag: labels with captures, the team panel shown.
    form_->SelectRow(1);
    EXPECT_EQ(form_->GameTypeLabel()->text(), "Capture the Flag");
    EXPECT_TRUE(Find<QWidget>("TeamScoresPanel")->isVisibleTo(form_.get()));
    EXPECT_EQ(form_->BlueScoreLabel()->text(), "2(21)");
    EXPECT_EQ(form_->RedScoreLabel()->text(), "1(5)");
    // Doom, a blue team player, now tops the scoreboard.
    EXPECT_EQ(TRouteForm::Rows(form_->ScoreBoardListBox()).front(),
              QStringList({"Doom", "blue", "11", "0", "0", "11", "100.00"}));
    // The chart series are rebuilt in the new game's scoreboard order.
    EXPECT_EQ(Series(), QStringList({"Doom", "Vek", "Lucy"}));
    EXPECT_TRUE(errors_.isEmpty()) << errors_.join('\n').toStdString();
}

TEST_P(ReviewWindow, DemoButtonFollowsTheDemoFileAndPlaysIt) {
    // The file is left empty; only its existence matters. Show selects GameID 3 first, which has
    // no demo, so the button starts hidden. Row 1 is GameID 2, whose DemoName matches this file.
    QFile demo(dir_.filePath("quake3/baseq3/demos/20000201_080000_q3ctf1.dm3"));
    ASSERT_TRUE(demo.open(QIODevice::WriteOnly));
    demo.close();
    form_->show();
    auto* button = Find<QPushButton>("DemoPlayButton");
    EXPECT_FALSE(button->isVisibleTo(form_.get()));
    form_->SelectRow(1);
    EXPECT_TRUE(button->isVisibleTo(form_.get()));
    EXPECT_FALSE(host_->DemoRequested);
    // The click sets the host's DemoRequested and starts quake3.exe from the quake3 folder with
    // "+demo" and the file name.
    button->click();
    EXPECT_TRUE(host_->DemoRequested);
    EXPECT_EQ(started_, QStringList({dir_.filePath("quake3/quake3.exe") +
                                     " +demo 20000201_080000_q3ctf1.dm3"}));
}

TEST_P(ReviewWindow, RowsCountBackFromTheLastRecordEvenAfterAnAppend) {
    form_->show();
    // For paradox the whole database is rewritten with four games; for sqlite a fourth row is
    // appended. Either way GameID 4 is type 1.
    if (QString(GetParam()) == "paradox") {
        auto more = Games();
        more.push_back(Game("q3dm1", "Vek", QDate(2002, 1, 1), QTime(1, 1, 1), 1));
        WriteDatabase(dir_, GetParam(), more);
    } else {
        AppendSqliteGame(dir_.filePath("games.sqlite"),
                         {"q3dm1", "Vek", QDate(2002, 1, 1), QTime(1, 1, 1), 1}, {}, {});
    }
    // The list still shows three games; row 1 now lands one game newer.
    EXPECT_EQ(form_->GameCount(), 3);
    // Rows count back from the newest record in the database, not from the list built at show. So
    // row 1 now gives GameID 3 and row 0 gives GameID 4, though the count is still three.
    form_->SelectRow(1);
    EXPECT_EQ(form_->CurrentGameID, 3);
    form_->SelectRow(0);
    EXPECT_EQ(form_->CurrentGameID, 4);
    EXPECT_EQ(form_->GameTypeLabel()->text(), "Tournament");
    // Shown again, the list has the new game.
    form_->hide();
    // Showing again rebuilds the list from the database.
    form_->show();
    EXPECT_EQ(form_->GameCount(), 4);
}

TEST_P(ReviewWindow, BadOriginFileStopsAtTheRouteWithTheScoresComplete) {
    QFile origin(dir_.filePath("timersq3/q3dm17.ogn"));
    ASSERT_TRUE(origin.open(QIODevice::WriteOnly));
    // The third line, "lots", is not a number, so reading the origin fails. The selection fills
    // the scoreboard and events first; the route step then reports one error and leaves the
    // drawing's size as it was.
    origin.write("-1000\r\n200\r\nlots\r\n");
    origin.close();
    form_->show();
    const QSize before = Find<QWidget>("RouteDraw")->size();
    // Show has already selected row 0; clearing leaves only what the selection below reports.
    errors_.clear();
    form_->GameListBox()->setCurrentItem(form_->GameListBox()->topLevelItem(2));  // as a click does
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_.first().endsWith('.'));
    EXPECT_EQ(TRouteForm::Rows(form_->ScoreBoardListBox()).size(), 3u);
    EXPECT_EQ(form_->EventListBox()->topLevelItemCount(), 6);
    EXPECT_EQ(Find<QWidget>("RouteDraw")->size(), before);
}

TEST_P(ReviewWindow, FragChartFollowsTheScoreboard) {
    QChart* chart = form_->FragChart();
    // The title ends with a newline.
    EXPECT_EQ(chart->title(), "Frags/Time\n");
    const auto bottom = chart->axes(Qt::Horizontal);
    const auto left = chart->axes(Qt::Vertical);
    ASSERT_EQ(bottom.size(), 1);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(bottom.first()->titleText(), "Seconds");
    EXPECT_EQ(left.first()->titleText(), "Frags");

    form_->show();  // row 0: a game without events has no series
    EXPECT_TRUE(chart->series().isEmpty());
    form_->SelectRow(1);
    // Row 1 is the capture the flag game; its chart needs one series per scoreboard row.
    const auto rows = TRouteForm::Rows(form_->ScoreBoardListBox());
    const auto series = chart->series();
    ASSERT_EQ(series.size(), int(rows.size()));
    for (int i = 0; i < series.size(); ++i) {
        SCOPED_TRACE(i);
        auto* line = qobject_cast<QLineSeries*>(series[i]);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->name(), rows[size_t(i)][0]);
        // The drawn points match the ones the form's score model built for the same row.
        EXPECT_EQ(line->points(), form_->Score().Chart.SeriesList[size_t(i)].Points);
        EXPECT_EQ(line->points().constLast().y(),
                  rows[size_t(i)][5].toDouble());  // ends on the total
        EXPECT_EQ(line->points().constLast().x(),
                  9);  // latest event at second 8, closing one later
    }
    EXPECT_FALSE(Find<QWidget>("FragChart")->isHidden());  // shown again after the sort
    form_->SelectRow(0);
    // Going back to the game without events removes every series again.
    EXPECT_TRUE(chart->series().isEmpty());
}

// A second host over its own one-game database, so show selects that game without a row choice;
// the player is Vek.
TEST_P(ReviewWindow, RoutePageDrawsTheSelectedGamesRouteAndMarkers) {
    QTemporaryDir other;
    TDatabaseGameLogHost host(
        WriteDatabase(other, GetParam(),
                      {Game("q3dm17", "Vek", QDate(2000, 1, 15), QTime(21, 5, 9), 0,
                            {Ev(-5, 2, "Vek", "Bones"), Ev(600, 1, "Bones", "Sarge"),
                             Ev(700, 7, "Bones", "Vek"), Ev(1200, 9, "Vek")},
                            {Pt(0, -1000, 200), Pt(500, 1000, 601), Pt(1000, 0, 400)})}),
        other.path());
    form_->SetHost(&host);
    form_->show();
    QWidget* draw = Find<QWidget>("RouteDraw");
    ASSERT_EQ(draw->size(), QSize(201, 1001));
    const QImage image = draw->grab().toImage();
    // Alpha is masked off so colours compare as plain RGB.
    auto pixel = [&](int x, int y) { return image.pixel(x, y) & 0xFFFFFF; };
    // Vek kills Bones at 0.7 s: the point of 0.5 s, (1000, 601), drawn at (200, 1000), lime,
    // clipped.
    EXPECT_EQ(pixel(197, 997), 0x00FF00u);
    EXPECT_EQ(pixel(200, 1000), 0x00FF00u);
    // Vek's suicide at 1.2 s: the point of 1 s, (0, 400), at (100, 500), red, 6 by 6.
    EXPECT_EQ(pixel(97, 497), 0xFF0000u);
    EXPECT_EQ(pixel(102, 502), 0xFF0000u);
    // Marker squares run from -3 to +2 around the point, so (102, 502) is the square's last pixel
    // and (103, 503) lies outside it.
    EXPECT_NE(pixel(103, 503), 0xFF0000u);
    // The event before the first sample has no marker at the first point (0, 0).
    EXPECT_NE(pixel(1, 1), 0xFF0000u);
    EXPECT_NE(pixel(1, 1), 0x00FF00u);
    // The local host dies at the end of this body while form_ lives until TearDown, so the
    // fixture's host is put back first.
    form_->SetHost(host_.get());
}

// Every TEST_P above runs once with "sqlite" and once with "paradox".
INSTANTIATE_TEST_SUITE_P(Engines, ReviewWindow, ::testing::Values("sqlite", "paradox"));

// Without a host, clicks on the list and on the demo button do nothing and report nothing, and the
// labels keep their construction texts. The same holds for a database that has no games.
TEST(ReviewWindowAlone, WithoutHostOrGamesThePagesKeepTheirTexts) {
    App();
    QStringList errors;
    SetErrorBoxHandler([&](const QString&, const QString& text) { errors << text; });
    {
        // The braces end this form before the second one is built.
        TRouteForm alone(nullptr);
        alone.show();
        alone.GameListBoxClick();
        alone.DemoPlayButtonClick();
        EXPECT_EQ(alone.GameCount(), 0);
        EXPECT_EQ(alone.GameTypeLabel()->text(), "Unknown");
    }
    QTemporaryDir dir;
    TDatabaseGameLogHost host(WriteDatabase(dir, "sqlite", {}), dir.path());
    TRouteForm empty(&host);
    empty.show();
    EXPECT_EQ(empty.GameCount(), 0);
    EXPECT_EQ(empty.GameTypeLabel()->text(), "Unknown");
    EXPECT_EQ(empty.RedScoreLabel()->text(), "0000");
    EXPECT_TRUE(errors.isEmpty());
    SetErrorBoxHandler({});
}

TEST(ReviewWindowAlone, UnknownGameTypeKeepsLabelsAndAMissingFieldIsReported) {
    App();
    QTemporaryDir dir;
    const QString file = dir.filePath("other.sqlite");
    {
        // Another tool's database: game type 7, and an event table without Player2Name.
        sqlite3* db = nullptr;
        // Built by hand with sqlite: game 2 has type 7, which has no label text, and the events
        // table lacks a Player2Name column.
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(
                db,
                "CREATE TABLE games (GameID INTEGER PRIMARY KEY, MapName TEXT, PlayerName TEXT,"
                " StartDate TEXT, StartTime TEXT, GameType INTEGER);"
                "CREATE TABLE events (GameID INTEGER, EventTime INTEGER, EventType INTEGER,"
                " Player1Name TEXT);"
                "CREATE TABLE paths (GameID INTEGER, RouteTime INTEGER, x INTEGER, y INTEGER);"
                "INSERT INTO games VALUES (1, 'm', 'p', '2000-01-01', '00:00:00', 3);"
                "INSERT INTO games VALUES (2, 'm', 'p', '2000-01-02', '00:00:00', 7);"
                "INSERT INTO events VALUES (1, 0, 10, 'a');",
                nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    QStringList errors;
    SetErrorBoxHandler([&](const QString&, const QString& text) { errors << text; });
    TDatabaseGameLogHost host(file, dir.path());
    TRouteForm form(&host);
    form.BuildGameList();  // row 0 is game 2 (type 7): nothing to report, labels unchanged
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(form.GameTypeLabel()->text(), "Unknown");
    EXPECT_EQ(form.RedScoreLabel()->text(), "0000");
    form.GameListBox()->setCurrentItem(
        form.GameListBox()->topLevelItem(1));  // game 1: its events lack a field
    EXPECT_EQ(errors, QStringList({"events: Field 'Player2Name' not found."}));
    EXPECT_EQ(form.GameTypeLabel()->text(), "Team Deathmatch");  // set before the failure
    // The failed events read leaves the event list empty.
    EXPECT_EQ(form.EventListBox()->topLevelItemCount(), 0);
    SetErrorBoxHandler({});
}

TEST(ReviewWindowAlone, RouteTableWithoutAFieldIsReportedOnce) {
    App();
    QTemporaryDir dir;
    const QString file = dir.filePath("noy.sqlite");
    {
        sqlite3* db = nullptr;
        // Here the paths table has no y column.
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(
            sqlite3_exec(
                db,
                "CREATE TABLE games (GameID INTEGER PRIMARY KEY, MapName TEXT, PlayerName TEXT,"
                " StartDate TEXT, StartTime TEXT, GameType INTEGER);"
                "CREATE TABLE events (GameID INTEGER, EventTime INTEGER, EventType INTEGER,"
                " Player1Name TEXT, Player2Name TEXT);"
                "CREATE TABLE paths (GameID INTEGER, RouteTime INTEGER, x INTEGER);"
                "INSERT INTO games VALUES (1, 'm', 'p', '2000-01-01', '00:00:00', 0);"
                "INSERT INTO events VALUES (1, 0, 9, 'p', '');"
                "INSERT INTO paths VALUES (1, 0, 5);",
                nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    QStringList errors;
    SetErrorBoxHandler([&](const QString&, const QString& text) { errors << text; });
    TDatabaseGameLogHost host(file, dir.path());
    TRouteForm form(&host);
    // Show selects game 1, and reading its path fails on the missing y.
    form.show();
    QWidget* draw = form.findChild<QWidget*>("RouteDraw");
    ASSERT_NE(draw, nullptr);
    draw->grab();  // a repaint reads the path again; its failure is kept, not thrown
    QApplication::processEvents();
    // Show and the repaint together give exactly one message.
    EXPECT_EQ(errors, QStringList({"paths: Field 'y' not found."}));
    // The scoreboard is still built despite the route failure.
    EXPECT_EQ(TRouteForm::Rows(form.ScoreBoardListBox()).size(), 1u);
    SetErrorBoxHandler({});
}

TEST(ReviewWindowAlone, PathValueThatIsNotANumberStopsTheFrameStepBeforeAnyResize) {
    App();
    QTemporaryDir dir;
    const QString file = dir.filePath("badx.sqlite");
    {
        // The first sample is fine, the second has an x that is not a number.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        // x has no declared type, so sqlite keeps 'abc' as text, and reading the second sample
        // fails.
        ASSERT_EQ(
            sqlite3_exec(
                db,
                "CREATE TABLE games (GameID INTEGER PRIMARY KEY, MapName TEXT, PlayerName TEXT,"
                " StartDate TEXT, StartTime TEXT, GameType INTEGER);"
                "CREATE TABLE events (GameID INTEGER, EventTime INTEGER, EventType INTEGER,"
                " Player1Name TEXT, Player2Name TEXT);"
                "CREATE TABLE paths (GameID INTEGER, RouteTime INTEGER, x, y INTEGER);"
                "INSERT INTO games VALUES (1, 'm', 'p', '2000-01-01', '00:00:00', 0);"
                "INSERT INTO events VALUES (1, 0, 9, 'p', '');"
                "INSERT INTO paths VALUES (1, 0, 40, 60);"
                "INSERT INTO paths VALUES (1, 5, 'abc', 70);",
                nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }
    QStringList errors;
    SetErrorBoxHandler([&](const QString&, const QString& text) { errors << text; });
    TDatabaseGameLogHost host(file, dir.path());
    TRouteForm form(&host);
    QWidget* draw = form.findChild<QWidget*>("RouteDraw");
    ASSERT_NE(draw, nullptr);
    // The size is taken before show, so it can be compared once the frame step has failed.
    const QSize before = draw->size();
    form.show();
    QApplication::processEvents();
    ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
    EXPECT_TRUE(errors.first().contains("'abc'")) << errors.first().toStdString();
    // The first sample alone would make a 1 x 1 frame; the step stopped before.
    EXPECT_EQ(draw->size(), before);
    EXPECT_EQ(TRouteForm::Rows(form.ScoreBoardListBox()).size(), 1u);  // complete before the route
    draw->grab();  // a later repaint meets the same failure but does not report it again
    QApplication::processEvents();
    EXPECT_EQ(errors.size(), 1);
    SetErrorBoxHandler({});
}

TEST(FragChart, EveryPlayerOfALargeGameHasAColourOfTheirOwn) {
    std::set<QRgb> colours;
    // Each of the first 40 indices must get a distinct colour.
    for (int i = 0; i < 40; ++i) colours.insert(vek::SeriesColour(i).rgb());
    EXPECT_EQ(colours.size(), 40u);
    // None of them too light to see on the white chart.
    for (int i = 0; i < 40; ++i) EXPECT_LT(vek::SeriesColour(i).lightness(), 200) << i;
}

}  // namespace
