#pragma once

#include <QString>
#include <QTextBrowser>

#include "demo/match_state.h"

// The match a stream shows, as the relay's and the viewer's windows show it:
// map and title, game type, time, scores and a board of the players with
// their names in their colours.
namespace vek {

// How the players are laid out: a board, a row each (name, team, score),
// or one flowing line of names and scores for a small space.
enum class MatchPlayers { Board, Line };

// The match as rich text for a Qt text view: map and title, then game type,
// time, warmup and scores on one line, then the players.
QString MatchHtml(const demo::MatchState& match, MatchPlayers players = MatchPlayers::Board);
// Seconds as "m:ss".
QString MatchClock(int seconds);

// A read-only view of the match that scrolls when the players do not fit.
// Without a match it shows its empty text, or hides when that is empty.
class MatchView : public QTextBrowser {
    Q_OBJECT
public:
    explicit MatchView(QWidget* parent = nullptr, MatchPlayers players = MatchPlayers::Board);

    void SetEmptyText(const QString& text);
    // Shows the match (null: none); unchanged text is not set again, so the
    // view keeps its scroll position.
    void ShowMatch(const demo::MatchState* match);

private:
    MatchPlayers players_;
    QString emptyText_;
    QString shown_;
    bool shownOnce_ = false;
    bool showingMatch_ = false;
};

}  // namespace vek
