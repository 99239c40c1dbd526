#pragma once

#include <QByteArray>
#include <memory>

#include "demo/demo_tracker.h"

// A made-up demo format for testing what callers do with a DemoTracker,
// without any game's format: each record is one length byte and that many
// bytes, the first of which is the record's game time in tenths of a second
// (shown unless it is 0xFF); a zero length byte ends the file. Every boundary
// after the first record is an entry point, and the head at an entry point
// is one record, not shown, holding "HEAD<records read so far>;" (ToyHead).
class ToyDemoTracker : public vek::demo::DemoTracker {
public:
    ToyDemoTracker() : DemoTracker(1) {}

    // One record of the format.
    static QByteArray ToyRecord(int tenths, int size = 8) {
        QByteArray record(1, static_cast<char>(size));
        record += static_cast<char>(tenths);
        record += QByteArray(size - 1, 'r');
        return record;
    }
    // The head written at an entry point after records records.
    static QByteArray ToyHead(int records) {
        const QByteArray text = "HEAD" + QByteArray::number(records) + ";";
        return QByteArray(1, static_cast<char>(text.size() + 1)) + '\xff' + text;
    }
    static std::unique_ptr<vek::demo::DemoTracker> Make(char) {
        return std::make_unique<ToyDemoTracker>();
    }

protected:
    std::optional<int32_t> ReadRecordHeader(const char* header, int32_t&) const override {
        const int length = static_cast<unsigned char>(header[0]);
        if (length == 0) return std::nullopt;
        return length;
    }
    void OnRecord(const Record& record) override {
        ++records_;
        const auto time = static_cast<unsigned char>(record.Message.at(0));
        NoteSnapshot(time * 100, time != 0xFF);
    }
    bool CanEnterHere() const override { return true; }
    void KeepEntryState() override { keptRecords_ = records_; }
    QByteArray BuildHead() const override { return ToyHead(keptRecords_); }

private:
    int records_ = 0;
    int keptRecords_ = 0;
};
