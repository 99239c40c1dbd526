/*
 * Builds four sample logged games and writes them out as a new game database. Walk and Fights draw
 * routes and kills from one Mersenne Twister with a fixed seed, so SampleGames returns identical
 * data each run as long as the games are built in the same order. CreateSampleDatabase picks
 * Paradox tables or an SQLite file from the path, and it never writes over an existing database.
 */
#include "review/sample_database.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <random>

#include "review/game_dataset.h"
#include "review/paradox_store.h"
#include "review/sqlite_store.h"

namespace vek {
namespace {

// Event type codes used by the sample games; they match the codes that the scoring switch and the
// event name table read, for example 9 for a suicide and 13 and 14 for flag captures.
enum Code {
    kRocket = 2,
    kShotgun = 3,
    kLightning = 4,
    kMachineGun = 7,
    kGrenade = 8,
    kSuicide = 9,
    kEntered = 10,
    kBlueTeam = 11,
    kRedTeam = 12,
    kCapturedRed = 13,
    kCapturedBlue = 14,
    kFraggedCarrier = 15,
    kAssistFrag = 16,
    kDefendsBase = 18,
    kRailgun = 20,
    kReturned = 21,
};

// A route that loops around the map with some wandering: one sample every
// 500 ms for the length of the game.
std::vector<PathRecordData> Walk(std::mt19937& random, int seconds, int centreX, int centreY,
                                 int radius) {
    // Samples run from 0 to seconds * 1000 inclusive, so a 300 second game gives 601 points.
    std::vector<PathRecordData> path;
    std::uniform_int_distribution<int> jitter(-6, 6);
    double angle = 0;
    for (int t = 0; t <= seconds * 1000; t += 500) {
        // The angle grows by 0.006 to 0.018 at each sample, so it stays positive and the fmod
        // result for view stays within [0, 360).
        angle += 0.012 + 0.006 * std::sin(t / 9000.0);
        // The radius swings between 75% and 100% of radius; with radius 650 that is 487.5 to 650
        // before truncation.
        const double r = radius * (0.75 + 0.25 * std::sin(t / 17000.0));
        // x and y follow different multiples of the angle, so the loop is not a circle, and each
        // gets up to 6 units of jitter either way; z stays within plus or minus 40.
        path.push_back(PathRecordData{t, centreX + int(r * std::cos(angle)) + jitter(random),
                                      centreY + int(r * std::sin(angle * 1.3)) + jitter(random),
                                      int(40 * std::sin(angle * 2)),
                                      int(std::fmod(angle * 57.3, 360.0))});
    }
    return path;
}

// Kills among players, in time order, the logging player among them.
// With teamSize > 0, players[0, teamSize) are blue and the rest red, and
// most kills go across the teams.
std::vector<EventRecordData> Fights(std::mt19937& random, const QStringList& players, int seconds,
                                    int count, int teamSize = 0) {
    std::vector<EventRecordData> events;
    // Needs a non-empty players list and seconds of at least 6 so both ranges are valid; kill
    // times fall between 5 s and one second before the end.
    std::uniform_int_distribution<int> who(0, int(players.size()) - 1);
    std::uniform_int_distribution<int> when(5000, seconds * 1000 - 1000);
    const int weapons[] = {kRocket, kRailgun, kShotgun, kLightning, kMachineGun, kGrenade};
    std::uniform_int_distribution<int> weapon(0, 5);
    std::uniform_int_distribution<int> dice(0, 19);
    for (int i = 0; i < count; ++i) {
        const int victim = who(random);
        int killer = who(random);
        // A self-kill draw moves to the next player, wrapping to 0 after the last.
        if (killer == victim) killer = (killer + 1) % int(players.size());
        // In a team game a same-team pair survives only when dice shows 0 (1 in 20); otherwise the
        // killer is redrawn from the other team. Example: six players, teamSize 3, victim 1 gives
        // others 3 and offset 3, so killer becomes 3, 4 or 5.
        if (teamSize > 0 && (victim < teamSize) == (killer < teamSize) && dice(random) != 0) {
            const int others = victim < teamSize ? int(players.size()) - teamSize : teamSize;
            const int offset = victim < teamSize ? teamSize : 0;
            killer = offset + int(random() % unsigned(others));
        }
        const int time = when(random);
        // A separate roll turns 1 kill in 20 into a suicide with an empty second player and no
        // weapon draw.
        if (dice(random) == 0) {
            events.push_back({time, kSuicide, players[victim], QString()});
            continue;
        }
        events.push_back({time, weapons[weapon(random)], players[victim], players[killer]});
    }
    std::sort(events.begin(), events.end(), [](const EventRecordData& a, const EventRecordData& b) {
        return a.EventTime < b.EventTime;
    });
    return events;
}

}  // namespace

std::vector<LoggedGame> SampleGames() {
    // Each Walk and Fights call consumes draws from this one engine, so reordering or adding a
    // game changes every game built after it.
    std::mt19937 random(20000115);
    std::vector<LoggedGame> games;

    {
        LoggedGame game;
        // The last field is the game type; type 4, used for the flag game below, is the one the
        // scoreboard labels show with capture counts.
        game.Game = {QStringLiteral("q3dm17"), QStringLiteral("Vek"), QDate(2000, 1, 15),
                     QTime(21, 5, 9), 0};
        const QStringList players{"Vek", "Sarge", "Bones", "Xaero", "Klesk"};
        for (int i = 0; i < players.size(); ++i)
            game.Events.push_back({i * 400, kEntered, players[i], QString()});
        auto fights = Fights(random, players, 300, 60);
        game.Events.insert(game.Events.end(), fights.begin(), fights.end());
        game.Path = Walk(random, 300, 200, 300, 650);
        games.push_back(std::move(game));
    }
    {
        LoggedGame game;
        game.Game = {QStringLiteral("q3tourney2"), QStringLiteral("Vek"), QDate(2000, 1, 16),
                     QTime(19, 30, 0), 1};
        const QStringList players{"Vek", "Hunter"};
        for (const QString& p : players) game.Events.push_back({0, kEntered, p, QString()});
        auto fights = Fights(random, players, 600, 30);
        game.Events.insert(game.Events.end(), fights.begin(), fights.end());
        game.Path = Walk(random, 600, -400, 800, 500);
        games.push_back(std::move(game));
    }
    {
        LoggedGame game;
        game.Game = {QStringLiteral("q3dm6"), QStringLiteral("Vek"), QDate(2000, 1, 20),
                     QTime(22, 15, 42), 3};
        const QStringList blue{"Vek", "Doom", "Anarki"};
        const QStringList red{"Visor", "Orbb", "Major"};
        for (const QString& p : blue) game.Events.push_back({0, kBlueTeam, p, QString()});
        for (const QString& p : red) game.Events.push_back({0, kRedTeam, p, QString()});
        // blue + red puts the blue players first, which teamSize 3 in Fights relies on.
        auto fights = Fights(random, blue + red, 480, 70, 3);
        game.Events.insert(game.Events.end(), fights.begin(), fights.end());
        game.Path = Walk(random, 480, 600, -200, 600);
        games.push_back(std::move(game));
    }
    {
        LoggedGame game;
        game.Game = {QStringLiteral("q3ctf1"), QStringLiteral("Vek"), QDate(2000, 2, 1),
                     QTime(20, 0, 5), 4};
        const QStringList blue{"Vek", "Slash", "Grunt"};
        const QStringList red{"Lucy", "Tank Jr", "Wrack"};
        for (const QString& p : blue) game.Events.push_back({0, kBlueTeam, p, QString()});
        for (const QString& p : red) game.Events.push_back({0, kRedTeam, p, QString()});
        auto fights = Fights(random, blue + red, 900, 80, 3);
        game.Events.insert(game.Events.end(), fights.begin(), fights.end());
        const std::vector<EventRecordData> flags = {
            {120500, kFraggedCarrier, "Vek", QString()},
            {121000, kReturned, "Slash", QString()},
            {240250, kCapturedBlue, "Lucy", QString()},
            {300750, kDefendsBase, "Grunt", QString()},
            {410000, kAssistFrag, "Slash", QString()},
            {415500, kCapturedRed, "Vek", QString()},
            {600000, kCapturedRed, "Slash", QString()},
            {720300, kCapturedBlue, "Wrack", QString()},
            {845000, kCapturedRed, "Vek", QString()},
        };
        game.Events.insert(game.Events.end(), flags.begin(), flags.end());
        // A stable sort keeps equal times in insertion order, so the team assignments at time 0
        // stay in front.
        std::stable_sort(game.Events.begin(), game.Events.end(),
                         [](const EventRecordData& a, const EventRecordData& b) {
                             return a.EventTime < b.EventTime;
                         });
        game.Path = Walk(random, 900, 0, 0, 700);
        games.push_back(std::move(game));
    }
    return games;
}

void CreateSampleDatabase(const QString& path) {
    const QFileInfo info(path);
    // A trailing separator selects Paradox even when the folder does not exist yet: 'logs/' does,
    // while 'logs.db' does only if a folder of that name exists.
    const bool paradox =
        path.endsWith(QLatin1Char('/')) || path.endsWith(QDir::separator()) || info.isDir();
    if (paradox) {
        // Only an existing games table file stops the write; other files in the folder do not.
        if (QFileInfo::exists(FindTableFile(path, QStringLiteral("games.db")))) {
            throw DataSetError(
                QStringLiteral("'%1' already holds a game database; nothing was written")
                    .arg(path));
        }
        WriteParadoxGameLog(path, SampleGames());
        return;
    }
    if (info.exists()) {
        throw DataSetError(QStringLiteral("'%1' already exists; nothing was written").arg(path));
    }
    // Schema first, then each game in its own connection and transaction, so a failure part way
    // through leaves the earlier games written.
    CreateSqliteGameLog(path);
    for (const LoggedGame& game : SampleGames())
        AppendSqliteGame(path, game.Game, game.Events, game.Path);
}

}  // namespace vek
