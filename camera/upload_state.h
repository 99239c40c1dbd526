#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "demo/demo_tracker.h"

// The camera's connection to the relay as one state machine: every change of
// UploadState goes through NextUploadState, so an event that does not fit the
// state is caught there instead of being applied.
namespace vek {

enum class CamUploadState : int {
    Idle = 0,           // no relay connection
    AwaitingReply = 1,  // password sent (or being sent), waiting for the verdict
    Streaming = 2,      // accepted; the timer uploads
};

enum class CamUploadEvent {
    ConnectStarted,  // Connect: a new attempt (an earlier one closed first)
    Accepted,        // "OK" and the game letter
    Closed,          // the connection ended: "BAD", either side closed it
    NotFound,        // the relay's host name did not resolve: no connection was made
};

// The state after event, or nothing when event cannot happen in state.
std::optional<CamUploadState> NextUploadState(CamUploadState state, CamUploadEvent event);

QString ToText(CamUploadState state);
QString ToText(CamUploadEvent event);

// A recording past frame 999 goes on in a new demo at the relay, whose frame
// 000 is an entry head at a whole message some frames back in what was sent,
// then the recording from there to the read position. This follows the open
// recording with its game's reader for that, and holds the next demo's frame
// 000 from the moment it is built (at frame 1000) until the relay took the
// new demo: the recording's next demo is pending in between.
class RecordingContinuation {
public:
    // overlapFrames: the next demo's frame 000 repeats what the last this
    // many frames carried (and at least the last whole record before them).
    explicit RecordingContinuation(size_t overlapFrames) : overlapFrames_(overlapFrames) {}

    // A recording opened: followed from its first byte by reader (none: the
    // recording cannot go on past frame 999); the counts start again.
    void Start(std::unique_ptr<demo::DemoTracker> reader);
    // The recording closed: nothing followed, nothing pending. The counts
    // stay as they were.
    void Stop();
    // A piece read from the recording, in order: the reader gets the whole
    // records that end before the last overlapFrames pieces, but for the
    // last of them; the rest is held back.
    void Follow(const QByteArray& piece);

    // The reader knows an entry point past the recording's start.
    bool CanGoOn() const;
    // The compressed body of the next demo's frame 000 (the reader's entry
    // head, then the recording from there to the read position), or empty
    // when none can be built or it would not fit in a frame.
    QByteArray NextDemoStart() const;
    // The next demo begins with first: pending from now on.
    void Begin(const QByteArray& first);
    // The next demo's frame 000 is waiting to be sent.
    bool Pending() const { return !first_.isEmpty(); }
    // The relay took the next demo: its frame 000's body; no longer pending.
    QByteArray TakeFirst() { return std::exchange(first_, QByteArray()); }
    // One more connection attempt for the pending demo; the attempts made
    // since it began.
    void NoteAttempt() { ++attempts_; }
    int Attempts() const { return attempts_; }

    // A frame 000 went out: one more demo of this recording.
    void NoteDemoSent() { ++demos_; }
    // The demos the recording has been streamed in so far, and the
    // recording's offset at which the newest one was entered (0 for the
    // first).
    int Demos() const { return demos_; }
    int64_t ContinuedFrom() const { return continuedFrom_; }

private:
    const size_t overlapFrames_;
    // The reader of the open recording, the bytes read but not yet fed to
    // it, and the sizes of the last overlapFrames_ pieces read (and their
    // sum).
    std::unique_ptr<demo::DemoTracker> reader_;
    QByteArray held_;
    std::deque<int64_t> recentPieces_;
    int64_t recentBytes_ = 0;
    // The body of the next demo's frame 000, until it is sent.
    QByteArray first_;
    int attempts_ = 0;
    int demos_ = 0;
    int64_t continuedFrom_ = 0;
};

}  // namespace vek
