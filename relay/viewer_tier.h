#pragma once

#include <QByteArray>
#include <QSet>
#include <cstdint>

#include "relay/relay_io.h"
#include "stream_core/socketlist.h"

namespace vek {

// The frames one audience of the relay is served: the store as the camera
// sent it, or a delayed view of it. Each frame is built once and shared by
// every viewer that is sent it.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    // Frames 0..Count()-1 of the demo served.
    virtual int32_t Count() const = 0;
    virtual const QByteArray& Frame(int32_t index) const = 0;
    // Frame index under the number number (its header's number rewritten).
    virtual QByteArray Renumbered(int32_t index, int32_t number) = 0;
    // The entry frame a viewer joining now receives; empty when there is
    // none (then it is served from frame 0). It stands for frames
    // 0..Count()-1.
    virtual QByteArray JoinEntry() = 0;
};

// The viewers of one port and where each is in the demo it is served. Each
// pump pass sends every ready viewer its next frame, after its "K" for the
// frame before.
class ViewerTier {
public:
    const TUserDemoList& Viewers() const { return viewers_; }

    // A viewer connected: it starts at position 0.
    void Add(ConnectionId connection) { viewers_.Add(connection, 0); }
    // Its "K": ready for the next frame.
    void OnAck(ConnectionId connection);
    // Every entry of the connection goes.
    void Remove(ConnectionId connection);
    void Clear();
    // The demo served begins anew: every viewer starts again at position 0,
    // those with a frame of the old demo in flight included; viewers
    // connected now follow the new demo from its frame 000.
    void StartDemo();

    // One pass: at most one frame per ready viewer. joinLive: a viewer that
    // joins a demo in progress enters it through the source's entry frame.
    // Each frame sent adds to frames and its size to bytes.
    void Pump(RelayIo& io, FrameSource& source, bool joinLive, uint64_t& frames, uint64_t& bytes);

private:
    TUserDemoList viewers_;
    // Viewers that were sent a frame of an earlier demo and have not answered
    // it yet. Their "K" answers that old frame: it makes them ready again
    // without moving them past packet 0 of the new demo.
    QSet<ConnectionId> earlierDemoInFlight_;
    // Viewers connected when the current demo began: they follow it from its
    // packet 000, never from an entry, since it may go on from what they
    // already have (a camera's next demo of the same recording).
    QSet<ConnectionId> connectedAtDemoStart_;
};

}  // namespace vek
