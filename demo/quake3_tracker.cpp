#include "demo/quake3_tracker.h"

namespace vek::demo {
namespace {

// Until the reader exists every stream of this game is opaque.
class Quake3Tracker : public DemoTracker {
public:
    Quake3Tracker() : DemoTracker(1) { MakeUnreadable(QStringLiteral("not read yet")); }

protected:
    std::optional<int32_t> ReadRecordHeader(const char*, int32_t&) override { return 0; }
    void OnRecord(const Record&) override {}
    bool CanEnterHere() const override { return false; }
    void KeepEntryState() override {}
    QByteArray BuildHead() const override { return QByteArray(); }
};

}  // namespace

std::unique_ptr<DemoTracker> MakeQuake3Tracker() {
    return std::make_unique<Quake3Tracker>();
}

}  // namespace vek::demo
