#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace vek {

// Everything the HTTP follower asks of the world. The Qt adapter implements
// it with QNetworkAccessManager and a timer; tests use a fake.
class HttpFollowerIo {
public:
    virtual ~HttpFollowerIo() = default;

    // Starts one GET of path, relative to the relay's address. The answer
    // comes back through OnAnswer or OnFailure; one fetch at a time.
    virtual void Fetch(const QString& path) = 0;
    // Arms the follower's one timer: OnTimer after ms milliseconds.
    virtual void StartTimer(int ms) = 0;
    // Bytes for the viewer, as a TCP connection brings them: the game letter
    // once, then one whole frame per call.
    virtual void Deliver(const QByteArray& bytes) = 0;
    // The relay answered for the first time.
    virtual void Reached() = 0;
    // Text for the status line: what went wrong and when the next try comes;
    // empty once an answer came again.
    virtual void Trouble(const QString& text) = 0;
};

// Follows a relay's stream over HTTP, through any HTTP cache: polls
// stream.json once a second and fetches the frames after the last one it
// holds, one after the other, in order. A demo first seen while the relay
// offers an entry into it is entered there: the entry frame (frame 000), then
// the frames after it, numbered on from 001 as a TCP viewer joining late gets
// them. A new (greater: the relay's
// identifiers only grow) demo identifier starts again at frame 000, entry or
// not (the new demo may go on from the one before), which the viewer takes as
// the start of a new demo exactly as when a relay sends packet 0 again on a
// TCP connection. Failures (no
// answer, an unexpected status, a body that is not what was asked for) are
// retried after 1, 2, 4, ... up to 30 seconds.
//
// No I/O of its own: fetches, the timer and the delivery go through
// HttpFollowerIo; one method per event.
class HttpStreamFollower {
public:
    static constexpr int kPollMs = 1000;
    static constexpr int kMaxBackOffMs = 30000;

    explicit HttpStreamFollower(HttpFollowerIo& io) : io_(io) {}

    // Fetches stream.json at once.
    void Start();
    void OnTimer();
    // The answer to the fetch under way: its HTTP status and body.
    void OnAnswer(int status, const QByteArray& body);
    // The fetch under way ended without an answer (no connection, time-out).
    void OnFailure(const QString& error);

    // Where it stands (for tests and the status line).
    bool HasDemo() const { return haveDemo_; }
    uint64_t Demo() const { return demo_; }
    int NextFrame() const { return next_; }
    int Failures() const { return failures_; }

private:
    enum class Fetching { Nothing, Stream, Entry, Frame };

    void FetchStream();
    void FetchFrame();
    void WaitForNextPoll();
    void Succeeded();
    void Fail(const QString& text);
    void TakeStream(const QByteArray& body);
    void TakeFrame(int status, const QByteArray& body);
    void TakeEntry(int status, const QByteArray& body);
    void FetchEntry();

    HttpFollowerIo& io_;
    Fetching fetching_ = Fetching::Nothing;
    bool reached_ = false;
    bool letterDelivered_ = false;
    bool haveDemo_ = false;
    uint64_t demo_ = 0;
    int next_ = 0;   // the number of the next frame to fetch
    int known_ = 0;  // frames the relay last said it holds
    // The entry the relay offers (-1: none): it stands for frames 0..entry_.
    int entry_ = -1;
    // Frames after an entry are handed on numbered from 001: frame n as n - base_.
    int base_ = 0;
    int failures_ = 0;  // in a row
};

}  // namespace vek
