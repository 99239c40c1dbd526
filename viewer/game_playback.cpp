/*
 * Carries out the GamePlayback state changes that need a check or more than one field: marking the
 * newest game as running, ending it, and the game time shown.
 */
#include "viewer/game_playback.h"

#include "common/tick_count.h"

namespace vek {

void GamePlayback::Began(uint32_t tick, int32_t time) {
    state_ = State::Running;
    startTick_ = tick;
    startTime_ = time;
}

bool GamePlayback::Ended(uint64_t gameId, bool reachedEnd) {
    // An end reported for an older game, or a second end for the same game, changes nothing.
    if (gameId != gameId_ || state_ != State::Running) return false;
    state_ = reachedEnd ? State::OutOfData : State::Closed;
    return true;
}

int64_t GamePlayback::ShownGameTime(uint32_t now) const {
    return startTime_ + static_cast<int64_t>(TicksSince(now, startTick_));
}

}  // namespace vek
