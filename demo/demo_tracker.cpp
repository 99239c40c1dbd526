#include "demo/demo_tracker.h"

#include <algorithm>
#include <limits>

namespace vek::demo {

DemoTracker::DemoTracker(int recordHeaderSize) : recordHeaderSize_(recordHeaderSize) {}

DemoTracker::~DemoTracker() = default;

void DemoTracker::Feed(QByteArrayView bytes) {
    // In slices: the bytes kept never grow by more than a slice beyond those
    // since the newest entry point, however many records a large piece holds.
    while (bytes.size() > kFeedSliceBytes) {
        FeedSlice(bytes.first(kFeedSliceBytes));
        bytes = bytes.sliced(kFeedSliceBytes);
    }
    FeedSlice(bytes);
}

void DemoTracker::FeedSlice(QByteArrayView bytes) {
    bytesFed_ += bytes.size();
    if (!Readable() || ended_) {
        // Nothing more is read: every byte counts as passed through (an
        // entry ends with the end marker).
        wholeRecordsEnd_ = bytesFed_;
        return;
    }
    kept_.append(bytes.data(), bytes.size());
    ReadRecords();
    if (!Readable()) return;
    // Only the bytes from the newest entry point on are kept.
    if (entryOffset_ > keptFrom_) {
        kept_.remove(0, static_cast<qsizetype>(entryOffset_ - keptFrom_));
        keptFrom_ = entryOffset_;
        // The room the removed bytes took is given back once it is large.
        if (kept_.capacity() > 2 * kept_.size() + kFeedSliceBytes) kept_.squeeze();
    }
    if (kept_.size() > kMaxBytesWithoutEntry) {
        MakeUnreadable(QStringLiteral("no point to enter the demo within %1 bytes")
                           .arg(kMaxBytesWithoutEntry));
    }
}

void DemoTracker::ReadRecords() {
    try {
        for (;;) {
            const int64_t at = wholeRecordsEnd_ - keptFrom_;
            const int64_t available = static_cast<int64_t>(kept_.size()) - at;
            if (available < recordHeaderSize_) return;
            const char* header = kept_.constData() + at;
            int32_t sequence = -1;
            const std::optional<int32_t> length = ReadRecordHeader(header, sequence);
            if (!length) {
                // The end marker: the file is complete. Its bytes, and any
                // that follow, are passed through; an entry ends with the
                // marker, whatever follows it and however the bytes came.
                ended_ = true;
                kept_.truncate(static_cast<qsizetype>(at + recordHeaderSize_));
                wholeRecordsEnd_ = bytesFed_;
                return;
            }
            if (*length < 0) throw DemoError("negative record length");
            if (available < recordHeaderSize_ + *length) return;
            Record record;
            record.Offset = wholeRecordsEnd_;
            record.Sequence = sequence;
            record.Message = QByteArrayView(header + recordHeaderSize_, *length);
            OnRecord(record);
            ++recordsRead_;
            wholeRecordsEnd_ += recordHeaderSize_ + *length;
            if (CanEnterHere()) {
                KeepEntryState();
                entryOffset_ = wholeRecordsEnd_;
            }
        }
    } catch (const DemoError& error) {
        MakeUnreadable(QString::fromUtf8(error.what()));
    } catch (const std::exception& error) {
        // Any other failure of a reader (memory, a broken container) also
        // ends reading rather than the program.
        MakeUnreadable(QStringLiteral("demo reader failed: ") + QString::fromUtf8(error.what()));
    }
}

void DemoTracker::MakeUnreadable(const QString& why) {
    problem_ = why.isEmpty() ? QStringLiteral("unreadable demo") : why;
    hasEntry_ = false;
    kept_ = QByteArray();
    keptFrom_ = bytesFed_;
    wholeRecordsEnd_ = bytesFed_;
}

void DemoTracker::NoteGameState() {
    firstShownTime_.reset();
}

void DemoTracker::NoteSnapshot(int32_t serverTime, bool shown) {
    if (shown && !firstShownTime_) firstShownTime_ = serverTime;
    if (latestTime_ && serverTime > *latestTime_) {
        // Server times come from the stream: a gap too wide for int (times
        // far apart in a damaged demo) is held at the most.
        snapshotInterval_ = static_cast<int32_t>(std::min<int64_t>(
            int64_t{serverTime} - *latestTime_, std::numeric_limits<int32_t>::max()));
    }
    latestTime_ = serverTime;
}

std::optional<int64_t> DemoTracker::RecordSize(QByteArrayView bytes) const {
    if (bytes.size() < recordHeaderSize_) return std::nullopt;
    int32_t sequence = -1;
    const std::optional<int32_t> length = ReadRecordHeader(bytes.data(), sequence);
    if (!length) return std::nullopt;
    if (*length < 0) throw DemoError("negative record length");
    return int64_t{recordHeaderSize_} + *length;
}

std::vector<int64_t> DemoTracker::WholeRecordEnds(QByteArrayView bytes) const {
    std::vector<int64_t> ends;
    int64_t at = 0;
    try {
        for (;;) {
            const std::optional<int64_t> size = RecordSize(bytes.sliced(at));
            if (!size || at + *size > bytes.size()) break;
            at += *size;
            ends.push_back(at);
        }
    } catch (const DemoError&) {
        // A header no game writes ends the records here.
    }
    return ends;
}

QByteArray DemoTracker::EntryHead() const {
    if (!HasEntry()) throw DemoError("the demo has no entry point");
    if (entryOffset_ == 0) return QByteArray();
    return BuildHead();
}

QByteArray DemoTracker::Entry() const {
    QByteArray entry = EntryHead();
    const int64_t from = entryOffset_ - keptFrom_;
    // After the end marker the bytes fed on are counted but not kept.
    const int64_t end = std::min(wholeRecordsEnd_, keptFrom_ + static_cast<int64_t>(kept_.size()));
    entry.append(kept_.constData() + from, static_cast<qsizetype>(end - entryOffset_));
    return entry;
}

QByteArray DemoTracker::Pending() const {
    if (!Readable()) return QByteArray();
    const int64_t from = wholeRecordsEnd_ - keptFrom_;
    return kept_.mid(static_cast<qsizetype>(from));
}

}  // namespace vek::demo
