#include "demo/quake2_tracker.h"

#include <cstring>
#include <string>

#include "demo/q2_head.h"
#include "demo/q2_protocol.h"

namespace vek::demo {

Quake2Tracker::Quake2Tracker() : DemoTracker(4) {}

std::optional<int32_t> Quake2Tracker::ReadRecordHeader(const char* header, int32_t&) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(header);
    const auto length = int32_t(uint32_t(bytes[0]) | (uint32_t(bytes[1]) << 8) |
                                (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24));
    if (length == -1) return std::nullopt;
    if (length < 0 || length > q2::kMaxMessage) {
        throw DemoError("record length " + std::to_string(length) +
                        ": a Quake II demo message holds 0 to " + std::to_string(q2::kMaxMessage) +
                        " bytes");
    }
    return length;
}

void Quake2Tracker::OnRecord(const Record& record) {
    reader_.ReadMessage(record.Message);
    match_.OnMessage(reader_.State(), reader_.Events());
    for (const q2::DemoReader::Event& event : reader_.Events()) {
        if (event.serverData) {
            NoteGameState();
        } else {
            NoteSnapshot(event.serverTime, event.shown);
        }
    }
}

bool Quake2Tracker::CanEnterHere() const {
    return reader_.State().CanEnter();
}

void Quake2Tracker::KeepEntryState() {
    // A copy that shares every part with the reader's state.
    entryState_ = reader_.State();
}

QByteArray Quake2Tracker::BuildHead() const {
    return q2::BuildEntryHead(entryState_);
}

std::unique_ptr<DemoTracker> MakeQuake2Tracker() {
    return std::make_unique<Quake2Tracker>();
}

}  // namespace vek::demo
