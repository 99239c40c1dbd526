/*
 * Holds the current demo's frames, its identifier and its ticks; BeginDemo empties it under the
 * next identifier, and Store replaces or appends frames.
 */
#include "relay/relay_store.h"

namespace vek {

void RelayStore::Reset(uint32_t now) {
    packets_.Clear();
    demoStartTick_ = now;
}

void RelayStore::BeginDemo(uint32_t now) {
    packets_.Clear();
    demoId_ += 1;
    demoStartTick_ = now;
    frameStoredInDemo_ = false;
}

bool RelayStore::Store(int32_t number, const QByteArray& frame, uint32_t now) {
    frameStoredInDemo_ = true;
    lastFrameTick_ = now;
    // A number at or past the count is appended at the end: 5 with 3 stored becomes index 3, not
    // 5.
    if (number < packets_.Count()) {
        packets_.Replace(number, frame);
        return true;
    }
    packets_.Add(frame);
    return false;
}

}  // namespace vek
