// The review engine alone, over tables held in memory: the game list, the
// selection's labels, scoreboard and events, and a failure part way through
// the events, with no window, database file or settings.
#include "review/game_review.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

using vek::FieldValue;

// A table whose rows are given in index order; the key range keeps the rows
// whose first field equals the range value.
class MemoryTable : public vek::GameDataSet {
public:
    // The name and key fields go to GameDataSet, and the field names and rows stay here for Load.
    MemoryTable(QString name, QStringList fields, std::vector<std::vector<FieldValue>> rows,
                QStringList keys)
        : GameDataSet(std::move(name), std::move(keys)),
          fields_(std::move(fields)),
          rows_(std::move(rows)) {}

protected:
    // Without a range every row is returned; with one, a row is kept only when its column 0 holds
    // that value as a qint64. For example, range 1 on the events table keeps the six rows of game
    // 1.
    Snapshot Load(std::optional<qint32> range) override {
        Snapshot snapshot{fields_, {}};
        for (const auto& row : rows_) {
            if (!range || row.at(0) == FieldValue(qint64(*range))) snapshot.rows.push_back(row);
        }
        return snapshot;
    }
    // The rows are fixed for the table's lifetime, so the table never reports a change.
    bool Changed() override { return false; }

private:
    QStringList fields_;
    std::vector<std::vector<FieldValue>> rows_;
};

std::vector<FieldValue> GameRow(qint64 id, const QString& map, QDate date, QTime time,
                                qint64 type) {
    // The player column is always "Vek", and the columns follow the order of the games table's
    // field names.
    return {id, map, QString("Vek"), date, time, type};
}

std::vector<FieldValue> EventRow(qint64 game, qint64 time, qint64 type, const QString& p1,
                                 const QString& p2 = QString()) {
    // Player2Name defaults to a null string for events that involve one player.
    return {game, time, type, p1, p2};
}

// Three tables with the same layout as the program's: games has no key fields, while events and
// paths use the engine's own index fields for ranges by GameID.
struct Tables {
    MemoryTable games{"games",
                      {"GameID", "MapName", "PlayerName", "StartDate", "StartTime", "GameType"},
                      {GameRow(1, "q3dm6", QDate(2000, 1, 20), QTime(22, 15, 42), 3),
                       GameRow(2, "q3ctf1", QDate(2000, 2, 1), QTime(20, 0, 5), 4)},
                      {}};
    MemoryTable events{
        "events",
        {"GameID", "EventTime", "EventType", "Player1Name", "Player2Name"},
        {EventRow(1, 0, 11, "Vek"), EventRow(1, 0, 12, "Orbb"), EventRow(1, 1000, 2, "Orbb", "Vek"),
         EventRow(1, 2000, 9, "Orbb"), EventRow(1, 3000, 15, "Vek"),
         EventRow(1, 4000, 20, "Vek", "Orbb"), EventRow(2, 0, 12, "Lucy"),
         EventRow(2, 1500, 14, "Lucy"), EventRow(2, 2000, 1, "Vek", "Lucy")},
        vek::EventIndexFields()};
    // Two route points, both in game 1; game 2 has no path.
    MemoryTable paths{"paths",
                      {"GameID", "RouteTime", "x", "y"},
                      {{qint64(1), qint64(0), qint64(-100), qint64(40)},
                       {qint64(1), qint64(500), qint64(300), qint64(-60)}},
                      vek::PathIndexFields()};
};

TEST(GameReview, ListsNewestFirstAndSelectsAsTheWindowDoes) {
    Tables tables;
    vek::GameReview review;
    review.SetTables(&tables.games, &tables.events, &tables.paths);
    std::vector<QStringList> list;
    // Newest first: the February game comes before the January one.
    review.ReadGameList(list);
    ASSERT_EQ(list.size(), 2u);
    // The time column starts with a space.
    EXPECT_EQ(list[0], (QStringList{"2000/02/01", " 20:00:05", "q3ctf1"}));
    EXPECT_EQ(list[1], (QStringList{"2000/01/20", " 22:15:42", "q3dm6"}));

    // Row 1 of the newest-first list is game 1, and the reader is empty, so no origin file is
    // read.
    review.SelectRow(1, 2, {});
    EXPECT_EQ(review.CurrentGameID, 1);
    EXPECT_EQ(review.DemoName, "20000120_221542_q3dm6");
    EXPECT_EQ(review.GameTypeText, "Team Deathmatch");
    EXPECT_TRUE(review.TeamScoresShown);
    EXPECT_EQ(review.RedScoreText, "0");
    EXPECT_EQ(review.BlueScoreText, "3");
    // One row per player, with name, team and numbers in the order the scoreboard shows them.
    EXPECT_EQ(review.ScoreBoardRows(),
              (std::vector<QStringList>{{"Vek", "blue", "3", "0", "1", "3", "66.67"},
                                        {"Orbb", "red", "1", "1", "1", "0", "0.00"}}));
    ASSERT_EQ(review.EventRows.size(), 6u);
    // The third event, at 1000 ms, is shown at 1 s.
    EXPECT_EQ(review.EventRows[2], (QStringList{"Rocket Launcher Kill", "1", "Orbb", "Vek"}));
    // The route frame from the game's path: rows by x, columns by y.
    EXPECT_EQ(review.Route.MinX, -100);
    EXPECT_EQ(review.Route.MaxY, 40);
    // The size matches half the span plus one on each axis: y from -60 to 40 gives 51, and x from
    // -100 to 300 gives 201.
    EXPECT_EQ(review.Route.PaintBoxSize(), QSize(51, 201));

    review.SelectRow(0, 2, {});
    EXPECT_EQ(review.GameTypeText, "Capture the Flag");
    // For Capture the Flag, each label shows a number with a second number in brackets.
    EXPECT_EQ(review.RedScoreText, "1(6)");
    EXPECT_EQ(review.BlueScoreText, "0(0)");
    EXPECT_EQ(review.EventRows.back(), (QStringList{"Plasmagun Kill", "2", "Vek", "Lucy"}));

    // The list holds two games, so row 2 is past its end.
    EXPECT_THROW(review.SelectRow(2, 2, {}), std::out_of_range);
}

TEST(GameReview, AFailingEventKeepsWhatWasScoredAndTheOldTeamScores) {
    Tables tables;
    // The third event has text where EventTime needs a number, so reading it fails after two
    // events.
    MemoryTable events{"events",
                       {"GameID", "EventTime", "EventType", "Player1Name", "Player2Name"},
                       {EventRow(1, 0, 11, "Vek"),
                        EventRow(1, 1000, 2, "Orbb", "Vek"),
                        {qint64(1), QString("soon"), qint64(2), QString("Vek"), QString("Orbb")}},
                       vek::EventIndexFields()};
    vek::GameReview review;
    review.SetTables(&tables.games, &events, &tables.paths);
    // The selection steps are called one at a time, so the failure is known to come from
    // ScoreGame.
    review.LocateGame(1);
    review.ReadGameType();
    EXPECT_THROW(review.ScoreGame(), vek::DataSetError);
    EXPECT_EQ(review.GameTypeText, "Team Deathmatch");  // set before the failure
    // Both events read before the bad one are kept.
    EXPECT_EQ(review.EventRows.size(), 2u);
    EXPECT_EQ(review.Score.PlayerCount, 2);
    // The team score labels are never updated, because scoring stops before it ends.
    EXPECT_EQ(review.RedScoreText, "0000");  // as the label starts
}

TEST(GameReview, AnOriginFileSetsTheFrameAndABadOneIsRaised) {
    Tables tables;
    vek::GameReview review;
    review.SetTables(&tables.games, &tables.events, &tables.paths);
    QByteArray origin = "-500\r\n-400\r\n500\r\n400\r\n";
    QString asked;
    // The fake reader records the map it is asked for, reports the path it read from and returns
    // true with the origin text.
    const vek::OriginFileReader reader = [&](const QString& map, QString& path, QByteArray& text) {
        asked = map;
        path = "timersq3/" + map + ".ogn";
        text = origin;
        return true;
    };
    review.SelectRow(1, 2, reader);
    EXPECT_EQ(asked, "q3dm6");
    // The origin values -500, -400, 500, 400 give 401 by 501, the same half-span-plus-one rule as
    // the path frame.
    EXPECT_EQ(review.Route.PaintBoxSize(), QSize(401, 501));
    // The second line is not a number, so the second selection must fail.
    origin = "-500\r\nnorth\r\n";
    // try and catch, rather than EXPECT_THROW, so the message can be checked word for word, path
    // and line number included.
    try {
        review.SelectRow(1, 2, reader);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "Line 2 of the origin file \"timersq3/q3dm6.ogn\" is not an integer: "
                     "\"north\"");
    }
}

}  // namespace
