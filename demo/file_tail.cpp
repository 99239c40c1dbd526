#include "demo/file_tail.h"

#include <QHash>

namespace vek::demo {

void FileTail::Clear() {
    records_.clear();
    keptBytes_ = 0;
    fileEnd_ = 0;
}

void FileTail::Append(const DemoTracker& format, QByteArrayView records) {
    fileEnd_ += records.size();
    // One walk over the records, remembering only where the newest few
    // start: records that start before keepFrom are dropped by Trim anyway.
    const int64_t keepFrom = records.size() - keepBytes_;
    std::deque<int64_t> starts;
    int64_t at = 0;
    while (const std::optional<int64_t> size = WholeRecordAt(format, records, at)) {
        // Of the records that start before keepFrom only the newest may stay
        // (when no other follows it).
        if (at < keepFrom) starts.clear();
        starts.push_back(at);
        if (starts.size() > kMaxRecords) starts.pop_front();
        at += *size;
    }
    if (at != records.size()) {
        // The file's end is no longer a record boundary this tail knows.
        records_.clear();
        keptBytes_ = 0;
        return;
    }
    for (size_t i = 0; i < starts.size(); ++i) {
        const int64_t end = i + 1 < starts.size() ? starts[i + 1] : at;
        records_.emplace_back(records.sliced(starts[i], end - starts[i]).toByteArray());
        keptBytes_ += end - starts[i];
    }
    Trim();
}

void FileTail::Trim() {
    while (records_.size() > kMaxRecords || (records_.size() > 1 && keptBytes_ > keepBytes_)) {
        keptBytes_ -= records_.front().size();
        records_.pop_front();
    }
}

std::optional<int64_t> FileTail::NewBytesAt(const DemoTracker& format, QByteArrayView demo) const {
    if (records_.empty()) return std::nullopt;
    // The kept records by their content, so each record of demo is looked up
    // once.
    QMultiHash<size_t, size_t> kept;
    for (size_t j = 0; j < records_.size(); ++j) kept.insert(qHash(records_[j]), j);

    int64_t at = 0;
    while (const std::optional<int64_t> size = WholeRecordAt(format, demo, at)) {
        const auto [from, to] = kept.equal_range(qHash(demo.sliced(at, *size)));
        for (auto it = from; it != to; ++it) {
            // From here on demo must repeat every kept record up to the last.
            int64_t next = at;
            bool same = true;
            for (size_t k = it.value(); k < records_.size() && same; ++k) {
                const std::optional<int64_t> length = WholeRecordAt(format, demo, next);
                same = length && demo.sliced(next, *length) == records_[k];
                if (same) next += *length;
            }
            if (same) return next;
        }
        at += *size;
    }
    return std::nullopt;
}

std::optional<int64_t> FileTail::WholeRecordAt(const DemoTracker& format, QByteArrayView bytes,
                                               int64_t at) {
    try {
        const std::optional<int64_t> size = format.RecordSize(bytes.sliced(at));
        if (!size || at + *size > bytes.size()) return std::nullopt;
        return size;
    } catch (const DemoError&) {
        // A header no game writes ends the records here.
        return std::nullopt;
    }
}

}  // namespace vek::demo
