#include "demo/quake3_head.h"

#include <string>

#include "demo/demo_error.h"
#include "demo/little_endian.h"

namespace vek::demo::quake3 {
namespace {

QByteArray Finish(const BitWriter& writer, const char* what) {
    QByteArray message = writer.Bytes();
    if (message.size() > kMaxMessageLength) {
        throw DemoError(std::string(what) + " does not fit in a message");
    }
    return message;
}

}  // namespace

QByteArray DemoRecord(int32_t sequence, const QByteArray& message) {
    QByteArray record;
    record.reserve(kRecordHeaderSize + message.size());
    AppendLittle32(record, sequence);
    AppendLittle32(record, static_cast<int32_t>(message.size()));
    record += message;
    return record;
}

QByteArray GameStateMessage(const Session& session) {
    BitWriter writer;
    writer.WriteLong(session.ReliableAcknowledge());
    writer.WriteByte(kOpGameState);
    writer.WriteLong(session.ServerCommandSequence());
    const QList<QByteArray>& strings = session.Strings().All();
    for (int index = 0; index < strings.size(); ++index) {
        if (strings[index].isEmpty()) continue;
        writer.WriteByte(kOpConfigstring);
        writer.WriteShort(index);
        writer.WriteString(strings[index], kBigInfoString);
    }
    const Baselines& baselines = session.EntityBaselines();
    for (int number = 0; number < kMaxEntities; ++number) {
        if (!baselines.Sent.test(static_cast<size_t>(number))) continue;
        const EntityState& baseline = baselines.States[static_cast<size_t>(number)];
        writer.WriteByte(kOpBaseline);
        // A baseline the server sent as removed reads back as removed.
        if (baseline.Number != number) {
            WriteRemovedEntity(writer, number);
        } else {
            WriteDeltaEntity(writer, EntityState{}, baseline);
        }
    }
    writer.WriteByte(kOpEof);
    writer.WriteLong(session.ClientNum());
    writer.WriteLong(session.ChecksumFeed());
    writer.WriteByte(kOpEof);
    return Finish(writer, "the game state");
}

QByteArray BaseSnapshotMessage(const Session& session, const Snapshot& snapshot) {
    BitWriter writer;
    writer.WriteLong(session.ReliableAcknowledge());
    writer.WriteByte(kOpSnapshot);
    writer.WriteLong(snapshot.ServerTime);
    writer.WriteByte(0);  // no delta: entities against the baselines
    // Not active: the game skips such a snapshot when it looks for the first
    // one to show (the client's first-snapshot check, and cgame's choice of
    // its initial snapshot), yet keeps it as a delta base. So the game
    // begins showing at the entry point's own first snapshot instead of
    // playing up to 1.4 s of older ones first, and the messages after the
    // entry point still find every base they delta from.
    writer.WriteByte(snapshot.SnapFlags | kSnapFlagNotActive);
    writer.WriteByte(static_cast<int>(snapshot.AreaMask.size()));
    for (const char byte : snapshot.AreaMask) writer.WriteByte(static_cast<uint8_t>(byte));
    WriteDeltaPlayerState(writer, PlayerState{}, snapshot.Player);
    const Baselines& baselines = session.EntityBaselines();
    for (const EntityState& entity : snapshot.Entities) {
        WriteDeltaEntity(writer, baselines.States[static_cast<size_t>(entity.Number)], entity);
    }
    writer.WriteBits(kNoEntity, kEntityNumberBits);
    writer.WriteByte(kOpEof);
    return Finish(writer, "a snapshot");
}

QByteArray BuildEntryHead(const Session& session, int32_t lastSequence) {
    // Every snapshot a message after the boundary may delta from: those of
    // the kMaxDeltaDistance messages before the next one.
    std::vector<std::shared_ptr<const Snapshot>> bases;
    const int64_t next = static_cast<int64_t>(lastSequence) + 1;
    for (int64_t n = next - kMaxDeltaDistance; n < next; ++n) {
        if (n < INT32_MIN) continue;
        if (auto snapshot = session.Kept(static_cast<int32_t>(n))) bases.push_back(snapshot);
    }
    // The game state is stored as the message before the first snapshot, as
    // the game stores it when it starts a recording.
    const int32_t gameStateSequence =
        bases.empty() ? lastSequence
                      : static_cast<int32_t>(static_cast<int64_t>(bases.front()->MessageNum) - 1);
    QByteArray head = DemoRecord(gameStateSequence, GameStateMessage(session));
    for (const auto& snapshot : bases) {
        head += DemoRecord(snapshot->MessageNum, BaseSnapshotMessage(session, *snapshot));
    }
    return head;
}

}  // namespace vek::demo::quake3
