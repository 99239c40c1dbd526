#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <optional>
#include <vector>

#include "demo/match_state.h"
#include "demo/quake3_protocol.h"
#include "demo/quake3_session.h"

// The match of a Quake III Arena demo (baseq3, Team Arena, OpenArena) from
// what its game sends: configstrings (server info, map title, warmup,
// scores, level start, players), the "scores" scoreboard command, the
// recording player's own state and the obituary events of the snapshots.
namespace vek::demo::quake3 {

// The name of a game type number ("Free For All", ..., OpenArena's own
// after Team Arena's); empty for a number no game uses.
QString GameTypeName(int number);
// Whether a game type plays in red and blue teams.
bool IsTeamGameType(int number);

class MatchReader {
public:
    // After each message the session read: the session as it stands and
    // what the message held.
    void OnMessage(const Session& session, const std::vector<MessageEvent>& events);
    // The match; null before a game state.
    const MatchState* State() const { return readable_ ? &state_ : nullptr; }

private:
    struct PlayerSlot {
        QByteArray Info;  // the player's configstring as last read
        int Score = 0;
        bool Bot = false;
        MatchTeam Team = MatchTeam::Free;
    };
    // An obituary event entity of a snapshot: who died, who killed.
    struct Obituary {
        int Number = 0;
        int Target = 0;
        int Attacker = 0;
        bool operator==(const Obituary&) const = default;
    };

    void StartAfresh(const Session& session);
    void ReadConfigstrings(const Session& session);
    void ReadCommand(QByteArrayView command);
    void ReadScoreboard(const QList<QByteArray>& tokens);
    // Whether a player's score or the view changed.
    bool ReadSnapshot(const Snapshot& snapshot);
    void CountKill(const Obituary& obituary);
    void Compose();

    bool readable_ = false;
    MatchState state_;
    std::array<PlayerSlot, kMaxClients> slots_{};
    int32_t levelStartTime_ = 0;
    int viewClient_ = 0;  // whose view the snapshots show
    int32_t newestMessage_ = -1;
    std::vector<Obituary> lastObituaries_;
};

}  // namespace vek::demo::quake3
