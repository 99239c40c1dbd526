/*
 * Wraps zlib for frame bodies. CompressPiece deflates a piece with one Z_FINISH call into a buffer
 * sized by deflateBound. InflateBody inflates into a buffer that doubles up to maxOutput, probing
 * one more byte at the bound to tell a stream that ends exactly there from one that would go past
 * it. After a successful init, each path ends the zlib stream before it returns or throws
 * ZlibError with zlib's code.
 */
#include "stream_core/zpacket.h"

#include <zlib.h>

#include <algorithm>

namespace vek {
namespace {

[[noreturn]] void ThrowZlib(int code) {
    throw ZlibError(code, zError(code));
}

}  // namespace

QByteArray CompressPiece(const QByteArray& piece) {
    z_stream stream{};
    int rc = deflateInit2(&stream, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) ThrowZlib(rc);

    QByteArray out;
    // deflateBound is the most output a single Z_FINISH can produce for this input size, so one
    // deflate call fills it.
    out.resize(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(piece.size()))));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
    stream.avail_in = static_cast<uInt>(piece.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    rc = deflate(&stream, Z_FINISH);
    const uLong produced = stream.total_out;
    deflateEnd(&stream);
    // Z_OK after Z_FINISH means output room ran out, so it is reported as a buffer error.
    if (rc != Z_STREAM_END) ThrowZlib(rc == Z_OK ? Z_BUF_ERROR : rc);
    out.resize(static_cast<qsizetype>(produced));
    return out;
}

QByteArray InflateBody(const QByteArray& body, int64_t maxOutput) {
    z_stream stream{};
    int rc = inflateInit(&stream);
    if (rc != Z_OK) ThrowZlib(rc);

    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    stream.avail_in = static_cast<uInt>(body.size());

    QByteArray out;
    // The buffer starts at four times the body size, at least 4096 bytes and never above
    // maxOutput; for example, a 3000-byte body starts at 12000.
    int64_t capacity = std::min<int64_t>(std::max<int64_t>(body.size() * 4, 4096), maxOutput);
    for (;;) {
        out.resize(static_cast<qsizetype>(capacity));
        // Output resumes after the bytes already inflated, recomputed each pass because resize may
        // move the buffer.
        stream.next_out = reinterpret_cast<Bytef*>(out.data()) + stream.total_out;
        stream.avail_out = static_cast<uInt>(capacity - static_cast<int64_t>(stream.total_out));
        rc = inflate(&stream, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK && stream.avail_out == 0) {
            if (capacity >= maxOutput) {
                // Full at the bound and the stream has not ended: it would
                // inflate past the bound (unless only its trailer is left).
                unsigned char probe;
                stream.next_out = &probe;
                stream.avail_out = 1;
                rc = inflate(&stream, Z_NO_FLUSH);
                // Stream end with the probe byte unused means the bound held the whole output
                // exactly.
                if (rc == Z_STREAM_END && stream.avail_out == 1) break;
                inflateEnd(&stream);
                if (rc == Z_OK || rc == Z_STREAM_END) {
                    throw ZlibError(Z_BUF_ERROR, "inflated body exceeds " +
                                                     std::to_string(maxOutput) + " bytes");
                }
                ThrowZlib(rc);
            }
            // The buffer doubles, for example 12000 to 24000 to 48000, and the last step is capped
            // at maxOutput.
            capacity = std::min<int64_t>(capacity * 2, maxOutput);
            continue;
        }
        // Z_OK with output room left means the input ran out before the
        // stream's end: zlib calls that a buffer error.
        const int code = (rc == Z_OK) ? Z_BUF_ERROR : rc;
        inflateEnd(&stream);
        ThrowZlib(code);
    }
    out.resize(static_cast<qsizetype>(stream.total_out));
    inflateEnd(&stream);
    return out;
}

}  // namespace vek
