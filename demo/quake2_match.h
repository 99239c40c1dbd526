#pragma once

#include <QByteArray>
#include <QList>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "demo/match_state.h"
#include "demo/quake2_protocol.h"
#include "demo/quake2_session.h"

// The match of a Quake II demo from what its game sends: the level's title
// and map model, the status bar (a deathmatch one shows the frags), the
// player skins (names), the recording player's frags and the scoreboard
// layout the game sends while the scoreboard is shown.
namespace vek::demo::quake2 {

class MatchReader {
public:
    // After each message the reader read: the state as it stands and what
    // the message did.
    void OnMessage(const DemoState& state, const std::vector<Session::Event>& events);
    // The match; null before the server data.
    const MatchState* State() const { return readable_ ? &state_ : nullptr; }

private:
    struct PlayerSlot {
        QByteArray Name;  // empty: no player
        MatchTeam Team = MatchTeam::Free;
        std::optional<int> Score;
    };

    void ReadConfigstrings(const DemoState& state);
    void ReadLayout(const QByteArray& layout);
    void Compose();

    bool readable_ = false;
    MatchState state_;
    std::array<PlayerSlot, kMaxClients> slots_{};
    int playerNum_ = 0;
    QList<QByteArray> strings_;  // the configstrings as last read
    QByteArray layout_;
    std::shared_ptr<const Frame> frame_;
};

}  // namespace vek::demo::quake2
