/*
 * Checks zlib handling of demo pieces. CompressPiece must emit a zlib stream that InflateBody
 * restores exactly. InflateBody must report zlib's own error text through ZlibError and refuse
 * output above a byte bound.
 */
#include "stream_core/zpacket.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>

namespace {

// Seeded, so the incompressible test data is the same on every run.
QByteArray RandomBytes(int size, quint32 seed) {
    QByteArray bytes(size, '\0');
    QRandomGenerator gen(seed);
    for (char& c : bytes) c = static_cast<char>(gen.bounded(256));
    return bytes;
}

// Returns the what() text of the ZlibError that InflateBody throws, or "no error" when the body
// inflates within the bound.
std::string ZlibMessage(const QByteArray& body, int64_t bound = vek::kMaxInflatedBodySize) {
    try {
        vek::InflateBody(body, bound);
    } catch (const vek::ZlibError& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(ZPacket, RoundTripAndStreamHeader) {
    const QByteArray pieces[] = {QByteArray(), QByteArray("x"), QByteArray(4500, 'q'),
                                 RandomBytes(15000, 7), RandomBytes(200000, 9)};
    for (const QByteArray& piece : pieces) {
        const QByteArray body = vek::CompressPiece(piece);
        ASSERT_GE(body.size(), 2);
        // 0x78 0x9C is the zlib stream header written at the default compression level.
        EXPECT_EQ(static_cast<unsigned char>(body[0]), 0x78);
        EXPECT_EQ(static_cast<unsigned char>(body[1]), 0x9C);
        EXPECT_EQ(vek::InflateBody(body), piece);
    }
}

TEST(ZPacket, RoundTripsARealDemoInPieces) {
    QFile demo(qEnvironmentVariable("VEK_DEMOS") + "/testduel.dm2");
    // Skipped unless VEK_DEMOS names a directory holding testduel.dm2.
    if (!demo.open(QIODevice::ReadOnly)) GTEST_SKIP() << "demo recordings not found";
    const QByteArray bytes = demo.readAll();
    QByteArray rebuilt;
    for (qsizetype offset = 0; offset < bytes.size(); offset += 4500) {
        rebuilt += vek::InflateBody(vek::CompressPiece(bytes.mid(offset, 4500)));
    }
    EXPECT_EQ(rebuilt, bytes);
}

TEST(ZPacket, ErrorsCarryZlibsMessages) {
    const QByteArray good = vek::CompressPiece(QByteArray(1000, 'a'));
    // Empty and truncated input run out before the stream ends, which zlib reports as "buffer
    // error".
    EXPECT_EQ(ZlibMessage(QByteArray()), "buffer error");
    EXPECT_EQ(ZlibMessage(good.left(good.size() / 2)), "buffer error");  // ends early
    EXPECT_EQ(ZlibMessage(QByteArray("\x78\x9c\xff\xff\xff\xff", 6)), "data error");
    EXPECT_EQ(ZlibMessage(QByteArray("not zlib at all")), "data error");
    QByteArray corrupt = good;
    // The last byte belongs to the stream's Adler-32 trailer, so flipping bits there is caught as
    // "data error" even though the data before it decodes.
    corrupt[corrupt.size() - 1] = static_cast<char>(corrupt[corrupt.size() - 1] ^ 0x55);
    EXPECT_EQ(ZlibMessage(corrupt), "data error");
}

TEST(ZPacket, OutputIsBounded) {
    const QByteArray body = vek::CompressPiece(QByteArray(100000, 'z'));
    // The bound is inclusive: 100000 bytes inflate under a bound of 100000, while a bound of 99999
    // throws with "exceeds" in the message.
    EXPECT_EQ(vek::InflateBody(body, 100000).size(), 100000);  // exactly at the bound
    const std::string message = ZlibMessage(body, 99999);
    EXPECT_NE(message, "no error");
    EXPECT_NE(message.find("exceeds"), std::string::npos) << message;
}
