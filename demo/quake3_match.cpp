/*
 * Turns a session's decoded messages into a MatchState. Each game state resets everything and
 * reads the configstrings. Each new server command re-reads them and applies map_restart or a
 * scoreboard. Each snapshot that becomes the session's newest advances the clock, counts fresh
 * obituaries and takes the recording player's own score. The per-client slots_ carry info, team,
 * bot flag and score between messages. Compose rebuilds the sorted player list from them only
 * after a message changed something. Nothing counts until a game state has set readable_.
 */
#include "demo/quake3_match.h"

#include <algorithm>

#include "demo/quake3_commands.h"
#include "demo/quake3_states.h"

namespace vek::demo::quake3 {
namespace {

// Never fails: text without digits gives 0, and the accumulator is held at INT32_MAX so a long run
// of digits cannot overflow; " -12x" gives -12 and "99999999999" gives 2147483647.
int Number(QByteArrayView text) {
    // As the game's atoi: leading spaces, a sign, digits; anything else ends it.
    qsizetype i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT32_MAX);
    }
    return static_cast<int>(negative ? -value : value);
}

// A score moved by points, held within int (a stream may start a score
// anywhere).
void AddPoints(int& score, int points) {
    // Sums in 64 bits before clamping, so a score at INT32_MAX that gains a point stays at
    // INT32_MAX instead of wrapping.
    score = static_cast<int>(std::clamp<int64_t>(int64_t{score} + points, INT32_MIN, INT32_MAX));
}

// 0 and any unlisted number, including a missing "t" (read as 0), fall to Free.
MatchTeam TeamOf(int number) {
    switch (number) {
        case kTeamRed:
            return MatchTeam::Red;
        case kTeamBlue:
            return MatchTeam::Blue;
        case kTeamSpectator:
            return MatchTeam::Spectator;
        default:
            return MatchTeam::Free;
    }
}

}  // namespace

// Indexed directly by the game type number, so the order of kNames must follow the numbers: 3
// gives "Team Deathmatch", while 14 or -1 gives an empty string.
QString GameTypeName(int number) {
    static const char* const kNames[] = {
        "Free For All",     "Tournament",      "Single Player",     "Team Deathmatch",
        "Capture the Flag", "One Flag CTF",    "Overload",          "Harvester",
        "Elimination",      "CTF Elimination", "Last Man Standing", "Double Domination",
        "Domination",       "Possession"};
    if (number < 0 || number >= static_cast<int>(std::size(kNames))) return QString();
    return QLatin1String(kNames[number]);
}

// Lists the non-team types rather than the team ones, so any other number, including one past the
// named types, counts as a team game.
bool IsTeamGameType(int number) {
    return number != kGameTypeFreeForAll && number != kGameTypeTournament &&
           number != kGameTypeSinglePlayer && number != kGameTypeLastManStanding &&
           number != kGameTypePossession;
}

void MatchReader::OnMessage(const Session& session, const std::vector<MessageEvent>& events) {
    bool changed = false;
    for (const MessageEvent& event : events) {
        switch (event.What) {
            case MessageEvent::Kind::GameState:
                StartAfresh(session);
                changed = true;
                break;
            case MessageEvent::Kind::ServerCommand:
                // Commands before the first game state are ignored, as are snapshots, until
                // StartAfresh sets readable_.
                if (!readable_) break;
                // The configstrings hold the message's changes already.
                ReadConfigstrings(session);
                ReadCommand(event.Command);
                changed = true;
                break;
            case MessageEvent::Kind::Snapshot: {
                // The snapshot comes from the session, not the event. A snapshot the session did
                // not keep leaves Newest unchanged, and the message number check then skips it, so
                // no snapshot is read twice.
                const std::shared_ptr<const Snapshot>& newest = session.Newest();
                if (!readable_ || !newest || newest->MessageNum == newestMessage_) break;
                newestMessage_ = newest->MessageNum;
                if (ReadSnapshot(*newest)) changed = true;
                break;
            }
        }
    }
    if (changed) Compose();
}

// Clears every slot and the obituary memory before reading, so no score or kill carries over from
// a previous game state; the view client is the game state's until a snapshot names one.
void MatchReader::StartAfresh(const Session& session) {
    readable_ = true;
    state_ = MatchState();
    slots_ = {};
    viewClient_ = session.ClientNum();
    newestMessage_ = -1;
    lastObituaries_.clear();
    ReadConfigstrings(session);
}

void MatchReader::ReadConfigstrings(const Session& session) {
    const Configstrings& strings = session.Strings();
    const QByteArray& info = strings.At(kCsServerInfo);
    state_.Map = QString::fromLatin1(InfoValue(info, "mapname"));
    state_.Title = QString::fromLatin1(strings.At(kCsMessage));
    const QByteArray gameType = InfoValue(info, "g_gametype");
    state_.GameTypeNumber = gameType.isEmpty() ? -1 : Number(gameType);
    state_.GameType = GameTypeName(state_.GameTypeNumber);
    if (state_.GameType.isEmpty() && state_.GameTypeNumber >= 0) {
        state_.GameType = QStringLiteral("Game type %1").arg(state_.GameTypeNumber);
    }
    state_.TeamGame = state_.GameTypeNumber >= 0 && IsTeamGameType(state_.GameTypeNumber);
    // Minutes are clamped before multiplying so the product fits in int: 35791394 minutes, the
    // most, gives 2147483640 seconds; a negative limit becomes 0.
    state_.TimeLimitSeconds =
        std::clamp(Number(InfoValue(info, "timelimit")), 0, INT32_MAX / 60) * 60;
    // Team games from capture the flag on end at the capture limit, the
    // others at the frag limit; the server info carries both.
    const bool byCaptures = state_.GameTypeNumber >= kGameTypeCaptureTheFlag && state_.TeamGame;
    // Only the limit that applies is kept and the other is 0: g_gametype 4 reads capturelimit,
    // while 3 (a team game below capture the flag) and 10 (not a team game) read fraglimit.
    state_.FragLimit = byCaptures ? 0 : std::max(0, Number(InfoValue(info, "fraglimit")));
    state_.CaptureLimit = byCaptures ? std::max(0, Number(InfoValue(info, "capturelimit"))) : 0;
    // Warmup: the time it ends, or -1 while the game waits for players;
    // empty or 0 once the match is on.
    state_.Warmup = Number(strings.At(kCsWarmup)) != 0;
    state_.Intermission = Number(strings.At(kCsIntermission)) != 0;
    levelStartTime_ = Number(strings.At(kCsLevelStartTime));

    state_.Scores.clear();
    const QByteArray& first = strings.At(kCsScores1);
    const QByteArray& second = strings.At(kCsScores2);
    // Team games always show both team scores; otherwise the second is shown only when the first
    // is, and a score equal to kScoreNotPresent is left out.
    if (state_.TeamGame) {
        state_.Scores.push_back({MatchTeam::Red, 0, Number(first)});
        state_.Scores.push_back({MatchTeam::Blue, 0, Number(second)});
    } else {
        if (!first.isEmpty() && Number(first) != kScoreNotPresent) {
            state_.Scores.push_back({MatchTeam::Free, 1, Number(first)});
            if (!second.isEmpty() && Number(second) != kScoreNotPresent) {
                state_.Scores.push_back({MatchTeam::Free, 2, Number(second)});
            }
        }
    }

    for (int client = 0; client < kMaxClients; ++client) {
        const QByteArray& player = strings.At(kCsPlayers + client);
        PlayerSlot& slot = slots_[static_cast<size_t>(client)];
        if (player == slot.Info) continue;
        // A player joining an empty slot starts with no score.
        if (slot.Info.isEmpty() || player.isEmpty()) slot.Score = 0;
        // Leaving also zeroes the score, since the new info is then empty.
        slot.Info = player;
        slot.Team = TeamOf(Number(InfoValue(player, "t")));
        // The game gives bots a skill; players have none.
        slot.Bot = !InfoValue(player, "skill").isEmpty();
    }
}

void MatchReader::ReadCommand(QByteArrayView command) {
    if (command.startsWith("map_restart")) {
        // The level starts again: every score is back to 0.
        for (PlayerSlot& slot : slots_) slot.Score = 0;
        lastObituaries_.clear();
    } else if (command.startsWith("scores ")) {
        ReadScoreboard(TokenizeCommand(command));
    }
}

void MatchReader::ReadScoreboard(const QList<QByteArray>& tokens) {
    // The count of tokens tells the layout (baseq3's or OpenArena's).
    if (tokens.size() < kScoreboardBaseq3.HeadTokens) return;
    // tokens[0] is the command word and tokens[1] the player count; a count outside 0..kMaxClients
    // drops the whole command.
    const int count = Number(tokens[1]);
    if (count < 0 || count > kMaxClients) return;
    // The token total must match a layout exactly: with 2 players baseq3 needs 4 + 14*2 = 32 and
    // OpenArena 5 + 15*2 = 35; for one count the totals always differ by count + 1, so the choice
    // is unambiguous.
    auto fits = [&](const ScoreboardLayout& layout) {
        return tokens.size() ==
               layout.HeadTokens + qsizetype(layout.TokensPerPlayer) * qsizetype(count);
    };
    qsizetype first = 0;
    qsizetype stride = 0;
    if (fits(kScoreboardBaseq3)) {
        first = kScoreboardBaseq3.HeadTokens;
        stride = kScoreboardBaseq3.TokensPerPlayer;
    } else if (fits(kScoreboardOpenArena)) {
        first = kScoreboardOpenArena.HeadTokens;
        stride = kScoreboardOpenArena.TokensPerPlayer;
    } else {
        return;
    }
    for (int i = 0; i < count; ++i) {
        const int client = Number(tokens[first + i * stride]);
        if (client < 0 || client >= kMaxClients) continue;
        slots_[static_cast<size_t>(client)].Score = Number(tokens[first + i * stride + 1]);
    }
}

bool MatchReader::ReadSnapshot(const Snapshot& snapshot) {
    static const int kType = EntityFieldIndex("eType");
    static const int kTarget = EntityFieldIndex("otherEntityNum");
    static const int kAttacker = EntityFieldIndex("otherEntityNum2");
    static const int kViewClient = PlayerFieldIndex("clientNum");

    // A server time of 125500 with a level start of 5000 gives 120 seconds; a time before the
    // start reads as 0.
    state_.TimeSeconds = static_cast<int>(
        std::max<int64_t>(0, (int64_t{snapshot.ServerTime} - levelStartTime_) / 1000));
    bool changed = false;

    // An event entity stays in the snapshots for a moment: a kill counts in
    // the first snapshot that shows it.
    std::vector<Obituary> obituaries;
    for (const EntityState& entity : snapshot.Entities) {
        // An event entity's type is kEntityTypeEvents plus its event, so an obituary has type 13 +
        // 60 = 73.
        if (entity.Fields[static_cast<size_t>(kType)] != kEntityTypeEvents + kEventObituary) {
            continue;
        }
        const Obituary obituary{entity.Number, entity.Fields[static_cast<size_t>(kTarget)],
                                entity.Fields[static_cast<size_t>(kAttacker)]};
        obituaries.push_back(obituary);
        // A kill is the same when entity number, target and attacker all match one in the previous
        // snapshot; only that snapshot's kills are remembered, so a kill counts again if it
        // reappears after a gap.
        const bool seen = std::find(lastObituaries_.begin(), lastObituaries_.end(), obituary) !=
                          lastObituaries_.end();
        // Scores do not change during warmup.
        if (!seen && !state_.Warmup) {
            CountKill(obituary);
            changed = true;
        }
    }
    // Obituaries skipped during warmup are remembered too, so the end of warmup does not count
    // them late.
    lastObituaries_ = std::move(obituaries);

    // The player whose view this is carries its own score.
    const int view = snapshot.Player.Fields[static_cast<size_t>(kViewClient)];
    if (view >= 0 && view < kMaxClients) {
        const int score = snapshot.Player.Persistant[kPersistantScore];
        PlayerSlot& slot = slots_[static_cast<size_t>(view)];
        // The persistant score replaces whatever kill counting gave this client, so the recording
        // player's score follows the server.
        changed = changed || view != viewClient_ || score != slot.Score;
        viewClient_ = view;
        slot.Score = score;
    }
    return changed;
}

void MatchReader::CountKill(const Obituary& obituary) {
    const int target = obituary.Target;
    const int attacker = obituary.Attacker;
    if (target < 0 || target >= kMaxClients) return;
    if (attacker >= 0 && attacker < kMaxClients) {
        // A kill of oneself or of a team mate costs a point, any other
        // gains one.
        PlayerSlot& killer = slots_[static_cast<size_t>(attacker)];
        // Teams matter only in team games; in the others every kill of another player gains a
        // point.
        const bool teamMate = state_.TeamGame && attacker != target &&
                              killer.Team == slots_[static_cast<size_t>(target)].Team;
        AddPoints(killer.Score, attacker == target || teamMate ? -1 : 1);
    } else {
        // Killed by the world: the one who died loses a point.
        AddPoints(slots_[static_cast<size_t>(target)].Score, -1);
    }
}

void MatchReader::Compose() {
    state_.Players.clear();
    for (int client = 0; client < kMaxClients; ++client) {
        const PlayerSlot& slot = slots_[static_cast<size_t>(client)];
        if (slot.Info.isEmpty()) continue;
        MatchPlayer player;
        player.Client = client;
        player.Name = QString::fromLatin1(InfoValue(slot.Info, "n"));
        player.Plain = PlainName(player.Name);
        player.Team = slot.Team;
        player.Bot = slot.Bot;
        player.Recording = client == viewClient_;
        // A spectator's score is not copied and stays as MatchPlayer leaves it.
        if (slot.Team != MatchTeam::Spectator) player.Score = slot.Score;
        state_.Players.push_back(std::move(player));
    }
    SortPlayers(state_.Players);
}

}  // namespace vek::demo::quake3
