#pragma once

// The Game Review's engine: the list of logged games and, for the selected
// one, the selection steps (record, key ranges, demo name, game type, one
// scoring pass over the events, team scores, scoreboard order) and the route
// map's frame. It reads the game database through its datasets and touches
// no widget, file or process; the window and the printing modes of VekReview
// show what it works out.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "review/game_dataset.h"
#include "review/route_frame.h"
#include "review/scoring.h"

namespace vek {

// The GameTypeLabel text of a game type: known is false for a type outside
// 0 to 4 (the label then keeps its text).
QString GameTypeText(int32_t type, bool& known);

// The route map's view of the selected game: the current game record and
// the ranged path and event tables. Failures are raised.
class DataSetRouteSource : public RouteSource {
public:
    // Any table may be nullptr (nothing is read from it).
    DataSetRouteSource(GameDataSet* games, GameDataSet* events, GameDataSet* paths)
        : games_(games), events_(events), paths_(paths) {}

    QString MapName() const override;
    QString PlayerName() const override;
    void ForEachPath(const std::function<void(const RoutePoint&)>& visit) override;
    void ForEachEvent(const std::function<void(const RouteEventRecord&)>& visit) override;

private:
    GameDataSet* games_;
    GameDataSet* events_;
    GameDataSet* paths_;
};

class GameReview {
public:
    // The game database's tables; any may be nullptr (then there is nothing
    // to list or select).
    void SetTables(GameDataSet* games, GameDataSet* events, GameDataSet* paths);

    // The selected game and its demo name (no folder, no extension).
    int32_t CurrentGameID = 0;
    QString DemoName;
    // The texts of the game type and team score labels: they start as the
    // window's labels do and keep their text where a game does not set it.
    QString GameTypeText = QStringLiteral("Unknown");
    QString RedScoreText = QStringLiteral("0000");
    QString BlueScoreText = QStringLiteral("0000");
    // Whether the team scores are shown (team deathmatch, capture the flag).
    bool TeamScoresShown = true;
    // The scoring of the selected game and its event rows (type, second,
    // player one, player two) in index order.
    TGameScore Score;
    std::vector<QStringList> EventRows;
    // The route map's frame of the selected game (see FrameStep).
    RouteFrame Route;

    // The game list, newest first: date, time, map of each game record. Each
    // row is appended to rows as it is read, so the rows read before a
    // failure stay there when the failure is raised.
    void ReadGameList(std::vector<QStringList>& rows);

    // Raises std::out_of_range unless row is a row of a list of count games.
    static void CheckRow(int row, int count);

    // Selection steps 2 to 4 for list row (0 = the newest game): the game
    // record, the key ranges of its paths and events, and its demo name.
    void LocateGame(int row);
    // Selection step 5: the game type of the located game.
    void ReadGameType();
    // Selection steps 6 to 11: a fresh score, one pass over the events (a
    // failure is raised with what was scored and listed so far kept), the
    // closing chart points, the team score texts and the scoreboard order.
    void ScoreGame();
    // The whole selection as the window makes it, the route map's frame
    // step last (with readOrigin for the map's origin file): what the
    // printing modes show.
    void SelectRow(int row, int count, const OriginFileReader& readOrigin);

    // The scoreboard rows of the selected game (seven columns each).
    std::vector<QStringList> ScoreBoardRows() const { return Score.ScoreBoardRows(); }

private:
    GameDataSet* games_ = nullptr;
    GameDataSet* events_ = nullptr;
    GameDataSet* paths_ = nullptr;
};

}  // namespace vek
