#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

#include "demo/quake3_protocol.h"

namespace vek::demo::quake3 {

// Reads one message body as the game does: a field of n bits is its low
// n % 8 bits raw (least significant first), then its whole bytes, low byte
// first, each through the static Huffman code. Any read past the end of the
// message throws DemoError.
class BitReader {
public:
    // Reads the message in place: it must outlive the reader.
    explicit BitReader(QByteArrayView message);
    BitReader(QByteArray&&) = delete;

    // An unsigned field of 1..32 bits.
    uint32_t ReadBits(int bits);
    // A signed field of 1..32 bits (sign-extended).
    int32_t ReadSigned(int bits);
    int ReadByte() { return static_cast<int>(ReadBits(8)); }
    int ReadShort() { return ReadSigned(16); }
    int32_t ReadLong() { return static_cast<int32_t>(ReadBits(32)); }
    // A string of bytes up to a 0: '%' and bytes above 127 read as '.', as
    // every game reads them; at most maxChars - 1 characters are kept, the
    // rest is read and dropped.
    QByteArray ReadString(int maxChars);

    int64_t BitPosition() const { return bit_; }
    int64_t BitSize() const { return bitSize_; }

private:
    int ReadHuffmanByte();

    const uint8_t* data_;
    int64_t size_;
    int64_t bitSize_;
    int64_t bit_ = 0;
};

// Writes a message body as BitReader reads it. The result has the length
// the game gives a message it writes: one byte past the byte holding the
// last bit.
class BitWriter {
public:
    BitWriter();

    // The low `bits` (1..32) bits of value.
    void WriteBits(uint32_t value, int bits);
    void WriteByte(int value) { WriteBits(static_cast<uint32_t>(value), 8); }
    void WriteShort(int value) { WriteBits(static_cast<uint32_t>(value), 16); }
    void WriteLong(int32_t value) { WriteBits(static_cast<uint32_t>(value), 32); }
    // A string and its 0, '%' and bytes above 127 written as '.' as the game
    // writes them; a string of maxChars or more is written empty, as the
    // game does.
    void WriteString(QByteArrayView text, int maxChars);

    int64_t BitPosition() const { return bit_; }
    // The bytes of the message so far.
    QByteArray Bytes() const;

private:
    void PutBits(uint32_t bits, int count);

    QByteArray bytes_;
    int64_t bit_ = 0;
};

}  // namespace vek::demo::quake3
