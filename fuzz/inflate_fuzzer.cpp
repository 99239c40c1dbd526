// The zlib body inflater on arbitrary bodies: a clear error or a bounded
// result, which compresses and inflates back to itself.
#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"
#include "stream_core/zpacket.h"

namespace {
constexpr int64_t kBound = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray piece;
    try {
        piece = vek::InflateBody(body, kBound);
    } catch (const vek::ZlibError& error) {
        FUZZ_CHECK(error.what()[0] != '\0');
        return 0;
    }
    FUZZ_CHECK(piece.size() <= kBound);
    FUZZ_CHECK(vek::InflateBody(vek::CompressPiece(piece), kBound) == piece);
    return 0;
}
