#include "stream_core/socketlist.h"

void TUserDemoList::Add(ConnectionId socket, int32_t position) {
    const int32_t index = Count();
    entries_.push_back(TUserInfo{position, socket, true});
    if (!firstIndex_.contains(socket)) {
        firstIndex_.insert(socket, index);
    }
}

void TUserDemoList::Delete(int32_t index) {
    const ConnectionId removed = entries_[static_cast<size_t>(index)].Socket;
    entries_.erase(entries_.begin() + index);

    // Entries behind the deleted one moved down by one.
    for (int32_t i = index; i < Count(); ++i) {
        auto it = firstIndex_.find(entries_[static_cast<size_t>(i)].Socket);
        if (it != firstIndex_.end() && it.value() == i + 1) {
            it.value() = i;
        }
    }
    // The deleted entry may have been its connection's first one.
    auto it = firstIndex_.find(removed);
    if (it != firstIndex_.end() && it.value() == index) {
        firstIndex_.erase(it);
        for (int32_t i = index; i < Count(); ++i) {
            if (entries_[static_cast<size_t>(i)].Socket == removed) {
                firstIndex_.insert(removed, i);
                break;
            }
        }
    }
}

int32_t TUserDemoList::IndexOfSocket(ConnectionId socket) const {
    return firstIndex_.value(socket, -1);
}

void TUserDemoList::ResetPositions() {
    for (TUserInfo& entry : entries_) {
        entry.Position = 0;
    }
}
