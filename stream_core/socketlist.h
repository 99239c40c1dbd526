#pragma once

#include <QHash>
#include <cstdint>
#include <vector>

// Opaque identifier of one network connection, handed out by the adapter that
// owns the sockets. 0 never names a connection.
using ConnectionId = uint64_t;

// One connected viewer. Fields in this order: Position, Socket, Ready.
struct TUserInfo {
    int32_t Position = 0;     // index of the next packet to send
    ConnectionId Socket = 0;  // the viewer's connection (not owned)
    bool Ready = true;        // may be sent its next packet
    // -1: served the stored packets from 0 on, each under its own number.
    // Otherwise the viewer entered the demo near live: its first frame stood
    // for the stored packets 0..Base, and packet i reaches it numbered i - Base.
    int32_t Base = -1;
};

// The relay's connected viewers, in order of connection.
//
// IndexOfSocket answers "the first entry with this connection". A relay with
// thousands of viewers asks it for every acknowledgement and every
// disconnection, so besides the ordered entries the list gives each entry a
// sequence number (growing with every Add, so the entries stay sorted by it)
// and keeps a map from connection to the sequence number of its first entry:
// a lookup is a map probe plus a binary search, and Delete only moves the
// entries behind the deleted one. The answers are those of a walk from index 0.
class TUserDemoList {
public:
    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }

    // Callers pass 0 <= index < Count(); Position and Ready may be changed in place.
    TUserInfo& Items(int32_t index) { return entries_[static_cast<size_t>(index)]; }
    const TUserInfo& Items(int32_t index) const { return entries_[static_cast<size_t>(index)]; }

    // Appends a ready viewer at the given position.
    void Add(ConnectionId socket, int32_t position);
    // Releases the entry at index (not its connection); later entries move down.
    void Delete(int32_t index);
    // Index of the first entry whose Socket is socket, or -1.
    int32_t IndexOfSocket(ConnectionId socket) const;
    // Sets every Position to 0 and every Base to -1; Ready is left as it is.
    void ResetPositions();

private:
    struct FirstEntry {
        uint64_t sequence;  // sequence number of the connection's first entry
        int32_t entries;    // how many entries the connection has
        int32_t indexHint;  // where that entry was last found; exact until an earlier Delete
    };

    std::vector<TUserInfo> entries_;
    std::vector<uint64_t> sequences_;  // parallel to entries_, ascending
    mutable QHash<ConnectionId, FirstEntry> first_;
    uint64_t nextSequence_ = 0;
};
