// The viewer engine at the start of a new demo on the same stream: does it
// go on from the file being written?
#include <algorithm>

#include "viewer/viewer_engine.h"

namespace vek {

QByteArray ViewerEngine::InflatePacket(int32_t index) const {
    QByteArray piece = InflateBody(packets_.Items(index).Data, maxInflatedSize_);
    if (index == 0 && skipOfFirstPacket_ > 0) {
        piece.remove(0,
                     static_cast<qsizetype>(std::min<int64_t>(skipOfFirstPacket_, piece.size())));
    }
    return piece;
}

bool ViewerEngine::ContinueDemo(const QByteArray& block) {
    if (!DemoFileOpen() || writerFailed_ || !Readable()) return false;
    // Everything received of the old demo goes to the file first: the new
    // demo is compared with all the viewer has.
    try {
        while (writeIndex_ < packets_.Count()) {
            const QByteArray piece = InflatePacket(writeIndex_);
            decompressedTotal_ += piece.size();
            compressedTotal_ += packets_.Items(writeIndex_).Size;
            file_.Write(piece);
            FollowOnTimeLine(writeIndex_, piece);
            ++writeIndex_;
        }
    } catch (const DataError&) {
        // The old demo cannot be written on: the new one starts the file over.
        return false;
    }
    if (!Readable()) return false;

    QByteArray demo;
    try {
        demo = InflateBody(block, maxInflatedSize_);
    } catch (const DataError&) {
        return false;
    }
    // The new demo repeats the file's last records, then what the file holds
    // of the record after them, and goes on from there.
    const std::optional<int64_t> at = file_.Tail().NewBytesAt(*file_.Tracker(), demo);
    if (!at || !QByteArrayView(demo).sliced(*at).startsWith(file_.HeldBack())) return false;
    // The same game at that point.
    auto entered = trackerFactory_(gameLetter_.Byte());
    entered->Feed(QByteArrayView(demo).first(*at));
    if (!entered->Readable() || entered->GameIdentity() != file_.Tracker()->GameIdentity()) {
        return false;
    }

    // The new demo's packets follow, written from what the file lacks.
    packets_.Clear();
    writeIndex_ = 0;
    skipOfFirstPacket_ = *at + file_.HeldBack().size();
    ++demosContinued_;
    return true;
}

}  // namespace vek
