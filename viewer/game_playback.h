#pragma once

#include <QString>
#include <cstdint>

namespace vek {

// The spectator's game as the viewer starts and restarts it: whether it was
// started in this connection (or demo), whether it runs, quit where its demo
// ran out or was closed, which game is the newest, when it was started and
// the game time it starts at, whether it shows a moment the spectator moved
// to, and why it could not be started. Starting the program itself is left
// to the viewer engine.
class GamePlayback {
public:
    enum class State {
        NotStarted,  // not yet started in this connection (or demo)
        Running,     // started and watched
        OutOfData,   // quit at the end of its demo: starts again with new data
        Closed,      // closed by the spectator
    };

    State Current() const { return state_; }
    bool Running() const { return state_ == State::Running; }
    // The start was asked for in this connection (or since the last restart).
    bool Started() const { return started_; }
    // The game shows a moment the spectator moved to (not the live edge).
    bool Moved() const { return moved_; }
    // Why the game could not be started; empty when it could.
    const QString& Problem() const { return problem_; }
    // The newest game started; older games that end do not count.
    uint64_t GameId() const { return gameId_; }
    // The game may be started now: neither waiting for the stream to go on
    // nor closed by the spectator.
    bool MayStart() const { return state_ != State::OutOfData && state_ != State::Closed; }

    // A new connection or demo: not started, no problem kept.
    void Reset() {
        started_ = false;
        problem_.clear();
    }
    // A new demo file: no game on it yet, at the live edge.
    void NewFile() {
        state_ = State::NotStarted;
        moved_ = false;
    }
    void MarkStarted() { started_ = true; }
    void SetMoved(bool moved) { moved_ = moved; }
    void SetProblem(const QString& problem) { problem_ = problem; }
    // The id of the next game to start (from then on the newest).
    uint64_t NextGameId() { return ++gameId_; }
    // The newest game started at tick, showing game time time first.
    void Began(uint32_t tick, int32_t time);
    // Game gameId ended; reachedEnd: where its demo ran out. False (and
    // nothing changes) unless it is the newest game and running.
    bool Ended(uint64_t gameId, bool reachedEnd);
    // The game to be started again: not started, no start asked for.
    void Again() {
        state_ = State::NotStarted;
        started_ = false;
    }
    // The game time shown at tick now: the first snapshot's time, then game
    // time running with the clock from the start.
    int64_t ShownGameTime(uint32_t now) const;

private:
    State state_ = State::NotStarted;
    bool started_ = false;
    // When the running game was started, and the game time it starts at.
    uint32_t startTick_ = 0;
    int32_t startTime_ = 0;
    uint64_t gameId_ = 0;
    // Set when the game could not be started; the status line keeps it.
    QString problem_;
    bool moved_ = false;
};

}  // namespace vek
