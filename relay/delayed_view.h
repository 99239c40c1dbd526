#pragma once

#include <QByteArray>
#include <QHash>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "demo/demo_tracker.h"
#include "relay/derived_frames.h"
#include "relay/viewer_tier.h"
#include "stream_core/game_letter.h"
#include "stream_core/packetlist.h"

namespace vek {

// An entry frame: number 000, its body the entry head at an entry point and
// the demo's data after it up to the end of frame Frame; a viewer goes on
// with frame Frame + 1.
struct RelayEntryFrame {
    int32_t Frame = 0;
    QByteArray Bytes;
};

// The demo as the relay shows it with a delay: the match S seconds of game
// time behind the newest record stored, and nothing newer.
//
// The store keeps every frame as the camera sent it; the view is told of
// each one and releases the demo's data in order: each pass, everything up
// to the newest record boundary whose game time is at most the newest
// record's game time less S. The released data is cut into the view's own
// frames (same wire format: game letter, number, length, one zlib stream
// each), at most one per pass, built once and shared by every viewer of the
// view. A tracker of its own follows the released data: the match shown and
// the entry for a viewer joining late (near S behind the newest) are those
// of the delayed demo.
//
// A stream the view cannot read is delayed by wall-clock time: a stored
// frame goes out S seconds after it was stored (as it came, while nothing of
// the demo was cut into frames of the view's own). A demo that ends (the
// camera leaves) is released in full S seconds later; the demo that follows
// it starts the delay afresh and is served once the one before is released
// in full.
//
// Memory: the view keeps the data not released yet (the last S seconds),
// the record boundaries in it with their game times, and the frames it
// released of the demo it serves.
//
// No I/O: the clock comes in as tick counts. One thread.
class DelayedView : public FrameSource {
public:
    using TrackerFactory = std::function<std::unique_ptr<vek::demo::DemoTracker>(char letter)>;
    // Entry frames offered over HTTP: as the relay's own.
    static constexpr uint32_t kHttpEntrySpacingMs = 3000;
    static constexpr size_t kHttpEntriesKept = 4;
    // Most data of the demo cut into one frame of the view: its body then
    // stays below the frame's length limit whatever zlib makes of it.
    static constexpr int64_t kMaxFrameData = 900000;
    // The most bytes a stored frame's body may inflate to for the view to
    // read it (the relay's own share for reading a frame): a frame past it
    // is taken as one the view cannot read, and what follows is delayed by
    // wall-clock time, as for any stream the relay cannot read.
    static constexpr int64_t kMaxReadBodyBytes = 4LL * 1024 * 1024;

    // delayMs: S in milliseconds. factory: the reader of a demo of the game.
    DelayedView(uint32_t delayMs, TrackerFactory factory);
    ~DelayedView() override;

    uint32_t DelayMs() const { return delayMs_; }
    // Whether entries for HTTP followers are made (only once the HTTP port
    // listens, and only for viewers that join live).
    void OfferHttpEntries(bool offer) { offerHttpEntries_ = offer; }

    // --- The store ------------------------------------------------------------

    // A new demo begins in the store (the one before, if any, has ended).
    void BeginDemo(uint64_t demoId, vek::GameLetter gameLetter, uint32_t now);
    // A frame stored as the next packet of the current demo.
    void OnFrameStored(const QByteArray& frame, uint32_t now);
    // A stored packet was given new bytes: the demo is no longer what was
    // read; the rest of it is delayed by wall-clock time.
    void OnFrameReplaced(int32_t index, const QByteArray& frame);
    // The current demo ends (the camera left): released in full S seconds
    // from now.
    void EndDemo(uint32_t now);

    // --- The pump -------------------------------------------------------------

    // Releases what is due now. True when the view moved on to the next
    // demo: its viewers start that demo from its frame 000.
    bool Advance(uint32_t now);

    // --- What is served -------------------------------------------------------

    uint64_t DemoId() const;
    vek::GameLetter GameLetter() const;
    uint32_t DemoStartTick() const;
    // The frames released of the demo served, numbered from 000.
    const TPacketList& Frames() const { return frames_; }
    // The released part of the demo as read; null when it cannot be read.
    const vek::demo::DemoTracker* Tracker() const;
    const vek::demo::MatchState* Match() const { return Tracker() ? Tracker()->Match() : nullptr; }
    const std::deque<RelayEntryFrame>& HttpEntries() const { return httpEntries_; }
    // Bytes of demo data held back (not released yet), in every demo kept.
    int64_t HeldBytes() const;
    // Record boundaries held with their game times, in every demo kept: one
    // per game time of the data held back, however many records share it.
    size_t HeldBoundaries() const;

    // FrameSource
    int32_t Count() const override { return frames_.Count(); }
    const QByteArray& Frame(int32_t index) const override { return frames_.Items(index).Data; }
    QByteArray Renumbered(int32_t index, int32_t number) override;
    QByteArray JoinEntry() override;

private:
    // A stored frame and its data, until all of it is released.
    struct Chunk {
        QByteArray raw;                  // the frame as stored
        std::optional<QByteArray> data;  // inflated; none when it does not inflate
        uint32_t storedTick = 0;
        int64_t begin = 0;  // where its data starts in the demo file
        int64_t end = 0;
    };
    // A record boundary of the store's data and the game time there, on a
    // clock that never goes back (a new game state goes on from the time
    // before it).
    struct Boundary {
        int64_t offset = 0;
        int64_t gameMs = 0;
    };
    enum class Mode {
        Undecided,  // nothing released yet
        Raw,        // stored frames go out as they are, by wall-clock time
        Cut,        // the data is cut into frames of the view's own
    };
    struct Demo {
        uint64_t id = 0;
        vek::GameLetter letter;
        uint32_t startTick = 0;
        // Reads the store's data record by record for the game times.
        std::unique_ptr<vek::demo::DemoTracker> lookahead;
        std::optional<int32_t> lastTime;
        int64_t gameMs = 0;               // the newest record's, on the boundary clock
        std::deque<Boundary> boundaries;  // not released yet, in order
        std::deque<Chunk> chunks;         // not wholly released, in order
        int32_t chunksStored = 0;
        int32_t chunksDone = 0;  // wholly released (left the deque)
        int64_t storedEnd = 0;   // end of the data stored
        int64_t releasable = 0;  // the data up to here may go out
        int64_t released = 0;    // the data up to here went out
        bool ended = false;
        uint32_t endTick = 0;
        Mode mode = Mode::Undecided;
    };

    Demo& Newest() { return demos_.back(); }
    // Feeds data to the lookahead cut at record ends, noting each boundary.
    void Look(Demo& demo, const QByteArray& data);
    void NoteBoundary(Demo& demo);
    // The served demo's releasable point as of now.
    void UpdateReleasable(Demo& demo, uint32_t now);
    bool EndDue(const Demo& demo, uint32_t now) const;
    bool Due(uint32_t storedTick, uint32_t now) const;
    // Hands out at most one new frame of the served demo (raw mode: every
    // frame due).
    void Release(Demo& demo, uint32_t now);
    void ReleaseCut(Demo& demo, uint32_t now);
    // A released frame, once the served tracker has read its data.
    void AddFrame(const QByteArray& frame, uint32_t now);
    void FeedServedTracker(const QByteArray& data);
    // The served demo is released in full and another waits.
    bool Finished(const Demo& demo) const;
    void Serve(const Demo& demo);
    QByteArray BuildEntryFrame() const;

    const uint32_t delayMs_;
    TrackerFactory factory_;
    bool offerHttpEntries_ = false;
    // The demo served first, then those stored after it, oldest first.
    std::deque<Demo> demos_;

    // The served demo's released frames and what is derived from them.
    TPacketList frames_;
    std::unique_ptr<vek::demo::DemoTracker> tracker_;
    DerivedFrames derived_;
    std::deque<RelayEntryFrame> httpEntries_;
    uint32_t lastHttpEntryTick_ = 0;
};

}  // namespace vek
