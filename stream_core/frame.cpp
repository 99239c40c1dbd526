#include "stream_core/frame.h"

#include <string>

namespace vek {
namespace {

// Writes value as exactly width zero-padded decimal digits.
void PutDigits(char* out, int width, int value) {
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Reads width decimal digits; false when any byte is not a digit.
bool GetDigits(const char* in, int width, int& value) {
    value = 0;
    for (int i = 0; i < width; ++i) {
        const char c = in[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

}  // namespace

QByteArray BuildFrameHeader(char gameLetter, int packetNumber, int bodyLength) {
    if (packetNumber < 0 || packetNumber > kMaxPacketNumber) {
        throw FrameError("packet number " + std::to_string(packetNumber) +
                         " does not fit the 3-digit field");
    }
    if (bodyLength < 0 || bodyLength > kMaxBodyLength) {
        throw FrameError("body length " + std::to_string(bodyLength) +
                         " does not fit the 6-digit field");
    }
    QByteArray header(kFrameHeaderSize, '0');
    header[0] = gameLetter;
    PutDigits(header.data() + 1, 3, packetNumber);
    PutDigits(header.data() + 4, 6, bodyLength);
    return header;
}

QByteArray BuildFrame(char gameLetter, int packetNumber, const QByteArray& body) {
    QByteArray frame = BuildFrameHeader(gameLetter, packetNumber, static_cast<int>(body.size()));
    frame.append(body);
    return frame;
}

QByteArray WithPacketNumber(const QByteArray& frame, int packetNumber) {
    if (packetNumber < 0 || packetNumber > kMaxPacketNumber) {
        throw FrameError("packet number " + std::to_string(packetNumber) +
                         " does not fit the 3-digit field");
    }
    // A deep copy: the stored frame stays shared and unchanged.
    QByteArray copy(frame.constData(), frame.size());
    PutDigits(copy.data() + 1, 3, packetNumber);
    return copy;
}

HeaderStatus ParseFrameHeader(const char* data, int64_t size, FrameHeader& header) {
    if (size < kFrameHeaderSize) return HeaderStatus::Incomplete;
    FrameHeader parsed;
    parsed.GameLetter = data[0];
    if (!GetDigits(data + 1, 3, parsed.PacketNumber) ||
        !GetDigits(data + 4, 6, parsed.BodyLength)) {
        return HeaderStatus::Invalid;
    }
    header = parsed;
    return HeaderStatus::Valid;
}

FrameReassembler::Result FrameReassembler::CutFrame(QByteArray& frame, FrameHeader& header) {
    FrameHeader parsed;
    switch (ParseFrameHeader(buffer_.constData(), buffer_.size(), parsed)) {
        case HeaderStatus::Incomplete:
            return Result::NeedData;
        case HeaderStatus::Invalid:
            return Result::ProtocolError;
        case HeaderStatus::Valid:
            break;
    }
    const int64_t frameSize = kFrameHeaderSize + static_cast<int64_t>(parsed.BodyLength);
    if (buffer_.size() < frameSize) return Result::NeedData;
    if (buffer_.size() == frameSize) {
        frame = std::move(buffer_);
        buffer_ = QByteArray();
        // The buffer may be a whole read's array, which is allocated far
        // larger than the bytes it holds: a frame that is kept (the relay
        // keeps every frame of a demo) is kept at its own size.
        frame.squeeze();
    } else {
        frame = buffer_.left(frameSize);
        buffer_.remove(0, frameSize);
    }
    header = parsed;
    return Result::Frame;
}

}  // namespace vek
