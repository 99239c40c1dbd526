/*
 * Drives the review of one selected game over the games, events and paths tables. SelectRow
 * validates the row, then LocateGame positions the games cursor, reads its ID and restricts events
 * and paths to that ID. ReadGameType and ScoreGame read from that same games record, and the route
 * frame is built from those cursors. Any navigation of the games table between these steps would
 * change which record they read. A null table makes each step return without effect.
 */
#include "review/game_review.h"

#include <stdexcept>

namespace vek {

// Types 0 to 4 are known, type 2 with empty text; known is false for every other type.
QString GameTypeText(int32_t type, bool& known) {
    known = true;
    switch (type) {
        case 0:
            return QStringLiteral("Free For All");
        case 1:
            return QStringLiteral("Tournament");
        case 2:
            return QString();
        case 3:
            return QStringLiteral("Team Deathmatch");
        case 4:
            return QStringLiteral("Capture the Flag");
        default:
            known = false;
            return QString();
    }
}

QString DataSetRouteSource::MapName() const {
    if (games_ == nullptr) return QString();
    return games_->AsString(QStringLiteral("MapName"));
}

QString DataSetRouteSource::PlayerName() const {
    if (games_ == nullptr) return QString();
    return games_->AsString(QStringLiteral("PlayerName"));
}

void DataSetRouteSource::ForEachPath(const std::function<void(const RoutePoint&)>& visit) {
    if (paths_ == nullptr) return;
    GameDataSet& table = *paths_;
    table.First();
    // An empty or ranged-out table visits nothing, and no field lookup is made.
    if (table.Eof()) return;
    const int time = table.FieldIndex(QStringLiteral("RouteTime"));
    const int x = table.FieldIndex(QStringLiteral("x"));
    const int y = table.FieldIndex(QStringLiteral("y"));
    while (!table.Eof()) {
        visit(RoutePoint{table.AsInteger(time), table.AsInteger(x), table.AsInteger(y)});
        table.Next();
    }
}

void DataSetRouteSource::ForEachEvent(const std::function<void(const RouteEventRecord&)>& visit) {
    if (events_ == nullptr) return;
    GameDataSet& table = *events_;
    table.First();
    if (table.Eof()) return;
    const int time = table.FieldIndex(QStringLiteral("EventTime"));
    const int p1 = table.FieldIndex(QStringLiteral("Player1Name"));
    const int p2 = table.FieldIndex(QStringLiteral("Player2Name"));
    while (!table.Eof()) {
        visit(RouteEventRecord{table.AsInteger(time), table.AsString(p1), table.AsString(p2)});
        table.Next();
    }
}

void GameReview::SetTables(GameDataSet* games, GameDataSet* events, GameDataSet* paths) {
    games_ = games;
    events_ = events;
    paths_ = paths;
}

// Walks from the last record back to the first, so row 0 is the newest game; LocateGame maps rows
// the same way. The time text keeps a leading space.
void GameReview::ReadGameList(std::vector<QStringList>& rows) {
    if (games_ == nullptr) return;
    GameDataSet& games = *games_;
    games.Last();
    while (!games.Bof()) {
        const QDateTime date = games.AsDateTime(QStringLiteral("StartDate"));
        const QDateTime time = games.AsDateTime(QStringLiteral("StartTime"));
        const QString map = games.AsString(QStringLiteral("MapName"));
        rows.push_back(QStringList{date.toString(QStringLiteral("yyyy/MM/dd")),
                                   time.toString(QStringLiteral(" HH:mm:ss")), map});
        games.Prior();
    }
}

// Raises std::out_of_range before any table is touched, even when the tables are not set.
void GameReview::CheckRow(int row, int count) {
    if (row < 0 || row >= count) {
        throw std::out_of_range(QStringLiteral("There is no game in row %1 of the list of %2 games")
                                    .arg(row)
                                    .arg(count)
                                    .toStdString());
    }
}

void GameReview::LocateGame(int row) {
    if (games_ == nullptr || events_ == nullptr || paths_ == nullptr) return;
    GameDataSet& games = *games_;

    // Step 2: row 0 is the last record, row i lies i records before it.
    games.Last();
    // With 10 games, row 3 lands on record 6.
    games.MoveBy(-row);
    CurrentGameID = games.AsInteger(QStringLiteral("GameID"));

    // Step 3: the key ranges of the selected game.
    paths_->CancelRange();
    paths_->SetRange(CurrentGameID);
    events_->CancelRange();
    events_->SetRange(CurrentGameID);

    // Step 4: the demo name.
    const QDateTime start = AddDateTimes(games.AsDateTime(QStringLiteral("StartDate")),
                                         games.AsDateTime(QStringLiteral("StartTime")));
    DemoName = start.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral("_") +
               games.AsString(QStringLiteral("MapName"));
}

void GameReview::ReadGameType() {
    if (games_ == nullptr || events_ == nullptr || paths_ == nullptr) return;
    GameDataSet& games = *games_;
    // Step 5: the game type.
    bool known = false;
    const QString typeText = vek::GameTypeText(games.AsInteger(QStringLiteral("GameType")), known);
    // An unknown type leaves GameTypeText and TeamScoresShown as they were; team scores are shown
    // for types 3 and 4 only.
    if (known) {
        GameTypeText = typeText;
        const int32_t type = games.AsInteger(QStringLiteral("GameType"));
        TeamScoresShown = type == 3 || type == 4;
    }
}

void GameReview::ScoreGame() {
    if (games_ == nullptr || events_ == nullptr || paths_ == nullptr) return;
    GameDataSet& games = *games_;
    GameDataSet& events = *events_;

    // Step 6: a fresh game state.
    Score.Reset();
    EventRows.clear();

    // Step 7: one pass over the events, in index order.
    events.CancelRange();
    events.SetRange(CurrentGameID);
    events.First();
    if (!events.Eof()) {
        const int time = events.FieldIndex(QStringLiteral("EventTime"));
        const int type = events.FieldIndex(QStringLiteral("EventType"));
        const int p1 = events.FieldIndex(QStringLiteral("Player1Name"));
        const int p2 = events.FieldIndex(QStringLiteral("Player2Name"));
        while (!events.Eof()) {
            ScoreEvent event;
            event.Player1Name = events.AsString(p1);
            event.Player2Name = events.AsString(p2);
            event.EventType = events.AsInteger(type);
            event.EventTime = events.AsInteger(time);
            // Each event is scored before its display row is recorded, one event at a time in
            // index order.
            Score.ScoreEventStep(event);
            EventRows.push_back(EventRow(event));
            events.Next();
        }
    }

    // Step 8: the closing chart points.
    Score.Finish();

    // Step 9: the team score texts.
    if (const auto labels = Score.Labels(games.AsInteger(QStringLiteral("GameType")))) {
        RedScoreText = labels->Red;
        BlueScoreText = labels->Blue;
    }

    // Step 10: players sorted, the chart series with them. Step 11, the
    // scoreboard, is ScoreBoardRows in this order.
    Score.SortPlayers();
}

// LocateGame must come first: it sets CurrentGameID and the games position that the later steps
// read.
void GameReview::SelectRow(int row, int count, const OriginFileReader& readOrigin) {
    CheckRow(row, count);
    if (games_ == nullptr || events_ == nullptr || paths_ == nullptr) return;
    LocateGame(row);
    ReadGameType();
    ScoreGame();
    // Step 12: the route map's frame.
    DataSetRouteSource source(games_, events_, paths_);
    Route.FrameStep(source, readOrigin);
}

}  // namespace vek
