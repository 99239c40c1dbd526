#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

// One packet of a demo. What Data holds is its list owner's choice: the
// relay stores whole frames (header and body), the viewer only the bodies.
// Size is always the number of bytes in Data: the list sets it with the
// block, so the two never disagree. QByteArray is implicitly shared, so
// handing a packet's Data to a socket for sending never copies the bytes.
struct TDemoPacket {
    QByteArray Data;
    int32_t Size = 0;  // bytes in Data
};

// The packets of one demo in index order (index = packet number).
class TPacketList {
public:
    int32_t Count() const { return static_cast<int32_t>(packets_.size()); }

    // Callers pass 0 <= index < Count().
    TDemoPacket& Items(int32_t index) { return packets_[static_cast<size_t>(index)]; }
    const TDemoPacket& Items(int32_t index) const { return packets_[static_cast<size_t>(index)]; }

    // Appends a packet holding the block; the list keeps the block as it is.
    void Add(QByteArray block);
    // Gives the packet at index a new block; the packet keeps its index.
    void Replace(int32_t index, QByteArray block);
    // Releases the packet at index; later packets move down by one.
    void Delete(int32_t index);
    // Releases every packet, from the last to the first.
    void Clear();

private:
    std::vector<TDemoPacket> packets_;
};
