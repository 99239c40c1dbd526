/*
 * Keeps viewer entries beside an ascending vector of sequence numbers, plus one record per
 * connection holding its first entry's sequence, its entry count and a cached index. Add and
 * Delete keep that record in step so IndexOfSocket finds the first entry without walking the list.
 */
#include "stream_core/socketlist.h"

#include <algorithm>

void TUserDemoList::Add(ConnectionId socket, int32_t position) {
    const uint64_t sequence = nextSequence_++;
    entries_.push_back(TUserInfo{position, socket, true});
    sequences_.push_back(sequence);
    auto it = first_.find(socket);
    if (it == first_.end()) {
        // A connection's first Add fixes its first entry's sequence; later Adds only raise the
        // count.
        first_.insert(socket, FirstEntry{sequence, 1, Count() - 1});
    } else {
        ++it->entries;
    }
}

void TUserDemoList::Delete(int32_t index) {
    const auto at = static_cast<size_t>(index);
    const ConnectionId socket = entries_[at].Socket;
    const uint64_t sequence = sequences_[at];
    entries_.erase(entries_.begin() + index);
    sequences_.erase(sequences_.begin() + index);

    auto it = first_.find(socket);
    if (it == first_.end()) return;
    if (--it->entries == 0) {
        first_.erase(it);
    } else if (it->sequence == sequence) {
        // The connection's first entry went; its next one is now the first.
        for (size_t i = at; i < entries_.size(); ++i) {
            // No earlier entry can belong to socket, or the deleted one would not have been first,
            // so the scan starts at at.
            if (entries_[i].Socket == socket) {
                it->sequence = sequences_[i];
                it->indexHint = static_cast<int32_t>(i);
                break;
            }
        }
    }
}

int32_t TUserDemoList::IndexOfSocket(ConnectionId socket) const {
    const auto it = first_.find(socket);
    if (it == first_.end()) return -1;
    const auto hint = static_cast<size_t>(it->indexHint);
    // A Delete in front of the entry makes the hint stale, and lower_bound on the ascending
    // sequences then finds the entry exactly. For example, with sequences 0,1,2 and hint 2 for
    // sequence 2, deleting index 0 leaves 1,2, so hint 2 is out of range and lower_bound gives 1.
    if (hint < sequences_.size() && sequences_[hint] == it->sequence) return it->indexHint;
    const auto pos = std::lower_bound(sequences_.begin(), sequences_.end(), it->sequence);
    it->indexHint = static_cast<int32_t>(pos - sequences_.begin());
    return it->indexHint;
}

void TUserDemoList::ResetPositions() {
    for (TUserInfo& entry : entries_) {
        entry.Position = 0;
        entry.Base = -1;
    }
}
