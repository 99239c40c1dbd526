#include "demo/quake3_tracker.h"

#include <QtEndian>
#include <string>

#include "demo/quake3_bits.h"
#include "demo/quake3_head.h"

namespace vek::demo {

Quake3Tracker::Quake3Tracker() : DemoTracker(8) {}

const Quake3Tracker* Quake3Tracker::Of(const DemoTracker& tracker) {
    return dynamic_cast<const Quake3Tracker*>(&tracker);
}

std::optional<int32_t> Quake3Tracker::ReadRecordHeader(const char* header, int32_t& sequence) {
    sequence = qFromLittleEndian<int32_t>(header);
    const int32_t length = qFromLittleEndian<int32_t>(header + 4);
    if (length == -1) return std::nullopt;  // the end marker
    std::string fault;
    if (length < 0) {
        fault = "negative record length " + std::to_string(length);
    } else if (length > quake3::kMaxMessageLength) {
        fault = "record length " + std::to_string(length) + " exceeds " +
                std::to_string(quake3::kMaxMessageLength);
    } else {
        return length;
    }
    if (!sawGameState_) fault = "not a Quake III demo of protocol 66 to 71: " + fault;
    throw DemoError(fault);
}

void Quake3Tracker::OnRecord(const Record& record) {
    std::vector<quake3::MessageEvent> events;
    try {
        events = session_.ReadMessage(record.Sequence, record.Message);
    } catch (const DemoError& error) {
        // Say where, and whether the file was ever a demo this reader knows.
        const std::string where = " (message " + std::to_string(record.Sequence) + " at byte " +
                                  std::to_string(record.Offset) + ")";
        if (!sawGameState_) {
            throw DemoError(std::string("not a Quake III demo of protocol 66 to 71: ") +
                            error.what() + where);
        }
        throw DemoError(error.what() + where);
    }
    lastSequence_ = record.Sequence;
    match_.OnMessage(session_, events);
    for (const quake3::MessageEvent& event : events) {
        if (event.What == quake3::MessageEvent::Kind::GameState) {
            sawGameState_ = true;
            NoteGameState();
        } else if (event.What == quake3::MessageEvent::Kind::Snapshot) {
            NoteSnapshot(event.ServerTime, event.Shown);
        }
    }
}

bool Quake3Tracker::CanEnterHere() const {
    return session_.HasGameState() && !session_.Strings().GroupOpen();
}

void Quake3Tracker::KeepEntryState() {
    entry_ = session_;
    entryLastSequence_ = lastSequence_;
}

QByteArray Quake3Tracker::BuildHead() const {
    return quake3::BuildEntryHead(entry_, entryLastSequence_);
}

std::unique_ptr<DemoTracker> MakeQuake3Tracker() {
    return std::make_unique<Quake3Tracker>();
}

}  // namespace vek::demo
