#include "stream_core/packetlist.h"

#include <utility>

void TPacketList::Add(QByteArray block, int32_t size) {
    packets_.push_back(TDemoPacket{std::move(block), size});
}

void TPacketList::Replace(int32_t index, QByteArray block, int32_t size) {
    TDemoPacket& packet = Items(index);
    packet.Data = std::move(block);
    packet.Size = size;
}

void TPacketList::Delete(int32_t index) {
    packets_.erase(packets_.begin() + index);
}

void TPacketList::Clear() {
    while (!packets_.empty()) {
        packets_.pop_back();
    }
}
