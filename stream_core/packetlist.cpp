/*
 * Keeps a demo's packets in a vector, setting each packet's Size from its block's byte count
 * whenever Add or Replace stores the block.
 */
#include "stream_core/packetlist.h"

#include <utility>

namespace {

int32_t SizeOf(const QByteArray& block) {
    return static_cast<int32_t>(block.size());
}

}  // namespace

void TPacketList::Add(QByteArray block) {
    const int32_t size = SizeOf(block);
    packets_.push_back(TDemoPacket{std::move(block), size});
}

void TPacketList::Replace(int32_t index, QByteArray block) {
    TDemoPacket& packet = Items(index);
    // Size is read before the block is moved into Data, while block still holds the bytes.
    packet.Size = SizeOf(block);
    packet.Data = std::move(block);
}

void TPacketList::Delete(int32_t index) {
    packets_.erase(packets_.begin() + index);
}

void TPacketList::Clear() {
    while (!packets_.empty()) {
        packets_.pop_back();
    }
}
