#include "relay/derived_frames.h"

#include "relay/demo_read.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"

namespace vek {

QByteArray BuildEntryFrame(const vek::demo::DemoTracker* tracker, vek::GameLetter gameLetter) {
    // An entry point at the start is no entry: the frames themselves are.
    if (tracker == nullptr || !tracker->HasEntry() || tracker->EntryOffset() == 0) return {};
    // A head that cannot be written, or a piece zlib refuses, makes no entry:
    // the joining viewer is served from packet 0.
    QByteArray frame;
    TryReadDemo([&] {
        QByteArray demo = tracker->Entry();
        demo += tracker->Pending();
        const QByteArray body = CompressPiece(demo);
        if (body.size() <= kMaxBodyLength) frame = BuildFrame(gameLetter.Byte(), 0, body);
    });
    return frame;
}

QByteArray DerivedFrames::JoinEntry(const vek::demo::DemoTracker* tracker,
                                    vek::GameLetter gameLetter, int32_t frameCount) {
    if (joinEntryCount_ != frameCount) {
        joinEntry_ = BuildEntryFrame(tracker, gameLetter);
        joinEntryCount_ = frameCount;
    }
    return joinEntry_;
}

QByteArray DerivedFrames::Renumbered(const TPacketList& frames, int32_t index, int32_t number) {
    const qint64 key = (static_cast<qint64>(index) << 32) | static_cast<uint32_t>(number);
    const auto found = renumbered_.constFind(key);
    if (found != renumbered_.constEnd()) return *found;
    if (renumbered_.size() >= kMaxRenumbered) renumbered_.clear();
    const QByteArray frame = vek::WithPacketNumber(frames.Items(index).Data, number);
    renumbered_.insert(key, frame);
    return frame;
}

void DerivedFrames::Clear() {
    joinEntry_.clear();
    joinEntryCount_ = -1;
    renumbered_.clear();
}

}  // namespace vek
