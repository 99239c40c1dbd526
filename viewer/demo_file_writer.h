#pragma once

#include <QByteArray>
#include <memory>

#include "demo/demo_tracker.h"
#include "demo/file_tail.h"
#include "viewer/viewer_io.h"

namespace vek {

// The viewer's demo file as the stream is written to it: only whole demo
// records go to the file, the start of a record still incomplete is held
// back until it is whole (or until no more can come: Flush), and the file's
// last records are kept to recognise a new demo that goes on from it. The
// file itself is reached through ViewerIo.
class DemoFileWriter {
public:
    explicit DemoFileWriter(ViewerIo& io) : io_(io) {}

    // A new file (empty, or made anew by the caller) followed by tracker:
    // nothing held back, no records kept.
    void Begin(std::unique_ptr<demo::DemoTracker> tracker);
    // Appends a piece of the stream: the whole records to the file, the
    // rest held back until it is whole. A first piece too short for a record
    // header is no demo's start: the stream is then written as it comes.
    void Write(const QByteArray& piece);
    // No more can come: what is held back goes to the file too.
    void Flush();

    // The tracker of the file (null before Begin).
    demo::DemoTracker* Tracker() { return tracker_.get(); }
    const demo::DemoTracker* Tracker() const { return tracker_.get(); }
    bool Readable() const { return tracker_ && tracker_->Readable(); }
    // The bytes after the file's last whole record, not in the file yet.
    const QByteArray& HeldBack() const { return heldBack_; }
    // The file's last records (a bounded number, however small the records).
    const demo::FileTail& Tail() const { return tail_; }

private:
    ViewerIo& io_;
    std::unique_ptr<demo::DemoTracker> tracker_;
    QByteArray heldBack_;
    demo::FileTail tail_;
};

}  // namespace vek
