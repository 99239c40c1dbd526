/*
 * Prepares a match's teams, names and players for a scoreboard: team names as words, player names
 * split into colour runs or stripped of colour codes, and players put in scoreboard order.
 */
#include "demo/match_state.h"

#include <algorithm>
#include <tuple>

namespace vek::demo {
namespace {

constexpr QChar kColourEscape = QLatin1Char('^');
constexpr int kDefaultColour = 7;  // white, the colour of a name without codes

bool IsControl(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

}  // namespace

QString MatchTeamName(MatchTeam team) {
    switch (team) {
        case MatchTeam::Free:
            return QStringLiteral("free");
        case MatchTeam::Red:
            return QStringLiteral("red");
        case MatchTeam::Blue:
            return QStringLiteral("blue");
        case MatchTeam::Spectator:
            return QStringLiteral("spectator");
    }
    // An enum value outside the four named ones falls through the switch and gets an empty name.
    return QString();
}

int MatchState::PlayingCount() const {
    return static_cast<int>(std::count_if(Players.begin(), Players.end(), [](const MatchPlayer& p) {
        return p.Team != MatchTeam::Spectator;
    }));
}

QString PlainName(const QString& name) {
    QString plain;
    for (const ColourRun& run : ColourRuns(name)) plain += run.Text;
    return plain;
}

std::vector<ColourRun> ColourRuns(const QString& name) {
    std::vector<ColourRun> runs;
    ColourRun run{kDefaultColour, QString()};
    auto flush = [&] {
        if (!run.Text.isEmpty()) runs.push_back(run);
        run.Text.clear();
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        // A "^" with any character after it ends the current run and sets the colour, and both are
        // dropped, so "^^" takes the second "^" as the code. A "^" at the very end fails the bound
        // test and stays as text.
        if (c == kColourEscape && i + 1 < name.size()) {
            flush();
            run.Colour = ColourIndex(name[++i]);
        } else if (!IsControl(c)) {
            run.Text += c;
        }
    }
    flush();
    return runs;
}

int ColourIndex(QChar code) {
    // The subtraction can go negative, but the mask still gives 0..7, so 'a' (97 - 48 = 49)
    // selects 1, as '1' does.
    return (static_cast<int>(code.unicode()) - '0') & 7;
}

void SortPlayers(std::vector<MatchPlayer>& players) {
    auto key = [](const MatchPlayer& p) {
        return std::make_tuple(p.Team == MatchTeam::Spectator, !p.Score.has_value(),
                               -p.Score.value_or(0), p.Client);
    };
    std::stable_sort(players.begin(), players.end(),
                     [&](const MatchPlayer& a, const MatchPlayer& b) { return key(a) < key(b); });
}

}  // namespace vek::demo
