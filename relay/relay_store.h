#pragma once

#include <QByteArray>
#include <cstdint>

#include "stream_core/packetlist.h"

namespace vek {

// The current demo as the sender uploaded it: whole frames, kept as they
// came (a viewer is sent the bytes the camera sent), with the demo's
// identifier and times.
class RelayStore {
public:
    const TPacketList& Packets() const { return packets_; }
    // New whenever a demo begins and never one this relay used before.
    uint64_t DemoId() const { return demoId_; }
    // The tick count at which the demo began.
    uint32_t DemoStartTick() const { return demoStartTick_; }
    // Whether a frame was stored in the current demo, and the tick count of
    // the last one.
    bool FrameStoredInDemo() const { return frameStoredInDemo_; }
    uint32_t LastFrameTick() const { return lastFrameTick_; }

    // The identifier of the first demo; each new demo takes the next one.
    void SetFirstDemoId(uint64_t id) { demoId_ = id; }
    // Start-up: empty, the current demo beginning at now.
    void Reset(uint32_t now);
    // A new demo: empty, the next identifier, begun at now.
    void BeginDemo(uint32_t now);
    // Stores the frame numbered number that arrived at now: a number already
    // stored replaces that frame (true), any other is added after the last.
    bool Store(int32_t number, const QByteArray& frame, uint32_t now);

private:
    TPacketList packets_;
    uint64_t demoId_ = 1;
    uint32_t demoStartTick_ = 0;
    bool frameStoredInDemo_ = false;
    uint32_t lastFrameTick_ = 0;
};

}  // namespace vek
