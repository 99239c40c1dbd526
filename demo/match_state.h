#pragma once

#include <QString>
#include <optional>
#include <vector>

// The match a demo shows, as its stream tells it: map, game type, time,
// limits, scores and players. Plain values, filled by the game's reader
// (quake3_match.h, quake2_match.h) as the stream goes on.
namespace vek::demo {

enum class MatchTeam { Free, Red, Blue, Spectator };

// "free", "red", "blue", "spectator".
QString MatchTeamName(MatchTeam team);

struct MatchPlayer {
    int Client = 0;  // the player's slot on the server
    QString Name;    // as the game shows it, colour codes included
    QString Plain;   // the name without colour codes
    MatchTeam Team = MatchTeam::Free;
    bool Bot = false;
    // The player whose game recorded the demo (or whom it follows).
    bool Recording = false;
    // Where the stream carries it: the recording player's own score, the
    // score of the last scoreboard the game sent plus the kills shown since,
    // or the kills shown since the stream began.
    std::optional<int> Score;

    bool operator==(const MatchPlayer&) const = default;
};

// A score of the match: a team's (Team red or blue) or, in a game without
// teams, a place's (Place 1 or 2, Team Free).
struct MatchScore {
    MatchTeam Team = MatchTeam::Free;
    int Place = 0;
    int Score = 0;

    bool operator==(const MatchScore&) const = default;
};

struct MatchState {
    QString Map;    // the map's file name ("oa_shouse")
    QString Title;  // the map's own title ("The Strange House"), may be empty
    // The game type as its number (-1: unknown) and its name (empty: unknown).
    int GameTypeNumber = -1;
    QString GameType;
    bool TeamGame = false;
    // Seconds since the level started, once the stream has shown a moment.
    std::optional<int> TimeSeconds;
    // Limits in force (the frag limit or, in games of captures, the capture
    // limit); 0: none (or not carried by the stream).
    int TimeLimitSeconds = 0;
    int FragLimit = 0;
    int CaptureLimit = 0;
    bool Warmup = false;
    bool Intermission = false;
    // Team games: red then blue; other games: the leading scores, best first.
    std::vector<MatchScore> Scores;
    // In scoreboard order: playing before spectating, higher scores first,
    // then by slot.
    std::vector<MatchPlayer> Players;

    bool operator==(const MatchState&) const = default;
    // Players on a team or free (not spectating).
    int PlayingCount() const;
};

// A name as the game draws it without colours: every "^" and the character
// after it left out, as are control characters; a "^" that ends the name
// stays (the game draws it).
QString PlainName(const QString& name);
// The colour a code's character selects, as the game picks it (its value
// less '0', the low three bits): 0 black, 1 red, 2 green, 3 yellow, 4 blue,
// 5 cyan, 6 magenta, 7 white.
int ColourIndex(QChar code);
// A run of a name's text drawn in one colour (ColourIndex's numbers).
struct ColourRun {
    int Colour = 7;
    QString Text;

    bool operator==(const ColourRun&) const = default;
};
// A name as the game draws it: its runs of text in order, each in its colour
// (white before the first code), codes and control characters left out, no
// run empty. PlainName is their text joined.
std::vector<ColourRun> ColourRuns(const QString& name);

// Puts players in scoreboard order (see MatchState::Players).
void SortPlayers(std::vector<MatchPlayer>& players);

}  // namespace vek::demo
