/*
 * Adapts the generic demo tracker to Quake II records: it checks each record's little-endian
 * length, feeds the message to a session reader and then a match reader, and reports each
 * server-data or frame event to the base class. The entry state is a copy taken only when
 * KeepEntryState runs, so BuildHead describes that entry point, not the latest record.
 */
#include "demo/quake2_tracker.h"

#include <string>

#include "demo/little_endian.h"
#include "demo/quake2_head.h"
#include "demo/quake2_protocol.h"

namespace vek::demo {

Quake2Tracker::Quake2Tracker() : DemoTracker(quake2::kRecordHeaderSize) {}

std::optional<int32_t> Quake2Tracker::ReadRecordHeader(const char* header, int32_t&) const {
    const int32_t length = ReadLittle32(header);
    // Tested before the range check, since the end marker is negative and would otherwise throw.
    if (length == quake2::kEndMarkerLength) return std::nullopt;
    if (length < 0 || length > quake2::kMaxMessageLength) {
        throw DemoError("record length " + std::to_string(length) +
                        ": a Quake II demo message holds 0 to " +
                        std::to_string(quake2::kMaxMessageLength) + " bytes");
    }
    return length;
}

void Quake2Tracker::OnRecord(const Record& record) {
    reader_.ReadMessage(record.Message);
    match_.OnMessage(reader_.State(), reader_.Events());
    // Events are reported in the order the message produced them, after the match reader has seen
    // the same events.
    for (const quake2::Session::Event& event : reader_.Events()) {
        if (event.ServerData) {
            NoteGameState();
        } else {
            NoteSnapshot(event.ServerTime, event.Shown);
        }
    }
}

QByteArray Quake2Tracker::GameIdentity() const {
    const quake2::DemoState& state = reader_.State();
    // Empty until a server data message has been read, so no identity exists before the opening.
    if (!state.ServerDataRead) return QByteArray();
    const quake2::ServerData& data = state.ServerData;
    const QList<QByteArray> parts = {QByteArray::number(data.Protocol),
                                     QByteArray::number(data.ServerCount), data.GameDir,
                                     QByteArray::number(data.PlayerNum), data.LevelName};
    return parts.join('\n');
}

bool Quake2Tracker::CanEnterHere() const {
    return reader_.State().CanEnter();
}

void Quake2Tracker::KeepEntryState() {
    // A copy that shares every part with the reader's state.
    entryState_ = reader_.State();
}

QByteArray Quake2Tracker::BuildHead() const {
    return quake2::BuildEntryHead(entryState_);
}

std::unique_ptr<DemoTracker> MakeQuake2Tracker() {
    return std::make_unique<Quake2Tracker>();
}

}  // namespace vek::demo
