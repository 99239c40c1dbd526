#pragma once

#include <QByteArray>
#include <QHash>
#include <cstdint>

#include "demo/demo_tracker.h"
#include "stream_core/game_letter.h"
#include "stream_core/packetlist.h"

namespace vek {

// Frames the relay derives from a demo it serves, for viewers who did not
// take it from its packet 000: the entry frame at the demo's newest entry
// point, and stored frames under a viewer's own numbers. Built once, shared
// by every viewer who needs the same one, forgotten when the frames they
// were built from change. The relay's store and its delayed view each keep
// one.
class DerivedFrames {
public:
    // The most renumbered frames kept: viewers near the newest frame all
    // want the same few, so the cache is emptied when it reaches this.
    static constexpr int kMaxRenumbered = 1024;

    // Frame 000 for a viewer joining now: the tracker's entry head and the
    // data after it, compressed; empty when there is no entry past the
    // demo's start or it cannot be made (the viewer is then served from
    // packet 000). Built again only when frameCount (the frames the entry
    // covers) has changed since the last call.
    QByteArray JoinEntry(const vek::demo::DemoTracker* tracker, vek::GameLetter gameLetter,
                         int32_t frameCount);
    // frames' frame at index under the packet number given.
    QByteArray Renumbered(const TPacketList& frames, int32_t index, int32_t number);
    // Drops everything built: the frames it came from changed.
    void Clear();

private:
    QByteArray joinEntry_;
    int32_t joinEntryCount_ = -1;
    // Renumbered frames by (index << 32 | number).
    QHash<qint64, QByteArray> renumbered_;
};

// The entry frame of a demo as tracker reads it (see JoinEntry); empty when
// there is none.
QByteArray BuildEntryFrame(const vek::demo::DemoTracker* tracker, vek::GameLetter gameLetter);

}  // namespace vek
