/*
 * Adapts the Quake III session to the generic demo tracker. It parses each record header into a
 * sequence and a length, hands the message to the session, and forwards the resulting events to
 * the match reader and then to the base class's game state and snapshot notes. At each entry point
 * it keeps a copy of the session, which BuildHead turns into a head.
 */
#include "demo/quake3_tracker.h"

#include <string>

#include "demo/little_endian.h"
#include "demo/quake3_commands.h"
#include "demo/quake3_head.h"
#include "demo/quake3_message.h"

namespace vek::demo {

namespace {

// The start of a fault in data that never was a demo of this format.
std::string NotThisFormat() {
    // Names the supported protocol range from the first and last entries of kProtocols.
    return "not a Quake III demo of protocol " + std::to_string(quake3::kProtocols.front()) +
           " to " + std::to_string(quake3::kProtocols.back()) + ": ";
}

}  // namespace

Quake3Tracker::Quake3Tracker() : DemoTracker(quake3::kRecordHeaderSize) {}

const Quake3Tracker* Quake3Tracker::Of(const DemoTracker& tracker) {
    return dynamic_cast<const Quake3Tracker*>(&tracker);
}

std::optional<int32_t> Quake3Tracker::ReadRecordHeader(const char* header,
                                                       int32_t& sequence) const {
    // The header holds two little-endian 32-bit values: the sequence at offset 0, then the message
    // length.
    sequence = ReadLittle32(header);
    const int32_t length = ReadLittle32(header + 4);
    // The end marker length ends the demo, and nullopt tells the caller no records follow.
    if (length == quake3::kEndMarkerLength) return std::nullopt;
    std::string fault;
    if (length < 0) {
        fault = "negative record length " + std::to_string(length);
    } else if (length > quake3::kMaxMessageLength) {
        fault = "record length " + std::to_string(length) + " exceeds " +
                std::to_string(quake3::kMaxMessageLength);
    } else {
        return length;
    }
    // Before any game state has been read, a bad length is reported as the file not being this
    // format at all.
    if (!sawGameState_) fault = NotThisFormat() + fault;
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
            throw DemoError(NotThisFormat() + error.what() + where);
        }
        throw DemoError(error.what() + where);
    }
    // Updated only after a message reads without error, so it always names the last whole record.
    lastSequence_ = record.Sequence;
    // The match reader sees the whole message's events before the base class is told of them.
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

QByteArray Quake3Tracker::GameIdentity() const {
    if (!session_.HasGameState()) return QByteArray();
    const QList<QByteArray> parts = {
        QByteArray::number(session_.Protocol()),
        quake3::InfoValue(Configstring(quake3::kCsServerInfo), "mapname"),
        quake3::InfoValue(Configstring(quake3::kCsSystemInfo), "sv_serverid"),
        QByteArray::number(session_.ClientNum()),
        QByteArray::number(session_.ChecksumFeed()),
    };
    return parts.join('\n');
}

bool Quake3Tracker::CanEnterHere() const {
    // An entry point needs a game state and must not split a group of big-configstring pieces.
    return session_.HasGameState() && !session_.Strings().GroupOpen();
}

void Quake3Tracker::KeepEntryState() {
    // A Session copy shares its large parts, so this copy is cheap; lastSequence_ is the record
    // just read, before the boundary.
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
