#pragma once

// Helpers for the Quake II demo tests: the recorded fixtures, records of a
// demo file and a small writer of demos for cases no recording shows.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <cstdint>
#include <vector>

#include "demo/little_endian.h"
#include "demo/quake2_message.h"
#include "demo/quake2_protocol.h"
#include "demo/quake2_session.h"
#include "demo/quake2_states.h"

namespace vek::demo::quake2::test {

inline QByteArray LoadDemo(const char* name) {
    const QByteArray folder = qgetenv("VEK_DEMOS");
    QFile file(QString::fromLocal8Bit(folder) + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot open the fixture " << name << " (VEK_DEMOS=" << folder.constData()
                      << ")";
        return QByteArray();
    }
    return file.readAll();
}

struct FileRecord {
    qsizetype offset = 0;  // of the length field
    qsizetype end = 0;     // just after the message
    QByteArray message;
};

// The whole records of a demo file, up to its end marker or its last whole
// record.
inline std::vector<FileRecord> SplitRecords(const QByteArray& file) {
    std::vector<FileRecord> records;
    qsizetype at = 0;
    while (file.size() - at >= kRecordHeaderSize) {
        const int32_t length = ReadLittle32(file.constData() + at);
        if (length < 0 || length > file.size() - at - kRecordHeaderSize) break;
        records.push_back(FileRecord{at, at + kRecordHeaderSize + length,
                                     file.mid(at + kRecordHeaderSize, length)});
        at += kRecordHeaderSize + length;
    }
    return records;
}

inline QByteArray Record(const QByteArray& message) {
    MessageWriter out;
    out.Long(int32_t(message.size()));
    out.Data(message);
    return out.Bytes();
}

inline QByteArray EndMarker() {
    return QByteArray("\xff\xff\xff\xff", 4);
}

// Writes demos op by op, frames from full states.
class DemoWriter {
public:
    DemoWriter& ServerData(int32_t protocol = kProtocol, QByteArray level = "q2dm1",
                           QByteArray gameDir = "baseq2", int16_t playerNum = 0) {
        op_.Byte(kOpServerData);
        op_.Long(protocol);
        op_.Long(0x10000 + 7);
        op_.Byte(1);
        op_.String(gameDir);
        op_.Short(playerNum);
        op_.String(level);
        baselines_ = DemoState().Baselines;
        frames_.clear();
        return *this;
    }
    DemoWriter& Configstring(int index, const QByteArray& text) {
        op_.Byte(kOpConfigstring);
        op_.Short(index);
        op_.String(text);
        return *this;
    }
    DemoWriter& Baseline(const EntityState& baseline) {
        op_.Byte(kOpSpawnBaseline);
        WriteDeltaEntity(op_, EntityState(), baseline, true);
        baselines_[baseline.Number] = baseline;
        return *this;
    }
    DemoWriter& StuffText(const QByteArray& text) {
        op_.Byte(kOpStuffText);
        op_.String(text);
        return *this;
    }
    DemoWriter& Precache() { return StuffText("precache\n"); }
    DemoWriter& Layout(const QByteArray& text) {
        op_.Byte(kOpLayout);
        op_.String(text);
        return *this;
    }
    DemoWriter& Inventory(const std::vector<int16_t>& counts) {
        op_.Byte(kOpInventory);
        for (int i = 0; i < kMaxItems; ++i) op_.Short(i < int(counts.size()) ? counts[i] : 0);
        return *this;
    }
    // A frame delta'd from the frame numbered deltaFrame, which this writer
    // wrote before (0 or less: not delta'd).
    DemoWriter& Frame(const quake2::Frame& frame, int32_t deltaFrame) {
        const quake2::Frame* base = nullptr;
        if (deltaFrame > 0) {
            for (const quake2::Frame& written : frames_) {
                if (written.ServerFrame == deltaFrame) base = &written;
            }
            EXPECT_NE(base, nullptr) << "no frame " << deltaFrame << " written before";
        }
        WriteFrame(op_, frame, base, baselines_);
        frames_.push_back(frame);
        return *this;
    }
    // Raw bytes into the current message.
    DemoWriter& Bytes(const QByteArray& bytes) {
        op_.Data(bytes);
        return *this;
    }
    // Ends the current message: it becomes a record of the file.
    DemoWriter& EndMessage() {
        file_ += Record(op_.Bytes());
        op_.Clear();
        return *this;
    }
    QByteArray File() const { return file_; }

private:
    MessageWriter op_;
    QByteArray file_;
    QList<EntityState> baselines_ = DemoState().Baselines;
    std::vector<quake2::Frame> frames_;
};

}  // namespace vek::demo::quake2::test
