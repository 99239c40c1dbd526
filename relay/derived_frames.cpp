#include "relay/derived_frames.h"

#include "stream_core/frame.h"
#include "stream_core/zpacket.h"

QByteArray BuildEntryFrame(const vek::demo::DemoTracker* tracker, char gameLetter) {
    // An entry point at the start is no entry: the frames themselves are.
    if (tracker == nullptr || !tracker->HasEntry() || tracker->EntryOffset() == 0) return {};
    // A head that cannot be written, or a piece zlib refuses, makes no entry:
    // the joining viewer is served from packet 0.
    try {
        QByteArray demo = tracker->Entry();
        demo += tracker->Pending();
        const QByteArray body = vek::CompressPiece(demo);
        if (body.size() > vek::kMaxBodyLength) return {};
        return vek::BuildFrame(gameLetter, 0, body);
    } catch (const vek::demo::DemoError&) {
        return {};
    } catch (const vek::ZlibError&) {
        return {};
    }
}

QByteArray DerivedFrames::JoinEntry(const vek::demo::DemoTracker* tracker, char gameLetter,
                                    int32_t frameCount) {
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
