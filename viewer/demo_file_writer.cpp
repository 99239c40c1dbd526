#include "viewer/demo_file_writer.h"

namespace vek {
namespace {

// Spare room the held-back bytes may keep after records were taken.
constexpr qsizetype kKeptSpareBytes = 64 * 1024;

}  // namespace

void DemoFileWriter::Begin(std::unique_ptr<demo::DemoTracker> tracker) {
    tracker_ = std::move(tracker);
    heldBack_.clear();
    tail_.Clear();
}

void DemoFileWriter::Write(const QByteArray& piece) {
    if (!tracker_) {
        io_.AppendToDemoFile(piece);
        return;
    }
    if (tracker_->BytesFed() == 0 && piece.size() < tracker_->RecordHeaderSize()) {
        tracker_ = demo::DemoTracker::ForGame('\0');
    }
    // heldBack_ holds the file's bytes from the tracker's last whole record
    // on; what the new piece completes goes to the file.
    const int64_t before = tracker_->WholeRecordsEnd();
    tracker_->Feed(piece);
    heldBack_ += piece;
    const qsizetype whole = static_cast<qsizetype>(tracker_->WholeRecordsEnd() - before);
    if (whole > 0) {
        const QByteArray records = heldBack_.left(whole);
        io_.AppendToDemoFile(records);
        if (tracker_->Readable()) {
            tail_.Append(*tracker_, records);
        } else {
            tail_.Clear();
        }
        heldBack_.remove(0, whole);
        // What stays is at most one record: the memory of a large piece
        // (millions of small records, say) is given back, not kept.
        if (heldBack_.capacity() > 2 * heldBack_.size() + kKeptSpareBytes) {
            heldBack_.squeeze();
        }
    }
}

void DemoFileWriter::Flush() {
    if (heldBack_.isEmpty()) return;
    io_.AppendToDemoFile(heldBack_);
    heldBack_.clear();
}

}  // namespace vek
