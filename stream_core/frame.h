#pragma once

#include <QByteArray>
#include <cstdint>

#include "common/engine_error.h"

// A frame is a 10-byte ASCII header followed by a body:
//   byte 0      game letter ("2" or "3")
//   bytes 1-3   packet number, zero-padded decimal, "000".."999"
//   bytes 4-9   body length, zero-padded decimal, "000000".."999999"
// The body is one complete zlib stream.
namespace vek {

constexpr int kFrameHeaderSize = 10;
constexpr int kMaxPacketNumber = 999;
constexpr int kMaxBodyLength = 999999;
constexpr int kMaxPacketsPerDemo = kMaxPacketNumber + 1;

// A packet number or body length that does not fit its header field.
class FrameError : public DataError {
public:
    using DataError::DataError;
};

struct FrameHeader {
    char GameLetter = 0;
    int PacketNumber = 0;
    int BodyLength = 0;
};

// The ten header bytes. Throws FrameError for a number outside
// 0..999 or a length outside 0..999999: a longer field is never written.
QByteArray BuildFrameHeader(char gameLetter, int packetNumber, int bodyLength);

// A whole frame: header followed by the body.
QByteArray BuildFrame(char gameLetter, int packetNumber, const QByteArray& body);

// A copy of frame (at least a header's bytes) under another packet number,
// the rest unchanged. Throws FrameError for a number outside 0..999.
QByteArray WithPacketNumber(const QByteArray& frame, int packetNumber);

enum class HeaderStatus {
    Incomplete,  // fewer than 10 bytes
    Valid,
    Invalid,  // number or length field holds something other than decimal digits
};

// Reads the header at the start of data.
HeaderStatus ParseFrameHeader(const char* data, int64_t size, FrameHeader& header);

// The frame buffer of one connection. Append every byte received, then call
// CutFrame once per read: it cuts at most one frame off the front and keeps
// the bytes behind it as the start of the next frame.
class FrameReassembler {
public:
    enum class Result {
        NeedData,       // no complete frame buffered yet
        Frame,          // one frame cut
        ProtocolError,  // the buffered header is not a valid header
    };

    void Append(const QByteArray& bytes) { buffer_.append(bytes); }
    void Append(const char* data, int64_t size) { buffer_.append(data, size); }

    // On Frame: frame holds the whole frame (header and body), header its
    // parsed header. The cut bytes leave the buffer.
    Result CutFrame(QByteArray& frame, FrameHeader& header);

    // The bytes waiting in the buffer.
    const QByteArray& Buffer() const { return buffer_; }
    int64_t Size() const { return buffer_.size(); }
    // Removes the first count bytes (the viewer's game letter, for one).
    void Discard(int64_t count) { buffer_.remove(0, count); }
    void Clear() { buffer_.clear(); }

private:
    QByteArray buffer_;
};

}  // namespace vek
