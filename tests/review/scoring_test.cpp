// The scoring rules of a logged game, the event and scoreboard rows and the
// frag chart's points, without a window.
#include "review/scoring.h"

#include <gtest/gtest.h>

#include "review/frag_chart_model.h"

using vek::ScoreEvent;
using vek::TGameScore;

namespace {

// For kill codes p1 is the victim and p2 the killer; one-player codes such as suicides, captures
// and team joins set only p1.
ScoreEvent Ev(int32_t time, int32_t type, const QString& p1, const QString& p2 = QString()) {
    return ScoreEvent{time, type, p1, p2};
}

// Reset before the first step clears players and chart, and Finish after the last step adds the
// closing chart points the FragChart tests expect, so every replay runs the three in this order.
TGameScore Replay(const std::vector<ScoreEvent>& events) {
    TGameScore score;
    score.Reset();
    for (const ScoreEvent& event : events) score.ScoreEventStep(event);
    score.Finish();
    return score;
}

// Expected state of one player; team -1 means no team, 0 blue and 1 red, matching the scoreboard
// labels in the sorting test.
struct Counts {
    QString name;
    int32_t team, frags, suicides, deaths;
};

// Players are compared by position, so the expected list must follow registration order (first
// mention, with the victim before the killer in a kill) unless the score was sorted.
void ExpectPlayers(const TGameScore& score, const std::vector<Counts>& expected) {
    ASSERT_EQ(score.PlayerCount, int(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const PlayerInfo& p = score.Players[i];
        EXPECT_EQ(p.Name, expected[i].name);
        EXPECT_EQ(p.Team, expected[i].team);
        EXPECT_EQ(p.Frags, expected[i].frags);
        EXPECT_EQ(p.Suicides, expected[i].suicides);
        EXPECT_EQ(p.Deaths, expected[i].deaths);
    }
}

TEST(Scoring, KillRulesDependOnTheTeamsOfKillerAndVictim) {
    struct Case {
        const char* what;
        std::vector<ScoreEvent> events;
        std::vector<Counts> players;
        int32_t blue, red;
    };
    // Worked example for "both on blue": a is the victim and b the killer on the same team, so b
    // drops to -1 frags, a gets one death and blue falls to -1. In the twin case neither name
    // exists when the kill is looked up, so both register, and the later suicide finds index 1 by
    // the last-match rule.
    const Case cases[] = {
        {"no teams: ordinary kill, no team score",
         {Ev(0, 2, "victim", "killer")},
         {{"victim", -1, 0, 0, 1}, {"killer", -1, 1, 0, 0}},
         0,
         0},
        {"killer on blue, victim without a team: ordinary kill for blue",
         {Ev(0, 11, "killer"), Ev(1, 7, "victim", "killer")},
         {{"killer", 0, 1, 0, 0}, {"victim", -1, 0, 0, 1}},
         1,
         0},
        {"victim on red, killer without a team: ordinary kill, no team score",
         {Ev(0, 12, "victim"), Ev(1, 20, "victim", "killer")},
         {{"victim", 1, 0, 0, 1}, {"killer", -1, 1, 0, 0}},
         0,
         0},
        {"both on blue: team kill",
         {Ev(0, 11, "a"), Ev(0, 11, "b"), Ev(1, 1, "a", "b")},
         {{"a", 0, 0, 0, 1}, {"b", 0, -1, 0, 0}},
         -1,
         0},
        {"red kills blue",
         {Ev(0, 11, "a"), Ev(0, 12, "b"), Ev(1, 8, "a", "b")},
         {{"a", 0, 0, 0, 1}, {"b", 1, 1, 0, 0}},
         0,
         1},
        {"self-kill without a team counts as an ordinary kill",
         {Ev(0, 10, "s"), Ev(1, 3, "s", "s")},
         {{"s", -1, 1, 0, 1}},
         0,
         0},
        {"self-kill on red counts as a team kill",
         {Ev(0, 12, "s"), Ev(1, 3, "s", "s")},
         {{"s", 1, -1, 0, 1}},
         0,
         -1},
        {"two same new names in one kill register twice; later events find the second",
         {Ev(0, 5, "twin", "twin"), Ev(1, 9, "twin")},
         {{"twin", -1, 0, 0, 1}, {"twin", -1, 1, 1, 0}},
         0,
         0},
        {"suicide on blue lowers the blue score",
         {Ev(0, 11, "a"), Ev(1, 9, "a"), Ev(2, 9, "b")},
         {{"a", 0, 0, 1, 0}, {"b", -1, 0, 1, 0}},
         -1,
         0},
        {"bonuses add to frags and the team score; codes without a rule only register player one",
         {Ev(0, 12, "r"), Ev(1, 15, "r", "x"), Ev(2, 16, "r"), Ev(3, 22, "r"), Ev(4, 17, "r"),
          Ev(5, 18, "r"), Ev(6, 19, "r"), Ev(7, 21, "r"), Ev(8, 0, "n", "y"), Ev(9, 10, "e", "z"),
          Ev(10, 99, "o", "w"), Ev(11, -3, "", "v")},
         {{"r", 1, 10, 0, 0},
          {"n", -1, 0, 0, 0},
          {"e", -1, 0, 0, 0},
          {"o", -1, 0, 0, 0},
          {"", -1, 0, 0, 0}},
         0,
         10},
    };
    // All cases share one test, so SCOPED_TRACE labels any failure with the case text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TGameScore score = Replay(c.events);
        ExpectPlayers(score, c.players);
        EXPECT_EQ(score.BlueScore, c.blue);
        EXPECT_EQ(score.RedScore, c.red);
    }
}

TEST(Scoring, CapturesGiveFiveToEveryPlayerOfTheCapturersTeam) {
    // b and c have no team, like the capturer b; d is red.
    TGameScore score = Replay({Ev(0, 10, "b"), Ev(0, 10, "c"), Ev(0, 12, "d"), Ev(1, 13, "b")});
    // Code 13 by teamless b counts as a blue capture: each teamless player, b and c, gains 5, so
    // BlueScore is 5 + 5 = 10 while red d gets nothing.
    ExpectPlayers(score, {{"b", -1, 5, 0, 0}, {"c", -1, 5, 0, 0}, {"d", 1, 0, 0, 0}});
    EXPECT_EQ(score.BlueScore, 10);
    EXPECT_EQ(score.BlueCaptures, 1);
    EXPECT_EQ(score.RedScore, 0);

    // Two red players, one capture of the blue flag, one of the red flag by blue.
    score = Replay({Ev(0, 12, "r1"), Ev(0, 12, "r2"), Ev(0, 11, "b1"), Ev(1, 14, "r2"),
                    Ev(2, 13, "b1"), Ev(3, 14, "r1"), Ev(4, 2, "b1", "r1"), Ev(5, 18, "r2")});
    // Trace: the two code 14 captures give r1 and r2 five each twice (red 20), r1 kills b1 (+1)
    // and r2's code 18 adds 1, so each red player has 11 and RedScore is 22; b1's code 13 capture
    // gives blue 5.
    ExpectPlayers(score, {{"r1", 1, 11, 0, 0}, {"r2", 1, 11, 0, 0}, {"b1", 0, 5, 0, 1}});
    EXPECT_EQ(score.RedScore, 22);
    EXPECT_EQ(score.RedCaptures, 2);
    EXPECT_EQ(score.BlueScore, 5);
    EXPECT_EQ(score.BlueCaptures, 1);
    // Type 4 labels show captures followed by the team score in parentheses.
    const auto labels = score.Labels(4);
    ASSERT_TRUE(labels);
    EXPECT_EQ(labels->Red, "2(22)");
    EXPECT_EQ(labels->Blue, "1(5)");
}

TEST(Scoring, ScoreLabelsByGameType) {
    // An empty replay leaves both scores at 0, so only the format per type is checked: types 0, 2
    // and 3 show the bare score, 4 shows captures(score), and any other type yields no labels.
    TGameScore none = Replay({});
    struct Case {
        int32_t type;
        bool set;
        const char* red;
        const char* blue;
    };
    const Case cases[] = {{0, true, "0", "0"},       {2, true, "0", "0"}, {3, true, "0", "0"},
                          {4, true, "0(0)", "0(0)"}, {5, false, "", ""},  {-1, false, "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const auto labels = none.Labels(c.type);
        ASSERT_EQ(bool(labels), c.set);
        if (labels) {
            EXPECT_EQ(labels->Red, c.red);
            EXPECT_EQ(labels->Blue, c.blue);
        }
    }
    // b kills r for blue's 1 and r's suicide takes red to -1, so a negative score prints with its
    // sign.
    TGameScore some = Replay({Ev(0, 11, "b"), Ev(0, 12, "r"), Ev(1, 1, "r", "b"), Ev(2, 9, "r")});
    EXPECT_EQ(some.Labels(3)->Blue, "1");
    EXPECT_EQ(some.Labels(3)->Red, "-1");
}

TEST(Scoring, EfficiencyInTheZeroPointZeroZeroForm) {
    struct Case {
        int64_t total, deaths;
        const char* text;
    };
    // Efficiency is (total - deaths) / total * 100 when total is positive, else 0.00: 10 and 4
    // give 60.00, 3 and 5 give -66.67, and 32 and 35 give -3/32 = -9.375, printed as -9.38 with
    // two decimals.
    const Case cases[] = {
        {10, 4, "60.00"}, {3, 5, "-66.67"}, {0, 3, "0.00"},        {-4, 1, "0.00"},
        {1, 0, "100.00"}, {8, 1, "87.50"},  {32, 3, "90.63"},      {32, 35, "-9.38"},
        {3, 1, "66.67"},  {7, 7, "0.00"},   {3, 700, "-23233.33"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vek::FormatEfficiency(c.total, c.deaths), c.text) << c.total << " " << c.deaths;
    }
}

TEST(Scoring, EventRowsShowNamesAndWholeSeconds) {
    struct Case {
        ScoreEvent event;
        QStringList row;
    };
    // The time column is milliseconds divided by 1000 and cut toward zero: 1999 gives 1, -1500
    // gives -1 and 999 gives 0. Codes without a name read "Code N".
    const Case cases[] = {
        {Ev(1999, 4, "a", "b"), {"Lighting Gun Kill", "1", "a", "b"}},
        {Ev(-1500, 13, "a"), {"Captured Reg Flag", "-1", "a", ""}},
        {Ev(0, 0, ""), {"NOTHING", "0", "", ""}},
        {Ev(999, 21, "x"), {"Returned Flag", "0", "x", ""}},
        {Ev(2147483647, 20, "x", "y"), {"Railgun Kill", "2147483", "x", "y"}},
        {Ev(5000, 22, "x"), {"Code 22", "5", "x", ""}},
        {Ev(5000, -7, "x"), {"Code -7", "5", "x", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(vek::EventRow(c.event), c.row);
    EXPECT_EQ(vek::EventTypeName(14), "Captured Blue Flag");
    EXPECT_EQ(vek::EventTypeName(17), "Assist for Returning Flag");
}

// Matching is case-sensitive and the highest index wins: the two "Ann" entries sit at 0 and 2, so
// 2 is found. After Reset the list is empty and a new player starts again at index 0 with zero
// frags.
TEST(Scoring, FindPlayerReturnsTheLastExactMatch) {
    TGameScore score;
    score.RegisterPlayer("Ann");
    score.RegisterPlayer("ann");
    score.RegisterPlayer("Ann");
    EXPECT_EQ(score.FindPlayer("Ann"), 2);
    EXPECT_EQ(score.FindPlayer("ann"), 1);
    EXPECT_EQ(score.FindPlayer("ANN"), -1);
    score.Reset();
    EXPECT_EQ(score.FindPlayer("Ann"), -1);
    EXPECT_EQ(score.RegisterPlayer("Bob"), 0);
    EXPECT_EQ(score.Players[0].Frags, 0);
}

TEST(Scoring, PlayersBeyondOneHundredTwentyNineStillRegister) {
    std::vector<ScoreEvent> events;
    // victim0 takes index 0, killer 1 and each later victim the next index, so victim299 lands at
    // 300 while the killer, found and reused, collects all 300 frags.
    for (int i = 0; i < 300; ++i)
        events.push_back(Ev(i * 10, 1, QString("victim%1").arg(i), "killer"));
    TGameScore score = Replay(events);
    EXPECT_EQ(score.PlayerCount, 301);
    EXPECT_EQ(score.FindPlayer("victim299"), 300);
    EXPECT_EQ(score.Players[size_t(score.FindPlayer("killer"))].Frags, 300);
    EXPECT_EQ(score.Chart.SeriesList.size(), 301u);
    // Sorting moves the chart series together with the players, so series i keeps belonging to
    // Players[i].
    score.SortPlayers();
    EXPECT_EQ(score.Players[0].Name, "killer");
    EXPECT_EQ(score.Chart.SeriesList[0].Title, "killer");
}

TEST(Scoring, SortIsTheExactDoubleLoopAndMovesTheSeries) {
    // Totals A 2, B 2, C 5: the loop's single exchange (2, 0) leaves B before A.
    TGameScore score = Replay({Ev(0, 18, "A"), Ev(0, 18, "A"), Ev(1, 17, "B"), Ev(1, 17, "B"),
                               Ev(2, 15, "C"), Ev(2, 15, "C"), Ev(2, 17, "C")});
    std::vector<std::pair<int, int>> exchanges;
    // The callback only observes the pairs exchanged; SortPlayers is also called without one
    // further down and sorts the same way.
    score.SortPlayers([&](int i, int j) { exchanges.emplace_back(i, j); });
    EXPECT_EQ(exchanges, (std::vector<std::pair<int, int>>{{2, 0}}));
    // Scoreboard columns: name, team label (empty without a team), frags, suicides, deaths, total
    // as frags minus suicides, and efficiency.
    const auto rows = score.ScoreBoardRows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], QStringList({"C", "", "5", "0", "0", "5", "100.00"}));
    EXPECT_EQ(rows[1][0], "B");
    EXPECT_EQ(rows[2][0], "A");
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(score.Chart.SeriesList[i].Title, rows[i][0]);

    // Mixed totals with teams, suicides and deaths.
    score = Replay({Ev(0, 11, "b"), Ev(0, 12, "r"), Ev(1, 1, "b", "r"), Ev(2, 1, "b", "r"),
                    Ev(3, 9, "b"), Ev(4, 1, "r", "n"), Ev(5, 9, "n")});
    // Trace: r kills b twice (2 frags, red 2) and dies once to n; n's kill and suicide total 0; b
    // has a suicide and two deaths for -1. Totals 2, 0 and -1 give the order r, n, b.
    score.SortPlayers();
    const auto mixed = score.ScoreBoardRows();
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed[0], QStringList({"r", "red", "2", "0", "1", "2", "50.00"}));
    EXPECT_EQ(mixed[1], QStringList({"n", "", "1", "1", "0", "0", "0.00"}));
    EXPECT_EQ(mixed[2], QStringList({"b", "blue", "0", "1", "2", "-1", "0.00"}));
    for (size_t i = 0; i < mixed.size(); ++i)
        EXPECT_EQ(score.Chart.SeriesList[i].Title, mixed[i][0]);
}

// Expected chart points: x is in whole seconds, y the player's running total.
QList<QPointF> Points(std::initializer_list<std::pair<double, double>> list) {
    QList<QPointF> points;
    for (const auto& [x, y] : list) points.append(QPointF(x, y));
    return points;
}

TEST(FragChart, StaircasePointsForEveryPlayerAtEveryEvent) {
    // Each event adds, to every series that already exists, a point at the old value and one at
    // the new value at the event's second, drawing a step; a series the event creates starts with
    // a single point. Finish closes each series with two points one second past the last event
    // second, here 91 + 1 = 92.
    const TGameScore score =
        Replay({Ev(2500, 1, "v", "k"), Ev(90000, 1, "late", "k"), Ev(91999, 9, "v")});
    ASSERT_EQ(score.Chart.SeriesList.size(), 3u);
    EXPECT_EQ(score.Chart.SeriesList[0].Title, "v");
    EXPECT_EQ(score.Chart.SeriesList[0].Points,
              Points({{2, 0}, {90, 0}, {90, 0}, {91, 0}, {91, -1}, {92, -1}, {92, -1}}));
    EXPECT_EQ(score.Chart.SeriesList[1].Title, "k");
    EXPECT_EQ(score.Chart.SeriesList[1].Points,
              Points({{2, 1}, {90, 1}, {90, 2}, {91, 2}, {91, 2}, {92, 2}, {92, 2}}));
    // First named at second 90: no point before it.
    EXPECT_EQ(score.Chart.SeriesList[2].Title, "late");
    EXPECT_EQ(score.Chart.SeriesList[2].Points,
              Points({{90, 0}, {91, 0}, {91, 0}, {92, 0}, {92, 0}}));
    // LatestEventTime stays in milliseconds, unlike the chart's whole seconds.
    EXPECT_EQ(score.Chart.LatestEventTime, 91999);
}

TEST(FragChart, LatestEventTimeNeverDecreasesAndStartsAtZero) {
    // Times below the latest are drawn at the latest: -5000 and -1 both fall at second 0, the
    // starting value, and Finish closes at second 1. a's suicide after its frag brings its total
    // back to 0.
    TGameScore score = Replay({Ev(-5000, 10, "a"), Ev(0, 1, "b", "a"), Ev(-1, 9, "a")});
    for (const auto& series : score.Chart.SeriesList) {
        ASSERT_FALSE(series.Points.isEmpty());
        for (int i = 0; i + 2 < series.Points.size(); ++i) EXPECT_EQ(series.Points[i].x(), 0) << i;
        EXPECT_EQ(series.Points.constLast().x(), 1);
    }
    EXPECT_EQ(score.Chart.SeriesList[0].Points,
              Points({{0, 0}, {0, 0}, {0, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 0}}));
    EXPECT_EQ(score.Chart.LatestEventTime, 0);

    // Going back from 7000 to 3000 keeps both events at second 7, so the closing points land at 8.
    score = Replay({Ev(7000, 10, "a"), Ev(3000, 17, "a")});
    EXPECT_EQ(score.Chart.SeriesList[0].Points, Points({{7, 0}, {7, 0}, {7, 1}, {8, 1}, {8, 1}}));

    // Reset empties the chart, and Finish on an empty chart adds nothing.
    score.Reset();
    EXPECT_TRUE(score.Chart.SeriesList.empty());
    EXPECT_EQ(score.Chart.LatestEventTime, 0);
    score.Finish();
    EXPECT_TRUE(score.Chart.SeriesList.empty());
}

TEST(FragChart, TimeAxisEndsAtTheLastSecondRoundedUpToAWholeTick) {
    struct Case {
        double first, last, min, max, tick;
    };
    // Ends widen to whole ticks: 290 becomes 300 with ticks of 50, the start -3 goes down to -5,
    // and equal ends 5 and 5 still get a one-second span.
    for (const Case& c : {Case{0, 290, 0, 300, 50},  // a game whose last event is at second 289
                          Case{0, 1, 0, 1, 1},       // no event after second 0
                          Case{0, 45, 0, 50, 10}, Case{0, 1201, 0, 1400, 200},
                          Case{-3, 17, -5, 20, 5},  // events before the clock's start
                          Case{5, 5, 5, 6, 1}}) {
        SCOPED_TRACE(testing::Message() << c.first << " to " << c.last);
        const vek::TimeAxisScale axis = vek::TimeAxis(c.first, c.last);
        EXPECT_EQ(axis.Min, c.min);
        EXPECT_EQ(axis.Max, c.max);
        EXPECT_EQ(axis.Tick, c.tick);
    }
}

}  // namespace
