/*
 * Holds the client side of a demo's server messages. ReadMessage walks the ops of one message. It
 * folds game states and server commands into the configstrings and decodes snapshots as deltas.
 * Snapshots are kept in a ring of kSnapshotBackup slots indexed by message number. Each is decoded
 * against a kept base snapshot or, for entities not in it, against the last game state's
 * baselines. A game state clears the ring and the strings, and ReadMessage returns one
 * MessageEvent per game state, new command and snapshot, in message order.
 */
#include "demo/quake3_session.h"

#include <algorithm>
#include <string>

#include "demo/demo_error.h"

namespace vek::demo::quake3 {
namespace {

// Converting to unsigned before the modulus keeps negative numbers in 0..31, and Kept still checks
// the stored number.
size_t Slot(int64_t messageNum) {
    return static_cast<size_t>(static_cast<uint64_t>(messageNum) % kSnapshotBackup);
}

// Each skipped byte is a Huffman-coded byte of the stream, not one raw byte.
void SkipBytes(BitReader& reader, int count) {
    for (int i = 0; i < count; ++i) reader.ReadByte();
}

}  // namespace

std::vector<MessageEvent> Session::ReadMessage(int32_t sequence, QByteArrayView message) {
    BitReader reader(message);
    std::vector<MessageEvent> events;
    reliableAcknowledge_ = reader.ReadLong();
    for (;;) {
        const int op = reader.ReadByte();
        switch (op) {
            case kOpEof:
                // Only kOpEof ends a message; running out of bits first throws from the reader.
                return events;
            case kOpNop:
                break;
            case kOpServerCommand:
                if (std::optional<QByteArray> command = ReadServerCommand(reader)) {
                    MessageEvent event;
                    event.What = MessageEvent::Kind::ServerCommand;
                    event.Command = std::move(*command);
                    events.push_back(std::move(event));
                }
                break;
            case kOpGameState:
                ReadGameState(reader);
                events.push_back({MessageEvent::Kind::GameState, 0, false, {}});
                break;
            case kOpSnapshot:
                events.push_back(ReadSnapshot(reader, sequence));
                break;
            // The file's size follows only block 0, and the && leaves it unread for any other
            // block; a negative size there is the server's refusal.
            case kOpDownload: {
                // A piece of a file download: block number, the file's size
                // with the first block, then the piece.
                if (reader.ReadShort() == 0 && reader.ReadLong() < 0) {
                    throw DemoError("a download refused by the server");
                }
                const int size = reader.ReadShort();
                if (size < 0 || size > kMaxMessageLength)
                    throw DemoError("bad download piece size");
                SkipBytes(reader, size);
                break;
            }
            case kOpVoip:
            case kOpVoipOpus: {
                // Sender, generation, sequence, frames, size, 2 flag bits and
                // the encoded voice. The game reads no voice after a negative
                // sender, sequence or size, and neither do we.
                const int sender = reader.ReadShort();
                reader.ReadByte();
                const int32_t voipSequence = reader.ReadLong();
                reader.ReadByte();
                const int size = reader.ReadShort();
                reader.ReadBits(2);
                if (sender >= 0 && voipSequence >= 0 && size >= 0) SkipBytes(reader, size);
                break;
            }
            default:
                throw DemoError("unknown op " + std::to_string(op) + " in a message");
        }
    }
}

std::shared_ptr<const Snapshot> Session::Kept(int32_t messageNum) const {
    // A slot may still hold a snapshot 32 or more messages older; the number check rejects it.
    const std::shared_ptr<const Snapshot>& snapshot = kept_[Slot(messageNum)];
    if (snapshot && snapshot->MessageNum == messageNum) return snapshot;
    return nullptr;
}

void Session::ReadGameState(BitReader& reader) {
    // A game state starts the game afresh.
    strings_.Clear();
    kept_ = {};
    newest_.reset();
    hasGameState_ = false;
    // The baselines are built in a fresh object and installed only after the whole game state is
    // read, so a throw midway leaves the previous ones in place.
    auto baselines = std::make_shared<Baselines>();
    serverCommandSequence_ = reader.ReadLong();
    for (;;) {
        const int op = reader.ReadByte();
        if (op == kOpEof) break;
        if (op == kOpConfigstring) {
            const int index = reader.ReadShort();
            if (index < 0 || index >= kMaxConfigstrings) {
                throw DemoError("configstring index out of range");
            }
            strings_.SetFromGameState(index, reader.ReadString(kBigInfoString));
        } else if (op == kOpBaseline) {
            const int number = static_cast<int>(reader.ReadBits(kEntityNumberBits));
            // A baseline is a delta from an all-default entity state.
            baselines->States[static_cast<size_t>(number)] =
                ReadDeltaEntity(reader, EntityState{}, number);
            baselines->Sent.set(static_cast<size_t>(number));
        } else {
            throw DemoError("unknown op " + std::to_string(op) + " in a game state");
        }
    }
    clientNum_ = reader.ReadLong();
    checksumFeed_ = reader.ReadLong();
    baselines_ = std::move(baselines);

    // The protocol is checked once the strings are complete, and a failure leaves hasGameState_
    // false.
    protocol_ = ServerInfoProtocol();
    hasGameState_ = true;
}

int Session::ServerInfoProtocol() const {
    const QByteArray protocol = InfoValue(strings_.At(kCsServerInfo), "protocol");
    bool isNumber = false;
    const int number = protocol.toInt(&isNumber);
    if (!isNumber || !IsKnownProtocol(number)) {
        throw DemoError(protocol.isEmpty() ? std::string("the server info names no protocol")
                                           : "unknown protocol " + protocol.left(16).toStdString());
    }
    return number;
}

std::optional<QByteArray> Session::ReadServerCommand(BitReader& reader) {
    // The sequence and string are read even for a dropped command, so the stream stays aligned.
    const int32_t sequence = reader.ReadLong();
    QByteArray command = reader.ReadString(kMaxStringChars);
    // The game takes each command once: a repeated one is dropped.
    if (serverCommandSequence_ >= sequence) return std::nullopt;
    serverCommandSequence_ = sequence;
    // The old server info is copied before the command applies, so the protocol is checked only
    // when the info actually changed.
    const QByteArray serverInfo = strings_.At(kCsServerInfo);
    strings_.ApplyServerCommand(command);
    // A server keeps its protocol; a head carries the server info as it
    // stands, and must name the protocol its game state was read with.
    if (hasGameState_ && strings_.At(kCsServerInfo) != serverInfo &&
        ServerInfoProtocol() != protocol_) {
        throw DemoError("the server info changed its protocol");
    }
    return command;
}

MessageEvent Session::ReadSnapshot(BitReader& reader, int32_t messageNum) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->MessageNum = messageNum;
    snapshot->ServerTime = reader.ReadLong();
    const int deltaBack = reader.ReadByte();
    // For message 100 with deltaBack 3 the base is 97, found in slot 1 if that slot still holds
    // 97; DeltaNum records -1 when no delta is used.
    const int64_t baseNum = static_cast<int64_t>(messageNum) - deltaBack;
    snapshot->DeltaNum = deltaBack == 0 ? -1 : static_cast<int32_t>(std::max<int64_t>(baseNum, -1));
    snapshot->SnapFlags = reader.ReadByte();

    // A delta from a snapshot the game no longer has is read and dropped,
    // as the game drops it. A base number of 0 or less means no base.
    std::shared_ptr<const Snapshot> base;
    bool valid = true;
    if (deltaBack != 0 && baseNum > 0) {
        base = Kept(static_cast<int32_t>(baseNum));
        valid = base != nullptr;
    }

    const int areaBytes = reader.ReadByte();
    if (areaBytes > kMaxAreaMaskBytes) throw DemoError("area mask too long");
    snapshot->AreaMask.resize(areaBytes);
    for (int i = 0; i < areaBytes; ++i)
        snapshot->AreaMask[i] = static_cast<char>(reader.ReadByte());

    // An invalid delta is still decoded, against empty states, so the entities that follow start
    // at the right bit.
    snapshot->Player = ReadDeltaPlayerState(reader, base ? base->Player : PlayerState{});
    ReadEntities(reader, base.get(), *snapshot);

    MessageEvent event;
    event.What = MessageEvent::Kind::Snapshot;
    event.ServerTime = snapshot->ServerTime;
    // A snapshot flagged not active is still kept as a base, but is not shown.
    event.Shown = valid && (snapshot->SnapFlags & kSnapFlagNotActive) == 0;
    if (valid) Keep(std::move(snapshot));
    return event;
}

// Merges the sent entities into the base's list, both ascending. Lower-numbered base entities are
// copied unchanged. A sent entity in the base is a delta from it, and any other is a delta from
// its baseline. Base entities past the last sent one are appended.
void Session::ReadEntities(BitReader& reader, const Snapshot* base, Snapshot& snapshot) const {
    static const std::vector<EntityState> kNone;
    const std::vector<EntityState>& old = base ? base->Entities : kNone;
    size_t oldIndex = 0;
    int previous = -1;
    for (;;) {
        const int number = static_cast<int>(reader.ReadBits(kEntityNumberBits));
        if (number == kNoEntity) break;
        // Servers send entities by ascending number; the game's merge with
        // the base relies on it.
        if (number <= previous) throw DemoError("snapshot entities out of order");
        previous = number;
        while (oldIndex < old.size() && old[oldIndex].Number < number) {
            snapshot.Entities.push_back(old[oldIndex++]);
        }
        EntityState entity;
        if (oldIndex < old.size() && old[oldIndex].Number == number) {
            entity = ReadDeltaEntity(reader, old[oldIndex++], number);
        } else {
            entity =
                ReadDeltaEntity(reader, baselines_->States[static_cast<size_t>(number)], number);
        }
        // A delta that yields kNoEntity removes the entity from the new snapshot.
        if (entity.Number != kNoEntity) snapshot.Entities.push_back(entity);
    }
    snapshot.Entities.insert(snapshot.Entities.end(),
                             old.begin() + static_cast<ptrdiff_t>(oldIndex), old.end());
}

void Session::Keep(std::shared_ptr<const Snapshot> snapshot) {
    // The game forgets the snapshots between its newest and this one, so
    // that none of them serves as a base by mistake.
    const int64_t latest = newest_ ? newest_->MessageNum : 0;
    int64_t from = latest + 1;
    // Clears at most 31 slots, never the new snapshot's own: with newest 40 and new 45 it clears
    // 41..44; with newest 10 and new 100 it clears 69..99.
    if (snapshot->MessageNum - from >= kSnapshotBackup)
        from = snapshot->MessageNum - (kSnapshotBackup - 1);
    for (int64_t n = from; n < snapshot->MessageNum; ++n) kept_[Slot(n)].reset();
    kept_[Slot(snapshot->MessageNum)] = snapshot;
    // A snapshot older than the newest clears nothing but still becomes newest_.
    newest_ = std::move(snapshot);
}

}  // namespace vek::demo::quake3
