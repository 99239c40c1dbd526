#pragma once

// The relay connection and clock of the camera's upload engine, faked for
// its tests: what the engine sends, closes and shows, a fake clock that fires
// the upload timer, and the frames read back from what was sent.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <functional>
#include <vector>

#include "camera/uploader.h"
#include "common/engine_error.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"

namespace camera_test {

using vek::CamCloseReason;
using vek::CamUploader;

// Records everything the engine asks of the world.
class FakeIo : public vek::CamUploadIo {
public:
    void Connect(const QString& address, quint16 port) override {
        ++connects;
        lastAddress = address;
        lastPort = port;
        if (address.isEmpty()) throw vek::IoError("no address");
        open = true;
    }
    bool IsConnected() const override { return open; }
    void Send(const QByteArray& bytes) override { sent.push_back(bytes); }
    void Close() override {
        ++closes;
        open = false;
    }
    void StartUploadTimer(int intervalMs) override {
        if (timer) return;
        timer = true;
        timerInterval = intervalMs;
        nextTick = now + intervalMs;
    }
    void StopUploadTimer() override { timer = false; }
    void StatusChanged(const QString& text) override { statuses.push_back(text); }
    void ConnectionEnded(CamCloseReason reason) override { ended.push_back(reason); }

    bool open = false;
    int connects = 0;
    int closes = 0;
    QString lastAddress;
    quint16 lastPort = 0;
    std::vector<QByteArray> sent;
    bool timer = false;
    // The fake clock, in milliseconds, and the upload timer on it.
    int64_t now = 0;
    int timerInterval = 0;
    int64_t nextTick = 0;
    std::vector<QString> statuses;
    std::vector<CamCloseReason> ended;
};

// Lets the fake clock run for ms: the upload tick fires whenever the timer is
// due; afterTick runs after each tick. Returns the number of ticks.
inline int RunClock(
    CamUploader& engine, FakeIo& io, int64_t ms,
    const std::function<void(int tick)>& afterTick = [](int) {}) {
    const int64_t end = io.now + ms;
    int ticks = 0;
    while (io.timer && io.nextTick <= end) {
        io.now = io.nextTick;
        io.nextTick += io.timerInterval;
        engine.OnUploadTick();
        afterTick(++ticks);
    }
    io.now = end;
    return ticks;
}

struct SentFrame {
    vek::FrameHeader header;
    QByteArray piece;  // the inflated body
};

// The frames sent since sent[from]: header and body are two sends.
inline std::vector<SentFrame> FramesIn(const FakeIo& io, size_t from) {
    std::vector<SentFrame> frames;
    for (size_t i = from; i + 1 < io.sent.size(); i += 2) {
        SentFrame frame;
        EXPECT_EQ(io.sent[i].size(), vek::kFrameHeaderSize);
        EXPECT_EQ(vek::ParseFrameHeader(io.sent[i].constData(), io.sent[i].size(), frame.header),
                  vek::HeaderStatus::Valid);
        EXPECT_EQ(frame.header.BodyLength, io.sent[i + 1].size());
        frame.piece = vek::InflateBody(io.sent[i + 1]);
        frames.push_back(frame);
    }
    return frames;
}

inline QByteArray RandomBytes(int size, quint32 seed) {
    QByteArray bytes(size, '\0');
    QRandomGenerator gen(seed);
    for (char& c : bytes) c = static_cast<char>(gen.bounded(256));
    return bytes;
}

}  // namespace camera_test
