#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <deque>
#include <optional>

#include "demo/demo_tracker.h"

namespace vek::demo {

// The last whole records of a demo file as it is written, kept to recognise
// a new demo that goes on from it: one that starts with an entry head and
// then repeats records the file ends with, in order, up to the file's end,
// before it brings records the file does not have yet. That is what a sender
// makes when it starts a new demo in the middle of a recording (an entry
// head at a record the receivers already have, then the recording from
// there on).
//
// Records are compared byte for byte; the records of both sides are cut
// with the record framing of the demo's format (DemoTracker::RecordSize).
// Memory stays bounded: the newest records up to KeepBytes() (at least the
// newest one, however big), and never more than kMaxRecords of them, however
// small they are; neither appending nor looking for a continuation holds
// anything per record beyond those.
class FileTail {
public:
    static constexpr int64_t kDefaultKeepBytes = 256 * 1024;
    static constexpr size_t kMaxRecords = 4096;

    explicit FileTail(int64_t keepBytes = kDefaultKeepBytes) : keepBytes_(keepBytes) {}

    int64_t KeepBytes() const { return keepBytes_; }
    // Forgets every record: the file starts again, empty.
    void Clear();
    // Whole records were appended to the file; format cuts them into records.
    // Bytes that do not make whole records end what is kept (the file no
    // longer ends with whole records that can be told apart).
    void Append(const DemoTracker& format, QByteArrayView records);

    // The records kept, and the file's size as appended so far.
    size_t Records() const { return records_.size(); }
    int64_t FileEnd() const { return fileEnd_; }

    // Where the bytes of demo that the file lacks begin: just after the
    // records of demo that repeat the file's last records, in order, up to
    // its last one. The first record of demo that starts such a run is taken
    // (the records before it are the head). Nothing when there is no such
    // run: demo is no continuation of the file.
    std::optional<int64_t> NewBytesAt(const DemoTracker& format, QByteArrayView demo) const;

private:
    void Trim();
    // The size of the whole record at offset at of bytes; nothing at an
    // incomplete record, the end marker or a header no game writes.
    static std::optional<int64_t> WholeRecordAt(const DemoTracker& format, QByteArrayView bytes,
                                                int64_t at);

    const int64_t keepBytes_;
    std::deque<QByteArray> records_;
    int64_t keptBytes_ = 0;
    int64_t fileEnd_ = 0;
};

}  // namespace vek::demo
