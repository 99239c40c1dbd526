// The match a demo shows (map, game type, time, limits, scores, players):
// names without and with their colours, the real recordings' known matches,
// and hand-made streams for what no recording shows (scoreboards, kills of
// every kind, warmup, teams, bots, a restart, players coming and going, a
// new map, Quake II layouts and teams).
#include <gtest/gtest.h>

#include <algorithm>

#include "demo/demo_tracker.h"
#include "demo/quake2_match.h"
#include "demo/quake3_match.h"
#include "demo/quake3_tracker.h"
#include "demo_files.h"
#include "q2_test_support.h"

namespace vek::demo {
namespace {

// ------------------------------------------------------------------ names

TEST(MatchNames, PlainNamesHoldNoColourCode) {
    struct Case {
        QString name;
        QString plain;
    };
    const Case cases[] = {
        {"Jenna", "Jenna"},
        {"^1Jenna", "Jenna"},
        {"^1Je^7n^3na^7", "Jenna"},
        {"^^1Jenna", "1Jenna"},     // "^^" is a code; the 1 is text
        {"Jenna^", "Jenna^"},       // a last "^" codes nothing: the game draws it
        {"^", "^"},                 //
        {"^1", ""},                 //
        {"J^xe^!nna", "Jenna"},     // any character after "^" is a code
        {"Jen\x01na\x7f", "Jenna"}  // control characters are not drawn
    };
    // Every case runs even after one fails, and SCOPED_TRACE tags each failure with the raw name
    // it came from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(PlainName(c.name), c.plain);
    }
}

TEST(MatchNames, GameTypesByNumber) {
    struct Case {
        int number;
        const char* name;
        bool teams;
    };
    const Case cases[] = {
        {0, "Free For All", false},
        {1, "Tournament", false},
        {2, "Single Player", false},
        {3, "Team Deathmatch", true},
        {4, "Capture the Flag", true},
        {5, "One Flag CTF", true},
        {6, "Overload", true},
        {7, "Harvester", true},
        {8, "Elimination", true},
        {9, "CTF Elimination", true},
        {10, "Last Man Standing", false},
        {11, "Double Domination", true},
        {12, "Domination", true},
        {13, "Possession", false},
        {14, "", true},
        {-1, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(quake3::GameTypeName(c.number), QString::fromLatin1(c.name));
        // Only numbers 0 to 13 have their team flag checked, so the true given for 14 and -1 is
        // never asserted; those two are checked only for their empty name.
        if (c.number >= 0 && c.number <= 13) {
            EXPECT_EQ(quake3::IsTeamGameType(c.number), c.teams);
        }
    }
}

// ------------------------------------------------------------------ recordings

QStringList PlainNames(const MatchState& match) {
    // Sorting makes the comparison ignore the order the tracker lists players in, and duplicates
    // are kept: team_chat has two Grunts.
    QStringList names;
    for (const MatchPlayer& player : match.Players) names << player.Plain;
    names.sort();
    return names;
}

// Matches the name and the team together, which separates two players of one name on opposite
// teams. The team defaults to Free, so a player on a team must be looked up by that team. Returns
// null when no player matches.
const MatchPlayer* FindPlayer(const MatchState& match, const QString& plain,
                              MatchTeam team = MatchTeam::Free) {
    for (const MatchPlayer& player : match.Players) {
        if (player.Plain == plain && player.Team == team) return &player;
    }
    return nullptr;
}

// Returns the first player marked Recording, or null when none is.
const MatchPlayer* Recording(const MatchState& match) {
    for (const MatchPlayer& player : match.Players) {
        if (player.Recording) return &player;
    }
    return nullptr;
}

QByteArray ReadRecording(const char* name) {
    // demo088-test1.dm_71 comes through its own loader; every other name is read as a fixture
    // file.
    return QByteArray(name) == "demo088-test1.dm_71" ? testing::ReadDemo088()
                                                     : testing::ReadFixture(name);
}

TEST(MatchOfRecordings, MapGameTypeAndPlayersAsTheGameShowsThem) {
    // The game letter is the one ForGame takes ('3' or '2'). players holds plain names sorted the
    // way PlainNames returns them, so the two Grunts appear twice.
    struct Case {
        const char* file;
        char game;
        const char* map;
        const char* title;
        const char* gameType;
        bool teams;
        QStringList players;  // plain, sorted
        const char* recording;
        int bots;
        int timeLimitSeconds;
        int captureLimit;
    };
    const Case cases[] = {
        {"demo088-test1.dm_71", '3', "oa_shouse", "The Strange House", "Free For All", false,
         QStringList{"Assassin", "Ayumi", "Beret", "Gargoyle", "Grism", "Jenna", "Kyonshi", "Liz",
                     "Major", "Merman", "Penguin", "Sergei", "Skelebot", "Test Player", "Tony"},
         "Test Player", 14, 0, 0},
        {"team_chat.dm_68", '3', "Q3DM7", "Temple of Retribution", "Team Deathmatch", true,
         QStringList{"Grunt", "Grunt", "Sarge", "sausage"}, "sausage", 3, 1200, 0},
        {"test.dm2", '2', "q2dm1", "The Edge", "Deathmatch", false, QStringList{"claire"}, "claire",
         0, 0, 0},
        {"testduel.dm2", '2', "q2rdm2", "The Chastity Belt Duel  -  by JaLisK0", "Deathmatch",
         false, QStringList{"DirkNight", "Ro11", "ckdkek", "claire", "fonsinho", "shloo"}, "claire",
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray demo = ReadRecording(c.file);
        ASSERT_FALSE(demo.isEmpty());
        const auto tracker = DemoTracker::ForGame(c.game);
        // A tracker builds a match only after it has read something, so Match starts out null.
        EXPECT_EQ(tracker->Match(), nullptr);  // nothing read yet
        tracker->Feed(demo);
        ASSERT_TRUE(tracker->Readable()) << tracker->Problem().toStdString();
        const MatchState* match = tracker->Match();
        ASSERT_NE(match, nullptr);
        EXPECT_EQ(match->Map, c.map);
        EXPECT_EQ(match->Title, c.title);
        EXPECT_EQ(match->GameType, c.gameType);
        EXPECT_EQ(match->TeamGame, c.teams);
        EXPECT_EQ(PlainNames(*match), c.players);
        // PlayingCount equals the whole list in every case, so none of these recordings counts a
        // listed player as not playing.
        EXPECT_EQ(match->PlayingCount(), c.players.size());
        ASSERT_NE(Recording(*match), nullptr);
        EXPECT_EQ(Recording(*match)->Plain, c.recording);
        EXPECT_TRUE(Recording(*match)->Score.has_value());
        EXPECT_FALSE(Recording(*match)->Bot);
        // The bot count covers every listed player; the recording player is checked apart as never
        // a bot.
        EXPECT_EQ(std::count_if(match->Players.begin(), match->Players.end(),
                                [](const MatchPlayer& p) { return p.Bot; }),
                  c.bots);
        for (const MatchPlayer& player : match->Players) {
            EXPECT_FALSE(player.Plain.contains('^')) << player.Name.toStdString();
        }
        EXPECT_EQ(match->TimeLimitSeconds, c.timeLimitSeconds);
        EXPECT_EQ(match->CaptureLimit, c.captureLimit);
        EXPECT_FALSE(match->Warmup);
        // The time is that of the newest snapshot or frame.
        ASSERT_TRUE(match->TimeSeconds.has_value());
        ASSERT_TRUE(tracker->LatestTime().has_value());
        // LatestTime is divided by 1000 before the comparison, so it is in milliseconds while
        // TimeSeconds is whole seconds; the match time may trail the stream's time but never pass
        // it.
        EXPECT_LE(*match->TimeSeconds, *tracker->LatestTime() / 1000);
        EXPECT_GT(*match->TimeSeconds, 0);

        // Fed in pieces the match comes out the same, and its time grows
        // with the stream.
        const auto pieces = DemoTracker::ForGame(c.game);
        int lastTime = 0;
        // Pieces of 7000 bytes cut records at arbitrary points, so the tracker has to join a
        // record split across feeds. The last piece is shorter: a 15000-byte file is fed as 7000,
        // 7000 and 1000.
        for (qsizetype at = 0; at < demo.size(); at += 7000) {
            pieces->Feed(
                QByteArrayView(demo).sliced(at, std::min<qsizetype>(7000, demo.size() - at)));
            // Early in the stream Match can be null or have no time yet, so only times that exist
            // are compared. lastTime starts at 0, and the first time must reach it.
            if (const MatchState* now = pieces->Match(); now && now->TimeSeconds) {
                EXPECT_GE(*now->TimeSeconds, lastTime);
                lastTime = *now->TimeSeconds;
            }
        }
        ASSERT_NE(pieces->Match(), nullptr);
        // MatchState is compared whole, so feeding in pieces must end in exactly the state that a
        // single feed gives.
        EXPECT_EQ(*pieces->Match(), *match);
    }
}

// The scores the stream's kills give agree with the scores the game itself
// puts in its configstrings.
TEST(MatchOfRecordings, CountedScoresAgreeWithTheGamesOwn) {
    // demo088: the recording player leads (its own score is the game's
    // first place) and the second place is the bot with the most kills.
    {
        const auto tracker = DemoTracker::ForGame('3');
        tracker->Feed(testing::ReadDemo088());
        const MatchState* match = tracker->Match();
        ASSERT_NE(match, nullptr);
        // Scores holds the game's first and second places. Matching them against Players[0] and
        // Players[1] in order also checks that the leader is listed first.
        ASSERT_EQ(match->Scores.size(), 2u);
        EXPECT_EQ(match->Scores[0].Place, 1);
        EXPECT_EQ(match->Players[0].Plain, "Test Player");
        EXPECT_EQ(match->Players[0].Score, match->Scores[0].Score);
        EXPECT_EQ(match->Players[1].Score, match->Scores[1].Score);
    }
    // team_chat: each team's score is the sum of its players'.
    {
        const auto tracker = DemoTracker::ForGame('3');
        tracker->Feed(testing::ReadFixture("team_chat.dm_68"));
        const MatchState* match = tracker->Match();
        ASSERT_NE(match, nullptr);
        ASSERT_EQ(match->Scores.size(), 2u);
        for (const MatchScore& team : match->Scores) {
            SCOPED_TRACE(MatchTeamName(team.Team).toStdString());
            int sum = 0;
            for (const MatchPlayer& player : match->Players) {
                // value_or(0) lets a player with no score add nothing to the sum.
                if (player.Team == team.Team) sum += player.Score.value_or(0);
            }
            EXPECT_EQ(sum, team.Score);
        }
        // The two Grunts are told apart only because FindPlayer also matches the team.
        EXPECT_EQ(FindPlayer(*match, "sausage", MatchTeam::Blue)->Bot, false);
        EXPECT_EQ(FindPlayer(*match, "Sarge", MatchTeam::Red)->Bot, true);
        EXPECT_NE(FindPlayer(*match, "Grunt", MatchTeam::Red), nullptr);
        EXPECT_NE(FindPlayer(*match, "Grunt", MatchTeam::Blue), nullptr);
    }
}

TEST(MatchOfRecordings, UnreadableStreamHasNoMatch) {
    const auto tracker = DemoTracker::ForGame('3');
    tracker->Feed(testing::ReadFixture("team_chat.dm_68").left(20000));
    // The first 20000 bytes already give a match. So the null after the bad record shows that a
    // match once built is dropped, not merely that none was built.
    ASSERT_NE(tracker->Match(), nullptr);
    tracker->Feed(QByteArray(64, '\x7f'));  // a record no game writes
    EXPECT_FALSE(tracker->Readable());
    EXPECT_EQ(tracker->Match(), nullptr);
    // 'x' names no game. ForGame still returns a tracker that can be fed, but that tracker never
    // yields a match.
    const auto other = DemoTracker::ForGame('x');
    other->Feed(testing::ReadFixture("team_chat.dm_68"));
    EXPECT_EQ(other->Match(), nullptr);
    // A Quake III file read as Quake II.
    const auto wrongGame = DemoTracker::ForGame('2');
    wrongGame->Feed(testing::ReadFixture("team_chat.dm_68"));
    EXPECT_EQ(wrongGame->Match(), nullptr);
}

// ------------------------------------------------------------------ Quake III by hand

// A Quake III stream written message by message, read by a tracker as it
// comes.
class Quake3Stream {
public:
    // The kill cases use this as the attacker number for a death caused by the world rather than
    // by a client.
    static constexpr int kWorld = 1022;

    // The gamestate carries the current command count without advancing it, so the next Command is
    // numbered one past it. clientNum picks the client whose view is recorded. Calling this again
    // models a new map.
    void GameState(const QList<QByteArray>& strings, int clientNum = 0) {
        Send(testing::MessageBuilder().GameState(commands_, strings, {}, clientNum).Finish());
    }
    void Command(const QByteArray& text) {
        // Commands are numbered 1, 2, 3 and so on from a fresh stream, rising without gaps across
        // gamestates.
        Send(testing::MessageBuilder().Command(++commands_, text).Finish());
    }
    // A snapshot 50 ms after the last, showing client view with its score
    // and these obituaries (target, attacker).
    void Snapshot(int view, int score, const std::vector<std::pair<int, int>>& obituaries = {}) {
        // The field indices are statics, so they are looked up by name once and then shared by
        // every stream and every call.
        static const int kType = quake3::EntityFieldIndex("eType");
        static const int kTarget = quake3::EntityFieldIndex("otherEntityNum");
        static const int kAttacker = quake3::EntityFieldIndex("otherEntityNum2");
        quake3::Snapshot snapshot;
        // Time advances before it is used. The first snapshot after SetTime(84000) is at 84050 ms,
        // and a fresh stream's first snapshot is at 20050 ms.
        time_ += 50;
        snapshot.ServerTime = time_;
        snapshot.Player.Fields[static_cast<size_t>(quake3::PlayerFieldIndex("clientNum"))] = view;
        // The tests expect this score to override counted kills for the viewed client.
        snapshot.Player.Persistant[0] = score;
        // Obituary entities are numbered from 100 in every snapshot. The same list sent in
        // consecutive snapshots therefore repeats the same entity numbers, which is how an event
        // that lingers across snapshots is presented.
        int number = 100;
        for (const auto& [target, attacker] : obituaries) {
            quake3::EntityState entity;
            entity.Number = number++;
            // Gives the entity the event type the tracker treats as an obituary; target and
            // attacker go in the two other-entity fields.
            entity.Fields[static_cast<size_t>(kType)] = 13 + 60;
            entity.Fields[static_cast<size_t>(kTarget)] = target;
            entity.Fields[static_cast<size_t>(kAttacker)] = attacker;
            snapshot.Entities.push_back(entity);
        }
        Send(testing::MessageBuilder().Snapshot(snapshot).Finish());
    }
    // Sets the time that the next snapshot then advances by 50 ms.
    void SetTime(int32_t serverTime) { time_ = serverTime; }

    const MatchState& Match() const {
        static const MatchState kNone;
        const MatchState* match = tracker_->Match();
        // When there is no match, the tracker's problem goes into the failure message. A static
        // empty state is returned, so later field checks fail instead of dereferencing null.
        EXPECT_NE(match, nullptr) << tracker_->Problem().toStdString();
        return match ? *match : kNone;
    }
    // The score of the player of that plain name, -1000 when none shows.
    int Score(const QString& plain) const {
        for (const MatchPlayer& player : Match().Players) {
            // The value -1000 lies well away from every score these tests expect, including
            // negative ones such as -3. So an absent player or an absent score cannot pass for a
            // real one.
            if (player.Plain == plain) return player.Score.value_or(-1000);
        }
        return -1000;
    }
    DemoTracker& Tracker() { return *tracker_; }

private:
    void Send(const QByteArray& message) {
        // Each message goes in its own demo record, with sequence numbers starting at 11.
        tracker_->Feed(quake3::DemoRecord(++sequence_, message));
    }

    std::unique_ptr<DemoTracker> tracker_ = DemoTracker::ForGame('3');
    int32_t sequence_ = 10;
    int32_t commands_ = 0;
    // Starts after the 10000 ms level start that Strings sets, so match times come out positive.
    int32_t time_ = 20000;
};

QList<QByteArray> Strings(int gameType, const QByteArray& map = "q3dm17",
                          const QByteArray& extraInfo = QByteArray()) {
    // Builds the server info for protocol 68 with the map and game type, plus four clients: 0
    // Jenna red, 1 Grism red, 2 Liz blue and 4 Watcher spectating. Slot 3 stays empty. extraInfo
    // appends further keys such as the limits.
    QList<QByteArray> strings =
        testing::ServerInfoStrings("\\protocol\\68\\mapname\\" + map + "\\g_gametype\\" +
                                   QByteArray::number(gameType) + extraInfo);
    strings[quake3::kCsMessage] = "The Longest Yard";
    strings[quake3::kCsLevelStartTime] = "10000";
    strings[quake3::kCsPlayers + 0] = "n\\^1Jen^7na\\t\\1\\model\\sarge";
    // The expectations treat a client with a skill key as a bot: Grism and Liz are bots, Jenna is
    // not.
    strings[quake3::kCsPlayers + 1] = "n\\^2Grism\\t\\1\\model\\grunt\\skill\\3";
    // A skill value with a leading space and decimals still marks a bot.
    strings[quake3::kCsPlayers + 2] = "n\\Liz\\t\\2\\skill\\ 2.00";
    strings[quake3::kCsPlayers + 4] = "n\\^5Watcher\\t\\3";
    return strings;
}

TEST(MatchOfQuake3, ConfigstringsGiveMapTypeLimitsTimeAndPlayers) {
    Quake3Stream stream;
    // The time limit is given in minutes, so 10 becomes 600 s. The capture limit of 8 is dropped
    // for this game type.
    stream.GameState(Strings(3, "q3dm17", "\\timelimit\\10\\fraglimit\\20\\capturelimit\\8"), 0);
    const MatchState& before = stream.Match();
    EXPECT_EQ(before.Map, "q3dm17");
    EXPECT_EQ(before.Title, "The Longest Yard");
    EXPECT_EQ(before.GameType, "Team Deathmatch");
    EXPECT_EQ(before.GameTypeNumber, 3);
    EXPECT_TRUE(before.TeamGame);
    EXPECT_EQ(before.TimeSeconds, std::nullopt);  // no snapshot yet
    EXPECT_EQ(before.TimeLimitSeconds, 600);
    EXPECT_EQ(before.FragLimit, 20);
    EXPECT_EQ(before.CaptureLimit, 0);  // a team deathmatch ends at the frag limit

    stream.SetTime(84000);
    stream.Snapshot(0, 2);
    const MatchState& match = stream.Match();
    EXPECT_EQ(match.TimeSeconds, 74);  // 84.05 s less the level's start at 10 s
    // Four entries: the empty slot 3 yields no player, and the spectator Watcher is listed but
    // left out of PlayingCount.
    ASSERT_EQ(match.Players.size(), 4u);
    // Playing before spectating, then by score.
    EXPECT_EQ(match.Players[0].Name, "^1Jen^7na");
    EXPECT_EQ(match.Players[0].Plain, "Jenna");
    EXPECT_EQ(match.Players[0].Team, MatchTeam::Red);
    EXPECT_FALSE(match.Players[0].Bot);
    EXPECT_TRUE(match.Players[0].Recording);
    EXPECT_EQ(match.Players[0].Score, 2);
    EXPECT_EQ(match.Players[1].Plain, "Grism");
    EXPECT_TRUE(match.Players[1].Bot);
    EXPECT_EQ(match.Players[2].Plain, "Liz");
    EXPECT_EQ(match.Players[2].Team, MatchTeam::Blue);
    EXPECT_TRUE(match.Players[2].Bot);
    EXPECT_EQ(match.Players[3].Plain, "Watcher");
    EXPECT_EQ(match.Players[3].Team, MatchTeam::Spectator);
    EXPECT_EQ(match.Players[3].Score, std::nullopt);
    EXPECT_EQ(match.PlayingCount(), 3);

    // The team scores; the warmup and the intermission.
    stream.Command("cs 6 \"5\"");
    stream.Command("cs 7 \"3\"");
    EXPECT_EQ(stream.Match().Scores,
              (std::vector<MatchScore>{{MatchTeam::Red, 0, 5}, {MatchTeam::Blue, 0, 3}}));
    EXPECT_FALSE(stream.Match().Warmup);
    // A cs 5 of -1 starts the warmup and an empty cs 5 ends it; a cs 22 of 1 sets the
    // intermission.
    stream.Command("cs 5 \"-1\"");
    EXPECT_TRUE(stream.Match().Warmup);
    stream.Command("cs 5 \"\"");
    EXPECT_FALSE(stream.Match().Warmup);
    stream.Command("cs 22 \"1\"");
    EXPECT_TRUE(stream.Match().Intermission);
}

TEST(MatchOfQuake3, LimitsThatEndTheGameType) {
    struct Case {
        int gameType;
        int fragLimit;
        int captureLimit;
    };
    // Types 0, 1, 3, 10 and 13 keep only the frag limit. Types 4, 5, 9 and the unnamed 99 keep
    // only the capture limit, and 99 gets a generic name built from its number.
    const Case cases[] = {
        {0, 20, 0},  {1, 20, 0},  {3, 20, 0},  // frags
        {4, 0, 8},   {5, 0, 8},   {9, 0, 8},   // captures
        {10, 20, 0}, {13, 20, 0},              // OpenArena's games without teams
        {99, 0, 8},                            // a type no game names
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gameType);
        Quake3Stream stream;
        stream.GameState(
            Strings(c.gameType, "q3dm17", "\\timelimit\\10\\fraglimit\\20\\capturelimit\\8"));
        EXPECT_EQ(stream.Match().TimeLimitSeconds, 600);
        EXPECT_EQ(stream.Match().FragLimit, c.fragLimit);
        EXPECT_EQ(stream.Match().CaptureLimit, c.captureLimit);
        EXPECT_EQ(stream.Match().GameType, c.gameType == 99 ? QStringLiteral("Game type 99")
                                                            : quake3::GameTypeName(c.gameType));
    }
    // A time limit past what seconds can hold is held at the most.
    Quake3Stream stream;
    stream.GameState(Strings(0, "q3dm17", "\\timelimit\\99999999999"));
    // 99999999999 minutes is more seconds than an int holds. The limit becomes INT32_MAX rounded
    // down to whole minutes: 35791394 × 60 = 2147483640.
    EXPECT_EQ(stream.Match().TimeLimitSeconds, INT32_MAX / 60 * 60);
}

TEST(MatchOfQuake3, LeadingScoresOutsideTeamGames) {
    struct Case {
        const char* first;
        const char* second;
        std::vector<MatchScore> scores;
    };
    // These configstrings give the first and second places outside team games. A second score of
    // -9999 leaves only the first place, and empty strings give no scores at all.
    const Case cases[] = {
        {"17", "4", {{MatchTeam::Free, 1, 17}, {MatchTeam::Free, 2, 4}}},
        {"17", "-9999", {{MatchTeam::Free, 1, 17}}},  // one player only
        {"", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        QList<QByteArray> strings = Strings(0);
        strings[quake3::kCsScores1] = c.first;
        strings[quake3::kCsScores2] = c.second;
        Quake3Stream stream;
        stream.GameState(strings);
        EXPECT_FALSE(stream.Match().TeamGame);
        EXPECT_EQ(stream.Match().Scores, c.scores);
    }
}

TEST(MatchOfQuake3, KillsTheStreamShowsCountAsTheGameScoresThem) {
    // Clients 0 (recording) and 1 on red, 2 on blue.
    struct Case {
        const char* what;
        int gameType;
        int target;
        int attacker;
        int grism;  // client 1's score after
        int liz;    // client 2's
    };
    // A kill gives the attacker a point: Grism kills Liz and reaches 1. A suicide or a world kill
    // costs the target one, leaving Liz or Grism at -1. In team deathmatch, killing a team mate
    // costs the attacker one. Outside team games the same pair scores as a normal kill, and
    // Jenna's own score is untouched because it comes from the snapshot.
    const Case cases[] = {
        {"kill", 0, 2, 1, 1, 0},
        {"suicide", 0, 2, 2, 0, -1},
        {"killed by the world", 0, 1, Quake3Stream::kWorld, -1, 0},
        {"team mate killed", 3, 0, 1, -1, 0},
        {"enemy killed", 3, 1, 2, 0, 1},
        {"same team outside a team game", 0, 0, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Quake3Stream stream;
        stream.GameState(Strings(c.gameType));
        stream.Snapshot(0, 0);
        // An event stays in the snapshots for a moment: it counts once.
        stream.Snapshot(0, 0, {{c.target, c.attacker}});
        stream.Snapshot(0, 0, {{c.target, c.attacker}});
        stream.Snapshot(0, 0, {{c.target, c.attacker}});
        EXPECT_EQ(stream.Score("Grism"), c.grism);
        EXPECT_EQ(stream.Score("Liz"), c.liz);
        // Gone for a snapshot, the same entity is a new kill.
        stream.Snapshot(0, 0);
        stream.Snapshot(0, 0, {{c.target, c.attacker}});
        // Twice the change from a single kill; a suicide, for example, leaves Liz at -2.
        EXPECT_EQ(stream.Score("Grism"), 2 * c.grism);
        EXPECT_EQ(stream.Score("Liz"), 2 * c.liz);
    }
}

TEST(MatchOfQuake3, TheRecordingPlayersOwnScoreWins) {
    Quake3Stream stream;
    stream.GameState(Strings(0));
    stream.Snapshot(0, 7, {{1, 0}});  // a kill by the recording player
    // 7 comes from the snapshot's own score, not from the one counted kill.
    EXPECT_EQ(stream.Score("Jenna"), 7);
    stream.Snapshot(0, 8, {{2, 0}, {1, 2}});
    EXPECT_EQ(stream.Score("Jenna"), 8);
    // Liz is not the viewed client, so her 1 comes from counting her kill of Grism.
    EXPECT_EQ(stream.Score("Liz"), 1);
    // Following another player: the view and its score are that player's.
    stream.Snapshot(2, 4);
    EXPECT_EQ(stream.Score("Liz"), 4);
    // Once the view moves to Liz, Jenna keeps the last score her own view showed.
    EXPECT_EQ(stream.Score("Jenna"), 8);
    // Recording follows the viewed client, not the gamestate's clientNum.
    EXPECT_TRUE(FindPlayer(stream.Match(), "Liz", MatchTeam::Blue)->Recording);
    EXPECT_FALSE(FindPlayer(stream.Match(), "Jenna", MatchTeam::Red)->Recording);
}

TEST(MatchOfQuake3, WarmupKillsDoNotCountAndARestartStartsFromNothing) {
    QList<QByteArray> strings = Strings(0);
    // A non-empty warmup configstring puts the match in warmup, and obituaries during warmup
    // change no score.
    strings[quake3::kCsWarmup] = "30000";
    Quake3Stream stream;
    stream.GameState(strings);
    stream.Snapshot(0, 0, {{2, 1}});
    EXPECT_TRUE(stream.Match().Warmup);
    EXPECT_EQ(stream.Score("Grism"), 0);
    // The warmup ends: the level restarts and the kills count.
    stream.Command("cs 5 \"\"");
    // Warmup ends as shown here: cs 5 is cleared, the map restarts, and cs 21 gets a new value.
    // After that the same kill gives Grism 1.
    stream.Command("map_restart 0");
    stream.Command("cs 21 \"40000\"");
    stream.Snapshot(0, 0, {{2, 1}});
    EXPECT_EQ(stream.Score("Grism"), 1);
    stream.Snapshot(0, 3, {{1, 2}});
    EXPECT_EQ(stream.Score("Liz"), 1);
    // A restart in the match: every score is 0 again.
    stream.Command("map_restart 0");
    EXPECT_EQ(stream.Score("Grism"), 0);
    EXPECT_EQ(stream.Score("Liz"), 0);
    stream.Snapshot(0, 0);
    EXPECT_EQ(stream.Score("Jenna"), 0);
}

TEST(MatchOfQuake3, ScoreboardsSetEveryListedScore) {
    struct Case {
        const char* what;
        QByteArray command;
        int grism;
        int liz;
    };
    // Each case first counts one kill for Grism. A rejected scoreboard leaves Grism at 1 and Liz
    // at 0; an accepted one sets each listed client's score. In the baseq3 line, the entries "1 12
    // …" and "2 -3 …" give Grism 12 and Liz -3. When only Liz is listed she gets 6 and Grism keeps
    // his 1. A truncated entry, a count of 99 or client 64 rejects the whole board.
    const Case cases[] = {
        // baseq3: COUNT RED BLUE, then 14 figures a player.
        {"baseq3", "scores 2 9 4 1 12 50 3 0 0 90 0 0 0 0 0 0 0 2 -3 80 3 0 0 40 0 0 0 0 0 0 0", 12,
         -3},
        // OpenArena: the round's start after BLUE, then 15 figures a player.
        {"OpenArena",
         "scores 2 9 4 0 1 12 50 3 0 0 90 0 0 0 0 0 0 0 0 2 -3 80 3 0 0 40 0 0 0 0 0 0 0 1", 12,
         -3},
        {"one listed", "scores 1 0 0 2 6 80 3 0 0 40 0 0 0 0 0 0 0", 1, 6},
        {"figures missing", "scores 2 9 4 1 12 50 3 0 0 90 0 0 0 0 0 0 0 2 -3", 1, 0},
        {"count too large", "scores 99 9 4 1 12", 1, 0},
        {"client out of range", "scores 1 0 0 64 6 80 3 0 0 40 0 0 0 0 0 0 0", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Quake3Stream stream;
        stream.GameState(Strings(0));
        stream.Snapshot(0, 0, {{2, 1}});
        stream.Command(c.command);
        EXPECT_EQ(stream.Score("Grism"), c.grism);
        EXPECT_EQ(stream.Score("Liz"), c.liz);
        // Kills after a scoreboard count on from it.
        stream.Snapshot(0, 0);
        // The empty snapshot in between lets the same obituary entity count again.
        stream.Snapshot(0, 0, {{2, 1}});
        EXPECT_EQ(stream.Score("Grism"), c.grism + 1);
    }
}

TEST(MatchOfQuake3, PlayersComeGoAndChange) {
    Quake3Stream stream;
    stream.GameState(Strings(3));
    stream.Snapshot(0, 0, {{2, 1}});
    ASSERT_EQ(stream.Score("Grism"), 1);
    // Liz leaves; a new player takes Grism's slot after Grism left.
    stream.Command("cs 546 \"\"");
    stream.Command("cs 545 \"\"");
    // The new player in slot 1 starts at 0, since Grism's counted kill went with the emptied slot.
    // The trailing caret stays in the plain name.
    stream.Command("cs 545 \"n\\^3New^\\t\\2\"");
    const MatchState& match = stream.Match();
    EXPECT_EQ(PlainNames(match), (QStringList{"Jenna", "New^", "Watcher"}));
    const MatchPlayer* added = FindPlayer(match, "New^", MatchTeam::Blue);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->Name, "^3New^");
    EXPECT_EQ(added->Score, 0);
    EXPECT_FALSE(added->Bot);
    // A player who changes team keeps the score.
    stream.Snapshot(0, 0);
    // New^, client 1 on blue, kills Jenna on red in team deathmatch: an enemy kill worth a point.
    stream.Snapshot(0, 0, {{0, 1}});
    stream.Command("cs 545 \"n\\^3New^\\t\\1\"");
    ASSERT_NE(FindPlayer(stream.Match(), "New^", MatchTeam::Red), nullptr);
    EXPECT_EQ(stream.Score("New^"), 1);
    // A name that ends in a big-configstring group.
    stream.Command("bcs0 545 \"n\\Long\"");
    stream.Command("bcs2 545 \"Name\\t\\1\"");
    EXPECT_NE(FindPlayer(stream.Match(), "LongName", MatchTeam::Red), nullptr);
}

TEST(MatchOfQuake3, ANewMapStartsAfresh) {
    Quake3Stream stream;
    stream.GameState(Strings(3, "q3dm17", "\\timelimit\\10"));
    stream.Command("cs 6 \"5\"");
    stream.Snapshot(0, 9, {{2, 1}});
    ASSERT_EQ(stream.Score("Grism"), 1);

    QList<QByteArray> next =
        testing::ServerInfoStrings("\\protocol\\68\\mapname\\oa_shouse\\g_gametype\\1");
    next[quake3::kCsMessage] = "The Strange House";
    next[quake3::kCsPlayers + 1] = "n\\^2Grism\\t\\0\\skill\\3";
    next[quake3::kCsPlayers + 3] = "n\\Other\\t\\0";
    // The second gamestate, with clientNum 3, replaces the map, type, limits, team scores and
    // players. No snapshot has come since, so the time is unset.
    stream.GameState(next, 3);
    const MatchState& match = stream.Match();
    EXPECT_EQ(match.Map, "oa_shouse");
    EXPECT_EQ(match.Title, "The Strange House");
    EXPECT_EQ(match.GameType, "Tournament");
    EXPECT_FALSE(match.TeamGame);
    EXPECT_EQ(match.TimeLimitSeconds, 0);
    EXPECT_EQ(match.TimeSeconds, std::nullopt);
    EXPECT_TRUE(match.Scores.empty());
    EXPECT_EQ(PlainNames(match), (QStringList{"Grism", "Other"}));
    // Grism's counted kill from the old map does not carry over.
    EXPECT_EQ(stream.Score("Grism"), 0);
    // Other is client 3, the one the new gamestate records. Tournament is not a team game, so
    // Other is found under the default Free team.
    EXPECT_TRUE(FindPlayer(match, "Other")->Recording);
}

// ------------------------------------------------------------------ Quake II by hand

TEST(MatchOfQuake2, LayoutScoresSkinsAndANewLevel) {
    using quake2::test::DemoWriter;
    struct Case {
        const char* what;
        QByteArray gameDir;
        QByteArray skin;  // the second player's
        const char* gameType;
        MatchTeam team;
    };
    // The game type follows the game directory, with ctf giving Capture the Flag. The team follows
    // the skin name: ctf_r is red and CTF_B is blue whatever their case, and a plain skin stays
    // Free.
    const Case cases[] = {
        {"deathmatch", "baseq2", "male/grunt", "Deathmatch", MatchTeam::Free},
        {"capture the flag, red", "ctf", "male/ctf_r", "Capture the Flag", MatchTeam::Red},
        {"capture the flag, blue", "ctf", "female/CTF_B", "Capture the Flag", MatchTeam::Blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DemoWriter demo;
        // claire, in skin slot 1 to match the last argument 1, comes out as the recording player.
        // With baseq2, this status bar is what names the game Deathmatch; the next level, which
        // has none, gets no game type.
        demo.ServerData(quake2::kProtocol, "The Edge", c.gameDir, 1)
            .Configstring(quake2::kCsName, "The Edge")
            .Configstring(quake2::kCsStatusBar, "yb -24 xv 0 hnum xr -50 yt 2 num 3 14")
            .Configstring(quake2::kCsModels + 1, "maps/q2dm1.bsp")
            .Configstring(quake2::kCsPlayerSkins + 0,
                          "gr\xe5nt\\" + c.skin)  // an alternate-colour 'e'
            .Configstring(quake2::kCsPlayerSkins + 1, "claire\\female/jezebel")
            .Precache()
            .EndMessage();
        quake2::Frame frame;
        // Frame 745 gives 74 s, a tenth of a second per frame rounded down.
        frame.ServerFrame = 745;
        // This frags stat becomes the recording player's score.
        frame.Player.Stats[quake2::kStatFrags] = 4;
        demo.Frame(frame, 0).EndMessage();
        // The opening is kept apart so that only the layout's bytes are fed later.
        const QByteArray opening = demo.File();
        // Each client entry reads x, y, client number, score and two more figures, giving client 0
        // a score of 7 and client 1 a score of 2. The recording player still keeps the 4 from the
        // frags stat.
        demo.Layout("xv 32 yv 32 picn tag1 client 32 32 0 7 50 3 client 160 32 1 2 40 3")
            .EndMessage();
        const QByteArray withLayout = demo.File();

        const auto tracker = DemoTracker::ForGame('2');
        tracker->Feed(opening);
        const MatchState* match = tracker->Match();
        ASSERT_NE(match, nullptr);
        EXPECT_EQ(match->Map, "q2dm1");
        EXPECT_EQ(match->Title, "The Edge");
        EXPECT_EQ(match->GameType, c.gameType);
        EXPECT_EQ(match->TimeSeconds, 74);
        ASSERT_EQ(match->Players.size(), 2u);
        EXPECT_EQ(match->Players[0].Plain, "claire");  // the recording player's frags
        EXPECT_EQ(match->Players[0].Score, 4);
        EXPECT_TRUE(match->Players[0].Recording);
        EXPECT_EQ(match->Players[1].Plain, "grent");
        EXPECT_EQ(match->Players[1].Team, c.team);
        EXPECT_EQ(match->Players[1].Score, std::nullopt);  // no scoreboard yet
        // Before any layout arrives, the only place known is the recording player's.
        EXPECT_EQ(match->Scores, (std::vector<MatchScore>{{MatchTeam::Free, 1, 4}}));

        // The scoreboard layout gives the others' scores; the recording
        // player's own frags stay.
        tracker->Feed(QByteArrayView(withLayout).sliced(opening.size()));
        match = tracker->Match();
        // The list is re-sorted by score, so grent's 7 now comes first.
        EXPECT_EQ(match->Players[0].Plain, "grent");
        EXPECT_EQ(match->Players[0].Score, 7);
        EXPECT_EQ(match->Players[1].Score, 4);
        EXPECT_EQ(match->Scores,
                  (std::vector<MatchScore>{{MatchTeam::Free, 1, 7}, {MatchTeam::Free, 2, 4}}));

        // A new level: the next server data starts the match afresh.
        DemoWriter next;
        // Server data with player 0 and no skins: the players, time and game type all go with the
        // old level.
        next.ServerData(quake2::kProtocol, "Other", "baseq2", 0)
            .Configstring(quake2::kCsName, "The Frag Pipe")
            .Configstring(quake2::kCsModels + 1, "maps/q2dm5.bsp")
            .EndMessage();
        tracker->Feed(next.File());
        match = tracker->Match();
        ASSERT_NE(match, nullptr);
        EXPECT_EQ(match->Map, "q2dm5");
        EXPECT_EQ(match->Title, "The Frag Pipe");
        EXPECT_EQ(match->GameType, "");  // no status bar shows frags
        EXPECT_TRUE(match->Players.empty());
        EXPECT_EQ(match->TimeSeconds, std::nullopt);
    }
}

}  // namespace
}  // namespace vek::demo
