#pragma once

#include <QByteArray>
#include <QList>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "demo/match_state.h"
#include "demo/q2_reader.h"
#include "demo/q2_state.h"

// The match of a Quake II demo from what its game sends: the level's title
// and map model, the status bar (a deathmatch one shows the frags), the
// player skins (names), the recording player's frags and the scoreboard
// layout the game sends while the scoreboard is shown.
namespace vek::demo::q2 {

constexpr int kCsStatusBar = 5;
constexpr int kCsModels = 32;         // + 1: the map, "maps/NAME.bsp"
constexpr int kCsPlayerSkins = 1312;  // + client: "name\model/skin"
constexpr int kMaxClients = 256;
constexpr int kStatFrags = 14;

class MatchReader {
public:
    // After each message the reader read: the state as it stands and what
    // the message did.
    void OnMessage(const DemoState& state, const std::vector<DemoReader::Event>& events);
    // The match; null before the server data.
    const MatchState* State() const { return readable_ ? &state_ : nullptr; }

private:
    struct PlayerSlot {
        QByteArray name;  // empty: no player
        MatchTeam team = MatchTeam::Free;
        std::optional<int> score;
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

}  // namespace vek::demo::q2
