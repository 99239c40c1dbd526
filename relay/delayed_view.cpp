#include "relay/delayed_view.h"

#include <algorithm>

#include "common/tick_count.h"
#include "relay/demo_read.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"

namespace vek {

namespace {

// The data of a stored frame; none when its body is not a zlib stream or
// inflates past what the view reads of a frame.
std::optional<QByteArray> Inflated(const QByteArray& frame) {
    std::optional<QByteArray> data;
    TryReadDemo(
        [&] { data = InflateBody(frame.mid(kFrameHeaderSize), DelayedView::kMaxReadBodyBytes); });
    return data;
}

}  // namespace

DelayedView::DelayedView(uint32_t delayMs, TrackerFactory factory)
    : delayMs_(delayMs), factory_(std::move(factory)) {}

DelayedView::~DelayedView() = default;

// ---------------------------------------------------------------- the store

void DelayedView::BeginDemo(uint64_t demoId, vek::GameLetter gameLetter, uint32_t now) {
    EndDemo(now);
    Demo demo;
    demo.id = demoId;
    demo.letter = gameLetter;
    demo.startTick = now;
    demo.lookahead = factory_(gameLetter.Byte());
    demos_.push_back(std::move(demo));
    if (demos_.size() == 1) Serve(demos_.front());
}

void DelayedView::EndDemo(uint32_t now) {
    if (demos_.empty() || Newest().ended) return;
    Newest().ended = true;
    Newest().endTick = now;
}

void DelayedView::OnFrameStored(const QByteArray& frame, uint32_t now) {
    if (demos_.empty()) return;
    Demo& demo = Newest();
    Chunk chunk;
    chunk.raw = frame;  // shared with the store, not copied
    chunk.data = Inflated(frame);
    chunk.storedTick = now;
    chunk.begin = demo.storedEnd;
    chunk.end = demo.storedEnd + (chunk.data ? chunk.data->size() : 0);
    demo.storedEnd = chunk.end;
    demo.chunksStored += 1;
    if (chunk.data) {
        Look(demo, *chunk.data);
    } else {
        // Not a demo: what follows is delayed by wall-clock time.
        demo.lookahead.reset();
    }
    demo.chunks.push_back(std::move(chunk));
}

void DelayedView::OnFrameReplaced(int32_t index, const QByteArray& frame) {
    if (demos_.empty()) return;
    Demo& demo = Newest();
    demo.lookahead.reset();
    const int32_t at = index - demo.chunksDone;
    if (demo.mode == Mode::Raw) {
        if (at >= 0 && at < static_cast<int32_t>(demo.chunks.size())) {
            demo.chunks[static_cast<size_t>(at)].raw = frame;
        } else if (at < 0 && demos_.size() == 1 && index < frames_.Count()) {
            // Released already: replaced where it is served, as in the store.
            frames_.Replace(index, frame);
            derived_.Clear();
        }
        return;
    }
    // A frame none of whose data went out yet takes the new bytes; one that
    // went out, even in part, stays as it was released.
    if (at < 0 || at >= static_cast<int32_t>(demo.chunks.size())) return;
    Chunk& chunk = demo.chunks[static_cast<size_t>(at)];
    if (chunk.begin < demo.released) return;
    chunk.raw = frame;
    chunk.data = Inflated(frame);
    int64_t offset = chunk.begin;
    for (size_t i = static_cast<size_t>(at); i < demo.chunks.size(); ++i) {
        Chunk& later = demo.chunks[i];
        later.begin = offset;
        later.end = offset + (later.data ? later.data->size() : 0);
        offset = later.end;
    }
    demo.storedEnd = offset;
    // The boundaries from there on no longer describe the data.
    while (!demo.boundaries.empty() && demo.boundaries.back().offset > chunk.begin) {
        demo.boundaries.pop_back();
    }
    demo.releasable = std::min(demo.releasable, chunk.begin);
}

void DelayedView::Look(Demo& demo, const QByteArray& data) {
    vek::demo::DemoTracker* look = demo.lookahead.get();
    if (look == nullptr || !look->Readable()) return;
    // Fed one record at a time, so that the game time at every record
    // boundary is known. The tracker's pending bytes start at a boundary.
    const QByteArray pending = look->Pending();
    const std::vector<int64_t> ends = look->WholeRecordEnds(pending + data);
    int64_t fed = 0;
    for (const int64_t end : ends) {
        const int64_t upTo = end - pending.size();
        if (upTo <= fed) continue;
        look->Feed(QByteArrayView(data).sliced(fed, upTo - fed));
        fed = upTo;
        if (!look->Readable()) return;
        NoteBoundary(demo);
    }
    if (fed < data.size()) {
        look->Feed(QByteArrayView(data).sliced(fed));
        if (look->Readable()) NoteBoundary(demo);
    }
}

void DelayedView::NoteBoundary(Demo& demo) {
    const vek::demo::DemoTracker& look = *demo.lookahead;
    const std::optional<int32_t> time = look.LatestTime();
    if (time) {
        // A new game state may start the server's clock again: the boundary
        // clock goes on from where it was.
        if (demo.lastTime && *time > *demo.lastTime) demo.gameMs += *time - *demo.lastTime;
        demo.lastTime = time;
    }
    const int64_t offset = look.WholeRecordsEnd();
    if (!demo.boundaries.empty() && demo.boundaries.back().offset >= offset) {
        demo.boundaries.back().gameMs = demo.gameMs;
        return;
    }
    // Records that do not move the game time on are released together with
    // the one before them: one boundary stands for them all, so that a
    // stream of tiny records keeps a boundary per game time, not per record.
    if (!demo.boundaries.empty() && demo.boundaries.back().gameMs == demo.gameMs &&
        demo.boundaries.back().offset > demo.releasable) {
        demo.boundaries.back().offset = offset;
        return;
    }
    if (offset <= demo.releasable) return;
    demo.boundaries.push_back(Boundary{offset, demo.gameMs});
}

// ---------------------------------------------------------------- the pump

bool DelayedView::Due(uint32_t storedTick, uint32_t now) const {
    return vek::TickReached(now, storedTick + delayMs_);
}

bool DelayedView::EndDue(const Demo& demo, uint32_t now) const {
    return demo.ended && Due(demo.endTick, now);
}

bool DelayedView::Finished(const Demo& demo) const {
    return demo.chunksStored == 0 || (demo.ended && demo.chunks.empty());
}

bool DelayedView::Advance(uint32_t now) {
    if (demos_.empty()) return false;
    bool moved = false;
    // A demo released in full (or one that never held a frame) gives way to
    // the next.
    while (demos_.size() > 1 && Finished(demos_.front())) {
        demos_.pop_front();
        Serve(demos_.front());
        moved = true;
    }
    Demo& demo = demos_.front();
    UpdateReleasable(demo, now);
    Release(demo, now);
    return moved;
}

void DelayedView::UpdateReleasable(Demo& demo, uint32_t now) {
    if (EndDue(demo, now)) {
        demo.releasable = demo.storedEnd;
        demo.boundaries.clear();
        return;
    }
    // Every record at most S behind the newest one.
    const int64_t limit = demo.gameMs - static_cast<int64_t>(delayMs_);
    while (!demo.boundaries.empty() && demo.boundaries.front().gameMs <= limit) {
        demo.releasable = std::max(demo.releasable, demo.boundaries.front().offset);
        demo.boundaries.pop_front();
    }
    // Data that cannot be read: each frame's S seconds after it was stored.
    if (!demo.lookahead || !demo.lookahead->Readable()) {
        for (const Chunk& chunk : demo.chunks) {
            if (!Due(chunk.storedTick, now)) break;
            demo.releasable = std::max(demo.releasable, chunk.end);
        }
    }
}

void DelayedView::Release(Demo& demo, uint32_t now) {
    if (demo.mode == Mode::Undecided) {
        if (!demo.lookahead || !demo.lookahead->Readable()) {
            demo.mode = Mode::Raw;
        } else if (demo.releasable > 0) {
            demo.mode = Mode::Cut;
        } else {
            return;
        }
    }
    if (demo.mode == Mode::Cut) {
        ReleaseCut(demo, now);
        return;
    }
    // As stored, each S seconds after it came.
    while (!demo.chunks.empty() &&
           (Due(demo.chunks.front().storedTick, now) || EndDue(demo, now))) {
        const Chunk& chunk = demo.chunks.front();
        if (chunk.data) {
            FeedServedTracker(*chunk.data);
        } else {
            tracker_.reset();
        }
        AddFrame(chunk.raw, now);
        demo.released = chunk.end;
        demo.chunksDone += 1;
        demo.chunks.pop_front();
    }
}

void DelayedView::ReleaseCut(Demo& demo, uint32_t now) {
    auto dropReleased = [&demo] {
        while (!demo.chunks.empty() && demo.chunks.front().data &&
               demo.chunks.front().end <= demo.released) {
            demo.chunks.pop_front();
            demo.chunksDone += 1;
        }
    };
    dropReleased();
    if (demo.chunks.empty()) return;
    const int32_t number = frames_.Count();
    if (number > vek::kMaxPacketNumber) return;

    const Chunk& front = demo.chunks.front();
    if (!front.data) {
        // A frame that is not a zlib stream goes out as it came, under the
        // view's next number, once due.
        if (!Due(front.storedTick, now) && !EndDue(demo, now)) return;
        tracker_.reset();
        AddFrame(vek::WithPacketNumber(front.raw, number), now);
        demo.chunks.pop_front();
        demo.chunksDone += 1;
        return;
    }

    if (number == 0) {
        // The demo's first frame goes out as the camera sent it, once all of
        // it may: a demo that goes on from the one before (the camera's next
        // demo of the same recording) starts with an entry head and the
        // records it repeats, and a viewer sees that it goes on from its file
        // only in one piece.
        if (demo.releasable < front.end && !EndDue(demo, now)) return;
        const QByteArray data = *front.data;
        const QByteArray raw = vek::WithPacketNumber(front.raw, 0);
        FeedServedTracker(data);
        AddFrame(raw, now);
        demo.released = front.end;
        dropReleased();
        return;
    }

    // The data from the released point on, up to the releasable point, up to
    // a frame that is not a zlib stream, and no more than one frame holds
    // (but the last number takes whatever is left).
    const int64_t end = number == vek::kMaxPacketNumber
                            ? demo.releasable
                            : std::min(demo.releasable, demo.released + kMaxFrameData);
    QByteArray data;
    int32_t done = demo.chunksDone;
    for (const Chunk& chunk : demo.chunks) {
        if (!chunk.data || chunk.begin >= end) break;
        const int64_t from = std::max(demo.released, chunk.begin) - chunk.begin;
        const int64_t to = std::min(end, chunk.end) - chunk.begin;
        data += QByteArrayView(*chunk.data).sliced(from, to - from);
        if (chunk.end > end) break;
        ++done;
    }
    if (data.isEmpty()) return;
    // The view numbers at most one frame more than the camera's frames it
    // released in full, and keeps the last number for the end of the demo:
    // a demo the camera fits into 1,000 frames fits the view too.
    if (number > done) return;
    if (number == vek::kMaxPacketNumber &&
        !(EndDue(demo, now) && demo.released + data.size() == demo.storedEnd)) {
        return;
    }
    const QByteArray body = vek::CompressPiece(data);
    // Only the last number's frame can come near the limit (S seconds of a
    // demo the camera cut into 1,000 frames); a body past it cannot be sent.
    if (body.size() > vek::kMaxBodyLength) return;
    const QByteArray frame = vek::BuildFrame(demo.letter.Byte(), number, body);
    FeedServedTracker(data);
    AddFrame(frame, now);
    demo.released += data.size();
    dropReleased();
}

void DelayedView::AddFrame(const QByteArray& frame, uint32_t now) {
    frames_.Add(frame);
    if (!offerHttpEntries_) return;
    // A new entry for HTTP followers now and then; the newest few are kept.
    const bool due =
        httpEntries_.empty() || vek::TicksSince(now, lastHttpEntryTick_) >= kHttpEntrySpacingMs;
    if (!due || frames_.Count() < 2) return;
    QByteArray entry = BuildEntryFrame();
    if (entry.isEmpty()) return;
    httpEntries_.push_back(RelayEntryFrame{frames_.Count() - 1, entry});
    while (httpEntries_.size() > kHttpEntriesKept) httpEntries_.pop_front();
    lastHttpEntryTick_ = now;
}

void DelayedView::FeedServedTracker(const QByteArray& data) {
    if (tracker_ && tracker_->Readable()) tracker_->Feed(data);
}

void DelayedView::Serve(const Demo& demo) {
    frames_.Clear();
    tracker_ = factory_(demo.letter.Byte());
    derived_.Clear();
    httpEntries_.clear();
}

// ---------------------------------------------------------------- served

uint64_t DelayedView::DemoId() const {
    return demos_.empty() ? 0 : demos_.front().id;
}

vek::GameLetter DelayedView::GameLetter() const {
    return demos_.empty() ? vek::GameLetter() : demos_.front().letter;
}

uint32_t DelayedView::DemoStartTick() const {
    return demos_.empty() ? 0 : demos_.front().startTick;
}

const vek::demo::DemoTracker* DelayedView::Tracker() const {
    return tracker_ && tracker_->Readable() ? tracker_.get() : nullptr;
}

int64_t DelayedView::HeldBytes() const {
    int64_t held = 0;
    for (const Demo& demo : demos_) {
        for (const Chunk& chunk : demo.chunks) {
            held += chunk.data ? chunk.data->size() : chunk.raw.size();
        }
    }
    return held;
}

size_t DelayedView::HeldBoundaries() const {
    size_t held = 0;
    for (const Demo& demo : demos_) held += demo.boundaries.size();
    return held;
}

QByteArray DelayedView::BuildEntryFrame() const {
    return vek::BuildEntryFrame(Tracker(), GameLetter());
}

QByteArray DelayedView::JoinEntry() {
    return derived_.JoinEntry(Tracker(), GameLetter(), frames_.Count());
}

QByteArray DelayedView::Renumbered(int32_t index, int32_t number) {
    return derived_.Renumbered(frames_, index, number);
}

}  // namespace vek
