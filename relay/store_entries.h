#pragma once

#include <QByteArray>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "demo/demo_tracker.h"
#include "relay/delayed_view.h"
#include "relay/derived_frames.h"
#include "relay/relay_config.h"
#include "relay/relay_store.h"
#include "relay/viewer_tier.h"

namespace vek {

// The store as viewers are served it undelayed, and what the relay builds
// from it for those who do not take the demo from its packet 000: the
// tracker following the demo, the entry frame for a joining viewer, stored
// packets under a viewer's own numbers, and the entry frames offered over
// HTTP. Everything built stands for the store's bytes as they are: a
// replaced packet or a new demo drops what was built from the old ones.
class StoreEntries final : public FrameSource {
public:
    // Entry frames offered over HTTP: a new one at most this often, so that
    // caches share them, and only the newest few kept.
    static constexpr uint32_t kHttpEntrySpacingMs = 3000;
    static constexpr size_t kHttpEntriesKept = 4;
    // The most bytes a frame's body may inflate to for the relay to read it:
    // far more than a camera's piece (some kB a second) or an entry frame
    // holds, and little enough that reading it takes a small share of a
    // pump pass. A frame past it is not read: the demo is served whole from
    // there on, as one the relay cannot read.
    static constexpr int64_t kMaxFollowedBodyBytes = DelayedView::kMaxReadBodyBytes;

    using TrackerFactory = std::function<std::unique_ptr<demo::DemoTracker>(char letter)>;

    // Reads the store and the game letter of config, which outlive it.
    StoreEntries(const RelayStore& store, const RelayConfig& config)
        : store_(store), config_(config) {}
    StoreEntries(const StoreEntries&) = delete;
    StoreEntries& operator=(const StoreEntries&) = delete;

    void SetTrackerFactory(TrackerFactory factory) { trackerFactory_ = std::move(factory); }
    const TrackerFactory& Factory() const { return trackerFactory_; }
    // HTTP entries are made from now on (with RelayJoin::Live and no delay).
    void OfferHttpEntries() { offerHttpEntries_ = true; }
    bool OffersHttpEntries() const { return offerHttpEntries_; }

    // The demo as read so far; null when it could not be read.
    const demo::DemoTracker* Tracker() const {
        return tracker_ && tracker_->Readable() ? tracker_.get() : nullptr;
    }
    // Oldest first.
    const std::deque<RelayEntryFrame>& HttpEntries() const { return httpEntries_; }

    // Start-up: nothing followed, nothing built.
    void Reset();
    // A new demo, followed by a new tracker for the game letter: nothing
    // built from the demo before is kept.
    void BeginDemo();
    // Stored packet index was replaced: the demo is no longer what the
    // tracker read (it is served whole from here on), and what was built
    // from the old bytes goes.
    void OnFrameReplaced(int32_t index);
    // Feeds a newly stored frame's data to the tracker; a frame that does not
    // inflate, or inflates past kMaxFollowedBodyBytes, ends following this
    // demo. Now and then (makeHttpEntries) a new HTTP entry is made at now.
    void Follow(const QByteArray& frame, uint32_t now, bool makeHttpEntries);

    // FrameSource: the stored packets.
    int32_t Count() const override { return store_.Packets().Count(); }
    const QByteArray& Frame(int32_t index) const override {
        return store_.Packets().Items(index).Data;
    }
    QByteArray Renumbered(int32_t index, int32_t number) override {
        return derived_.Renumbered(store_.Packets(), index, number);
    }
    // Built once per stored count.
    QByteArray JoinEntry() override {
        return derived_.JoinEntry(Tracker(), config_.GameLetter(), Count());
    }

private:
    const RelayStore& store_;
    const RelayConfig& config_;
    TrackerFactory trackerFactory_ = &demo::DemoTracker::ForGame;
    std::unique_ptr<demo::DemoTracker> tracker_;
    // The entry frame for joining viewers and the renumbered packets.
    DerivedFrames derived_;
    bool offerHttpEntries_ = false;
    std::deque<RelayEntryFrame> httpEntries_;
    uint32_t lastHttpEntryTick_ = 0;
};

}  // namespace vek
