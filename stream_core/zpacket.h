#pragma once

#include <QByteArray>
#include <string>

#include "common/engine_error.h"

// Frame bodies: each piece of the demo file is one complete zlib stream.
namespace vek {

// A zlib failure; what() is zlib's own message for the code ("data error",
// "buffer error", ...) or, for an over-long body, a text saying so.
class ZlibError : public DataError {
public:
    ZlibError(int code, const std::string& message) : DataError(message), code_(code) {}
    int Code() const { return code_; }

private:
    int code_;
};

// No body of a demo comes near this when inflated; a body that would inflate
// past it is refused rather than allowed to exhaust memory.
constexpr int64_t kMaxInflatedBodySize = 64LL * 1024 * 1024;

// Compresses one piece as one complete zlib stream: level 6, 15-bit window,
// memory level 8, default strategy, finished in one call (starts 0x78 0x9C).
QByteArray CompressPiece(const QByteArray& piece);

// Inflates one body as one complete zlib stream. Throws ZlibError when the
// body is not a complete valid stream or inflates past maxOutput bytes.
QByteArray InflateBody(const QByteArray& body, int64_t maxOutput = kMaxInflatedBodySize);

}  // namespace vek
