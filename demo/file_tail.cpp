#include "demo/file_tail.h"

#include <QHash>
#include <vector>

namespace vek::demo {

void FileTail::Clear() {
    records_.clear();
    keptBytes_ = 0;
    fileEnd_ = 0;
}

void FileTail::Append(const DemoTracker& format, QByteArrayView records) {
    fileEnd_ += records.size();
    const std::vector<int64_t> ends = format.WholeRecordEnds(records);
    const int64_t whole = ends.empty() ? 0 : ends.back();
    if (whole != records.size()) {
        // The file's end is no longer a record boundary this tail knows.
        records_.clear();
        keptBytes_ = 0;
        return;
    }
    int64_t start = 0;
    for (const int64_t end : ends) {
        records_.emplace_back(records.sliced(start, end - start).toByteArray());
        keptBytes_ += end - start;
        start = end;
    }
    Trim();
}

void FileTail::Trim() {
    while (records_.size() > 1 && keptBytes_ > keepBytes_) {
        keptBytes_ -= records_.front().size();
        records_.pop_front();
    }
}

std::optional<int64_t> FileTail::NewBytesAt(const DemoTracker& format, QByteArrayView demo) const {
    if (records_.empty()) return std::nullopt;
    const std::vector<int64_t> ends = format.WholeRecordEnds(demo);
    auto record = [&](size_t i) {
        const int64_t start = i == 0 ? 0 : ends[i - 1];
        return demo.sliced(start, ends[i] - start);
    };
    // The kept records by their content, so each record of demo is looked up
    // once.
    QMultiHash<size_t, size_t> kept;
    for (size_t j = 0; j < records_.size(); ++j) kept.insert(qHash(records_[j]), j);

    for (size_t i = 0; i < ends.size(); ++i) {
        const auto [from, to] = kept.equal_range(qHash(record(i)));
        for (auto it = from; it != to; ++it) {
            const size_t j = it.value();
            // From here on demo must repeat every kept record up to the last.
            const size_t count = records_.size() - j;
            if (i + count > ends.size()) continue;
            bool same = true;
            for (size_t k = 0; k < count && same; ++k) same = record(i + k) == records_[j + k];
            if (same) return ends[i + count - 1];
        }
    }
    return std::nullopt;
}

}  // namespace vek::demo
