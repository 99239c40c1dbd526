/*
 * Scores one logged game from its events and produces the texts of the event list and the
 * scoreboard. TGameScore keeps a player array whose first PlayerCount entries are live, along with
 * team scores, capture counts and a chart whose series i follows Players[i]. Events pass through
 * ScoreEventStep one at a time, and then Finish adds the chart's closing points. SortPlayers swaps
 * players and chart series together so that this pairing holds.
 */
#include "review/scoring.h"

#include <cstdlib>
#include <utility>

namespace vek {

const std::array<const char*, 22> EventNames = {
    "NOTHING",
    "Plasmagun Kill",
    "Rocket Launcher Kill",
    "Shotgun Kill",
    "Lighting Gun Kill",
    "BFG Kill",
    "Glove Kill",
    "Machine Gun Kill",
    "Grenade Launcher Kill",
    "Suicide",
    "Entered Game",
    "On Blue Team",
    "On Red Team",
    "Captured Reg Flag",
    "Captured Blue Flag",
    "Fragged Enemy FC",
    "Assist for Fragging FC",
    "Assist for Returning Flag",
    "Defends Base",
    "Defends FC",
    "Railgun Kill",
    "Returned Flag",
};

QString EventTypeName(int32_t code) {
    // Codes 0 to 21 have names; anything else, including 22, which ScoreEventStep scores, becomes
    // "Code N".
    if (code >= 0 && code < int32_t(EventNames.size()))
        return QString::fromLatin1(EventNames[size_t(code)]);
    return QStringLiteral("Code %1").arg(code);
}

QStringList EventRow(const ScoreEvent& event) {
    // Milliseconds become whole seconds by integer division: 120500 gives 120, and -1500 gives -1.
    return {EventTypeName(event.EventType), QString::number(event.EventTime / 1000),
            event.Player1Name, event.Player2Name};
}

QString FormatEfficiency(int64_t total, int64_t deaths) {
    if (total <= 0) return QStringLiteral("0.00");
    // Hundredths of a percent, exactly: (total - deaths) * 10000 / total,
    // rounded half away from zero.
    const int64_t numerator = (total - deaths) * 10000;
    int64_t hundredths = numerator / total;
    const int64_t remainder = numerator % total;
    // Example: total 7, deaths 2 gives 50000 / 7 = 7142 remainder 6; 12 >= 7 rounds up to 7143,
    // printed 71.43. Total 3, deaths 5 gives -6666 remainder -2, rounded to -6667, printed -66.67.
    if (2 * std::llabs(remainder) >= total) hundredths += numerator < 0 ? -1 : 1;
    const int64_t magnitude = std::llabs(hundredths);
    // The sign is printed on its own so that -50 still shows as -0.50 when the whole part is zero.
    return QStringLiteral("%1%2.%3")
        .arg(hundredths < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

TGameScore::TGameScore() {
    // Entries are allocated up front; PlayerCount, not the vector size, says how many are in use.
    Players.resize(kPlayerCapacity);
}

void TGameScore::Reset() {
    // Players is not cleared; old entries past PlayerCount are overwritten as new names register.
    PlayerCount = 0;
    BlueScore = RedScore = 0;
    BlueCaptures = RedCaptures = 0;
    Chart.Clear();
}

int TGameScore::FindPlayer(const QString& name) const {
    int found = -1;
    for (int i = 0; i < PlayerCount; ++i) {
        if (Players[size_t(i)].Name == name) found = i;
    }
    return found;
}

int TGameScore::RegisterPlayer(const QString& name) {
    // Doubles the array when it is full, so 129 entries grow to 258.
    if (size_t(PlayerCount) >= Players.size()) Players.resize(Players.size() * 2);
    PlayerInfo& player = Players[size_t(PlayerCount)];
    player = PlayerInfo{name, -1, 0, 0, 0};
    Chart.AddSeries(name);
    return PlayerCount++;
}

int64_t TGameScore::Total(int i) const {
    const PlayerInfo& player = Players[size_t(i)];
    return int64_t(player.Frags) - player.Suicides;
}

void TGameScore::ChangeTeamScore(int player, int32_t change) {
    const int32_t team = Players[size_t(player)].Team;
    if (team == 0)
        BlueScore += change;
    else if (team == 1)
        RedScore += change;
}

void TGameScore::AwardPoints(int player, int32_t points) {
    Players[size_t(player)].Frags += points;
    ChangeTeamScore(player, points);
}

void TGameScore::ScoreEventStep(const ScoreEvent& event) {
    int p1 = FindPlayer(event.Player1Name);
    int p2 = FindPlayer(event.Player2Name);
    // Player one is always registered, even with an empty name; player two is registered only for
    // kills.
    if (p1 == -1) p1 = RegisterPlayer(event.Player1Name);

    switch (event.EventType) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        // Kills: player one is the victim and player two the killer. A kill across teams, or by a
        // player on no team, adds 1 to the killer and their team. A same-team kill takes 1 from
        // both. The victim's death counts either way.
        case 20: {
            if (p2 == -1) p2 = RegisterPlayer(event.Player2Name);
            PlayerInfo& killer = Players[size_t(p2)];
            PlayerInfo& victim = Players[size_t(p1)];
            if (killer.Team != victim.Team || killer.Team < 0) {
                ChangeTeamScore(p2, +1);
                victim.Deaths += 1;
                killer.Frags += 1;
            } else {
                ChangeTeamScore(p2, -1);
                victim.Deaths += 1;
                killer.Frags -= 1;
            }
            break;
        }
        case 9:
            // A suicide lowers the team score and lowers the total through Suicides, leaving Frags
            // alone.
            ChangeTeamScore(p1, -1);
            Players[size_t(p1)].Suicides += 1;
            break;
        case 11:
            Players[size_t(p1)].Team = 0;
            break;
        case 12:
            Players[size_t(p1)].Team = 1;
            break;
        case 13:
        // Every registered player on the capturer's team gets 5, and the score picked by the event
        // type grows by 5 per such player, so three teammates add 15. The score and the capture
        // count follow the event type, not the capturer's team.
        case 14: {
            const int32_t team = Players[size_t(p1)].Team;
            int32_t& score = event.EventType == 13 ? BlueScore : RedScore;
            for (int j = 0; j < PlayerCount; ++j) {
                if (Players[size_t(j)].Team == team) {
                    Players[size_t(j)].Frags += 5;
                    score += 5;
                }
            }
            if (event.EventType == 13)
                BlueCaptures += 1;
            else
                RedCaptures += 1;
            break;
        }
        case 15:
        case 16:
        case 22:
            AwardPoints(p1, 2);
            break;
        case 17:
        case 18:
        case 19:
        case 21:
            AwardPoints(p1, 1);
            break;
        default:
            break;
    }

    // A chart point after every event, unknown types included, from each player's current total.
    Chart.EventPoints(event.EventTime, [this](int i) { return Total(i); });
}

void TGameScore::Finish() {
    Chart.ClosingPoints([this](int i) { return Total(i); });
}

std::optional<TGameScore::ScoreLabels> TGameScore::Labels(int32_t gameType) const {
    if (gameType >= 0 && gameType <= 3)
        return ScoreLabels{QString::number(RedScore), QString::number(BlueScore)};
    if (gameType == 4) {
        return ScoreLabels{QStringLiteral("%1(%2)").arg(RedCaptures).arg(RedScore),
                           QStringLiteral("%1(%2)").arg(BlueCaptures).arg(BlueScore)};
    }
    return std::nullopt;
}

void TGameScore::SortPlayers(const std::function<void(int, int)>& exchanged) {
    for (int i = 0; i < PlayerCount; ++i) {
        for (int j = 0; j < PlayerCount; ++j) {
            // Compares every ordered pair and swaps when entry i totals more than entry j; the
            // chart and exchanged see each swap in the same order.
            if (Total(i) > Total(j)) {
                std::swap(Players[size_t(i)], Players[size_t(j)]);
                Chart.Exchange(i, j);
                if (exchanged) exchanged(i, j);
            }
        }
    }
}

std::vector<QStringList> TGameScore::ScoreBoardRows() const {
    std::vector<QStringList> rows;
    rows.reserve(size_t(PlayerCount));
    for (int i = 0; i < PlayerCount; ++i) {
        const PlayerInfo& player = Players[size_t(i)];
        const QString team = player.Team == 0   ? QStringLiteral("blue")
                             : player.Team == 1 ? QStringLiteral("red")
                                                : QString();
        rows.push_back({player.Name, team, QString::number(player.Frags),
                        QString::number(player.Suicides), QString::number(player.Deaths),
                        QString::number(Total(i)), FormatEfficiency(Total(i), player.Deaths)});
    }
    return rows;
}

}  // namespace vek
