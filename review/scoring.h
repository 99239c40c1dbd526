#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "review/frag_chart_model.h"

// Scoring of one logged game: the players met in its events, their frags,
// suicides and deaths, the team scores and flag captures, the scoreboard order
// and the texts of the scoreboard and event rows.

// One player of the selected game.
struct PlayerInfo {
    QString Name;
    int32_t Team = -1;  // -1 no team, 0 blue, 1 red
    int32_t Frags = 0;
    int32_t Suicides = 0;
    int32_t Deaths = 0;
};

namespace vek {

// Names of the event type codes 0 to 21.
extern const std::array<const char*, 22> EventNames;

// The "Type" column text: the name of code, or "Code N" for a code without one.
QString EventTypeName(int32_t code);

// The fields of one event record that scoring reads.
struct ScoreEvent {
    int32_t EventTime = 0;
    int32_t EventType = 0;
    QString Player1Name;
    QString Player2Name;
};

// The four columns of an event row: type name, whole seconds (truncated toward
// zero), player one, player two.
QStringList EventRow(const ScoreEvent& event);

// efficiency of a player, "0.00" form: (total - deaths) / total * 100 when
// total > 0, else 0; two decimals rounded half away from zero.
QString FormatEfficiency(int64_t total, int64_t deaths);

class TGameScore {
public:
    // Room for 129 players is kept from the start; further names still
    // register (the array grows).
    static constexpr int kPlayerCapacity = 129;

    TGameScore();

    std::vector<PlayerInfo> Players;
    int PlayerCount = 0;
    int32_t BlueScore = 0;
    int32_t RedScore = 0;
    int32_t BlueCaptures = 0;
    int32_t RedCaptures = 0;
    // Series i belongs to Players[i].
    FragChartModel Chart;

    // Start of a selection: no players, scores and captures 0, chart empty.
    void Reset();
    // Index of the last player named exactly name, or -1.
    int FindPlayer(const QString& name) const;
    // Takes entry PlayerCount for name (team -1, counts 0), adds its chart
    // series and returns its index.
    int RegisterPlayer(const QString& name);
    // Adds points to the player's Frags and to the player's team score.
    void AwardPoints(int player, int32_t points);
    // Frags - Suicides of entry i.
    int64_t Total(int i) const;

    // The per-event step: registers the players, applies the event's score
    // rule and adds the event's chart points.
    void ScoreEventStep(const ScoreEvent& event);
    // After the last event: the chart's closing points.
    void Finish();

    // The texts of RedScoreLabel and BlueScoreLabel for gameType, or nothing
    // for a type outside 0 to 4 (the labels then keep their text).
    struct ScoreLabels {
        QString Red;
        QString Blue;
    };
    std::optional<ScoreLabels> Labels(int32_t gameType) const;

    // Orders the players by total, highest first, with the exact double loop;
    // the chart series move with their players. exchanged(i, j) is told of
    // every exchange.
    void SortPlayers(const std::function<void(int, int)>& exchanged = {});

    // The seven columns of each scoreboard row, in player order.
    std::vector<QStringList> ScoreBoardRows() const;

private:
    void ChangeTeamScore(int player, int32_t change);
};

}  // namespace vek
