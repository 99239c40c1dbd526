#include "demo/quake2_match.h"

#include <algorithm>

#include "demo/quake2_commands.h"

namespace vek::demo::quake2 {
namespace {

// Quake II text: a byte with its high bit set is drawn as the same
// character in the other colour; control characters are not drawn.
QString Text(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto c = static_cast<char16_t>(static_cast<uint8_t>(byte) & 0x7f);
        if (c >= 0x20 && c != 0x7f) text += QChar(c);
    }
    return text;
}

// A layout's number token, as the game's atoi reads it.
std::optional<int> LayoutNumber(const QByteArray& token) {
    bool ok = false;
    const int value = token.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

void MatchReader::OnMessage(const DemoState& state, const std::vector<Session::Event>& events) {
    for (const Session::Event& event : events) {
        if (!event.ServerData) continue;
        // A new level: nothing of the last one holds.
        readable_ = true;
        state_ = MatchState();
        slots_ = {};
        strings_.clear();
        layout_.clear();
        frame_.reset();
        playerNum_ = state.ServerData.PlayerNum;
    }
    if (!readable_) return;
    bool changed = false;
    if (state.Configstrings != strings_) {
        ReadConfigstrings(state);
        changed = true;
    }
    if (state.Layout != layout_) {
        ReadLayout(state.Layout);
        changed = true;
    }
    if (state.LatestFrame != frame_ && state.LatestFrame) {
        frame_ = state.LatestFrame;
        state_.TimeSeconds = static_cast<int>(
            std::max<int64_t>(0, int64_t{frame_->ServerFrame} * kFrameMilliseconds / 1000));
    }
    // The recording player's frags in the newest frame are its score,
    // whatever an older scoreboard says.
    if (frame_ && playerNum_ >= 0 && playerNum_ < kMaxClients) {
        std::optional<int>& score = slots_[static_cast<size_t>(playerNum_)].Score;
        const int frags = frame_->Player.Stats[kStatFrags];
        changed = changed || score != frags;
        score = frags;
    }
    if (changed) Compose();
}

void MatchReader::ReadConfigstrings(const DemoState& state) {
    strings_ = state.Configstrings;
    state_.Title = Text(Configstring(state.Configstrings, kCsName));
    QByteArray map = Configstring(state.Configstrings, kCsModels + 1);
    if (map.startsWith("maps/")) map.remove(0, 5);
    if (map.endsWith(".bsp")) map.chop(4);
    state_.Map = Text(map);
    // The game's own folder names its capture-the-flag game; otherwise a
    // status bar that shows the frags is a deathmatch one.
    const QByteArray gameDir = state.ServerData.GameDir.toLower();
    const QByteArray statusBar = Configstring(state.Configstrings, kCsStatusBar);
    state_.TeamGame = gameDir == "ctf";
    if (state_.TeamGame) {
        state_.GameType = QStringLiteral("Capture the Flag");
    } else if (statusBar.simplified().contains("num 3 14")) {
        state_.GameType = QStringLiteral("Deathmatch");
    } else {
        state_.GameType.clear();
    }
    for (int client = 0; client < kMaxClients; ++client) {
        const QByteArray skin = Configstring(state.Configstrings, kCsPlayerSkins + client);
        const qsizetype slash = skin.indexOf('\\');
        const QByteArray name = slash < 0 ? skin : skin.left(slash);
        PlayerSlot& slot = slots_[static_cast<size_t>(client)];
        if (name != slot.Name) slot.Score.reset();  // another player in the slot
        slot.Name = name;
        // Capture the flag dresses the teams in the skins ctf_r and ctf_b.
        const QByteArray look = skin.mid(slash + 1).toLower();
        slot.Team = MatchTeam::Free;
        if (state_.TeamGame && look.endsWith("ctf_r")) slot.Team = MatchTeam::Red;
        if (state_.TeamGame && look.endsWith("ctf_b")) slot.Team = MatchTeam::Blue;
    }
}

void MatchReader::ReadLayout(const QByteArray& layout) {
    layout_ = layout;
    // The scoreboard's entries: "client X Y NUMBER SCORE PING TIME" in a
    // deathmatch, "ctf X Y NUMBER SCORE PING" in capture the flag.
    const QList<QByteArray> tokens = layout.simplified().split(' ');
    for (qsizetype i = 0; i + 4 < tokens.size(); ++i) {
        if (tokens[i] != "client" && tokens[i] != "ctf") continue;
        const std::optional<int> client = LayoutNumber(tokens[i + 3]);
        const std::optional<int> score = LayoutNumber(tokens[i + 4]);
        if (!client || !score || *client < 0 || *client >= kMaxClients) continue;
        slots_[static_cast<size_t>(*client)].Score = *score;
        i += 4;
    }
}

void MatchReader::Compose() {
    state_.Players.clear();
    std::vector<int> known;
    for (int client = 0; client < kMaxClients; ++client) {
        const PlayerSlot& slot = slots_[static_cast<size_t>(client)];
        if (slot.Name.isEmpty()) continue;
        MatchPlayer player;
        player.Client = client;
        player.Name = Text(slot.Name);
        player.Plain = player.Name;
        player.Team = slot.Team;
        player.Recording = client == playerNum_;
        player.Score = slot.Score;
        if (slot.Score) known.push_back(*slot.Score);
        state_.Players.push_back(std::move(player));
    }
    SortPlayers(state_.Players);
    // The leading scores the stream shows.
    std::sort(known.begin(), known.end(), std::greater<int>());
    state_.Scores.clear();
    for (size_t place = 0; place < std::min<size_t>(2, known.size()); ++place) {
        state_.Scores.push_back({MatchTeam::Free, static_cast<int>(place) + 1, known[place]});
    }
}

}  // namespace vek::demo::quake2
