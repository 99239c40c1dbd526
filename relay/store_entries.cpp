#include "relay/store_entries.h"

#include <algorithm>

#include "common/tick_count.h"
#include "relay/demo_read.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"

namespace vek {

void StoreEntries::Reset() {
    derived_.Clear();
    tracker_.reset();
}

void StoreEntries::BeginDemo() {
    derived_.Clear();
    tracker_.reset();
    httpEntries_.clear();
    // Followed in both join modes: the match is shown either way.
    tracker_ = trackerFactory_(config_.GameLetter().Byte());
}

void StoreEntries::OnFrameReplaced(int32_t index) {
    tracker_.reset();
    derived_.Clear();
    // An entry stands for the packets up to its frame: those that reach the
    // replaced one hold its old bytes.
    httpEntries_.erase(
        std::remove_if(httpEntries_.begin(), httpEntries_.end(),
                       [index](const RelayEntryFrame& entry) { return entry.Frame >= index; }),
        httpEntries_.end());
}

void StoreEntries::Follow(const QByteArray& frame, uint32_t now, bool makeHttpEntries) {
    if (!tracker_ || !tracker_->Readable()) return;
    const bool read = TryReadDemo(
        [&] { tracker_->Feed(InflateBody(frame.mid(kFrameHeaderSize), kMaxFollowedBodyBytes)); });
    if (!read) {
        // Not a demo this relay can follow (or not within a pass's share):
        // served whole from here on.
        tracker_.reset();
        derived_.Clear();
        return;
    }
    // A new entry for HTTP followers now and then; the newest few are kept.
    // None is made before the HTTP port listens.
    if (!makeHttpEntries || !offerHttpEntries_) return;
    const bool due =
        httpEntries_.empty() || TicksSince(now, lastHttpEntryTick_) >= kHttpEntrySpacingMs;
    if (!due || Count() < 2) return;
    QByteArray entry = BuildEntryFrame(Tracker(), config_.GameLetter());
    if (entry.isEmpty()) return;
    httpEntries_.push_back(RelayEntryFrame{Count() - 1, entry});
    while (httpEntries_.size() > kHttpEntriesKept) httpEntries_.pop_front();
    lastHttpEntryTick_ = now;
}

}  // namespace vek
