#include "relay/viewer_tier.h"

namespace vek {

void ViewerTier::OnAck(ConnectionId connection) {
    const int32_t index = viewers_.IndexOfSocket(connection);
    if (index < 0) return;
    TUserInfo& viewer = viewers_.Items(index);
    if (!earlierDemoInFlight_.isEmpty() && earlierDemoInFlight_.remove(connection)) {
        // The answer to a frame of the demo before: ready for packet 0.
        viewer.Ready = true;
        return;
    }
    viewer.Position += 1;
    viewer.Ready = true;
}

void ViewerTier::Remove(ConnectionId connection) {
    // Every entry of the connection goes; the index lookup finds each in
    // turn without walking the whole list.
    for (int32_t index = viewers_.IndexOfSocket(connection); index >= 0;
         index = viewers_.IndexOfSocket(connection)) {
        viewers_.Delete(index);
    }
    earlierDemoInFlight_.remove(connection);
    connectedAtDemoStart_.remove(connection);
}

void ViewerTier::Clear() {
    while (viewers_.Count() > 0) viewers_.Delete(viewers_.Count() - 1);
    earlierDemoInFlight_.clear();
    connectedAtDemoStart_.clear();
}

void ViewerTier::StartDemo() {
    connectedAtDemoStart_.clear();
    connectedAtDemoStart_.reserve(viewers_.Count());
    for (int32_t i = 0; i < viewers_.Count(); ++i) {
        const TUserInfo& viewer = viewers_.Items(i);
        // A viewer that is not ready was sent a frame it has not answered yet;
        // that answer must not count as one for the new demo's packet 0.
        if (!viewer.Ready) earlierDemoInFlight_.insert(viewer.Socket);
        // Every viewer connected now gets the new demo from its packet 0.
        connectedAtDemoStart_.insert(viewer.Socket);
    }
    viewers_.ResetPositions();
}

void ViewerTier::Pump(RelayIo& io, FrameSource& source, bool joinLive, uint64_t& frames,
                      uint64_t& bytes) {
    // At most one packet per viewer per pass, each only after the "K" for the
    // previous one. The stored frame is shared, never copied per viewer.
    const int32_t count = source.Count();
    const int32_t viewers = viewers_.Count();
    for (int32_t i = 0; i < viewers; ++i) {
        TUserInfo& viewer = viewers_.Items(i);
        if (!viewer.Ready) continue;
        QByteArray frame;
        if (viewer.Position == 0 && viewer.Base < 0 && count > 1 && joinLive &&
            !connectedAtDemoStart_.contains(viewer.Socket)) {
            // Joining a demo in progress: the entry at its newest point
            // stands for every packet stored so far.
            frame = source.JoinEntry();
            if (!frame.isEmpty()) {
                viewer.Base = count - 1;
                viewer.Position = count - 1;
            }
        }
        if (frame.isEmpty()) {
            if (viewer.Position >= count) continue;
            frame = viewer.Base < 0
                        ? source.Frame(viewer.Position)
                        : source.Renumbered(viewer.Position, viewer.Position - viewer.Base);
        }
        io.Send(viewer.Socket, frame);
        viewer.Ready = false;
        frames += 1;
        bytes += static_cast<uint64_t>(frame.size());
    }
}

}  // namespace vek
