// The factory of DemoTracker: the one file of the demo library that knows
// every game's tracker, so that the base class builds on none of them.
#include <memory>

#include "demo/demo_tracker.h"
#include "demo/quake2_tracker.h"
#include "demo/quake3_tracker.h"

namespace vek::demo {
namespace {

// A tracker for a game no reader exists for: unreadable from the start.
class NoTracker : public DemoTracker {
public:
    NoTracker() : DemoTracker(1) { MakeUnreadable(QStringLiteral("no demo reader for this game")); }

protected:
    std::optional<int32_t> ReadRecordHeader(const char*, int32_t&) const override {
        throw DemoError("no demo reader for this game");
    }
    void OnRecord(const Record&) override {}
    bool CanEnterHere() const override { return false; }
    void KeepEntryState() override {}
    QByteArray BuildHead() const override { return QByteArray(); }
};

}  // namespace

std::unique_ptr<DemoTracker> DemoTracker::ForGame(char gameLetter) {
    switch (gameLetter) {
        case '3':
            return MakeQuake3Tracker();
        case '2':
            return MakeQuake2Tracker();
        default:
            return std::make_unique<NoTracker>();
    }
}

}  // namespace vek::demo
