/*
 * Encodes and decodes the bit stream of a message body. Fields split into raw low bits and whole
 * bytes, and each whole byte passes through the shared static Huffman code from TheHuffmanCode.
 * BitReader walks a borrowed buffer with a bit cursor. It throws DemoError on a bad width, on any
 * read past the end and on the code's not-yet-transmitted symbol. BitWriter grows its own zeroed
 * buffer bit by bit.
 */
#include "demo/quake3_message.h"

#include <algorithm>

#include "demo/demo_error.h"
#include "demo/quake3_huffman.h"

namespace vek::demo::quake3 {
namespace {

char GameCharacter(int c) {
    return (c == '%' || c > 127) ? '.' : static_cast<char>(c);
}

}  // namespace

BitReader::BitReader(QByteArrayView message)
    : data_(reinterpret_cast<const uint8_t*>(message.data())),
      size_(message.size()),
      bitSize_(static_cast<int64_t>(message.size()) * 8) {}

uint32_t BitReader::ReadBits(int bits) {
    if (bits < 1 || bits > 32) throw DemoError("bad field width");
    uint32_t value = 0;
    // The n % 8 low bits come first, raw; a 12-bit field is 4 raw bits, then one Huffman byte
    // placed at bit 4.
    const int rawBits = bits & 7;
    if (rawBits > 0) {
        if (bit_ + rawBits > bitSize_) throw DemoError("read past the end of a message");
        for (int i = 0; i < rawBits; ++i) {
            value |= static_cast<uint32_t>((data_[bit_ >> 3] >> (bit_ & 7)) & 1) << i;
            ++bit_;
        }
    }
    for (int shift = rawBits; shift < bits; shift += 8) {
        value |= static_cast<uint32_t>(ReadHuffmanByte()) << shift;
    }
    return value;
}

int32_t BitReader::ReadSigned(int bits) {
    const uint32_t value = ReadBits(bits);
    if (bits < 32 && (value & (1u << (bits - 1))) != 0) {
        // Fills every bit above the field with ones: a 16-bit 0xFFFE becomes -2.
        return static_cast<int32_t>(value | ~((1u << bits) - 1));
    }
    return static_cast<int32_t>(value);
}

int BitReader::ReadHuffmanByte() {
    const HuffmanCode& code = TheHuffmanCode();
    // The next bits of the stream, zeros past its end.
    const int64_t at = bit_ >> 3;
    // Three bytes still hold at least 17 bits after a shift of up to 7, enough for the 11-bit
    // longest code.
    uint32_t window = 0;
    for (int64_t i = 0; i < 3 && at + i < size_; ++i) {
        window |= static_cast<uint32_t>(data_[at + i]) << (8 * i);
    }
    window >>= (bit_ & 7);
    const uint16_t entry = code.Lookup[window & ((1u << HuffmanCode::kLookupBits) - 1)];
    const int length = entry >> kHuffmanSymbolBits;
    const int symbol = static_cast<int>(entry & kHuffmanSymbolMask);
    // A code that runs past the end would have needed bits that are not
    // there: the message is short.
    if (bit_ + length > bitSize_) throw DemoError("read past the end of a message");
    if (symbol == kHuffmanNotYetTransmitted) throw DemoError("invalid Huffman code in a message");
    bit_ += length;
    return symbol;
}

QByteArray BitReader::ReadString(int maxChars) {
    QByteArray text;
    for (;;) {
        const int c = ReadByte();
        if (c == 0) break;
        // The string is always consumed up to its 0, even when the text is cut, so the following
        // fields stay aligned.
        if (text.size() < maxChars - 1) text.append(GameCharacter(c));
    }
    return text;
}

BitWriter::BitWriter() {
    bytes_.reserve(1024);
}

void BitWriter::WriteBits(uint32_t value, int bits) {
    if (bits < 1 || bits > 32) throw DemoError("bad field width");
    const int rawBits = bits & 7;
    if (rawBits > 0) {
        PutBits(value & ((1u << rawBits) - 1), rawBits);
        value >>= rawBits;
    }
    const HuffmanCode& code = TheHuffmanCode();
    for (int done = rawBits; done < bits; done += 8) {
        const uint8_t byte = static_cast<uint8_t>(value & 0xff);
        PutBits(code.Bits[byte], code.Length[byte]);
        value >>= 8;
    }
}

void BitWriter::WriteString(QByteArrayView text, int maxChars) {
    if (text.size() < maxChars) {
        for (const char c : text) {
            // A 0 inside the text would end the string early: the game has
            // none, its strings are C strings.
            if (c == 0) break;
            WriteByte(static_cast<uint8_t>(GameCharacter(static_cast<uint8_t>(c))));
        }
    }
    WriteByte(0);
}

QByteArray BitWriter::Bytes() const {
    QByteArray message = bytes_;
    // The length is bit_ / 8 rounded down plus one: 13 bits give 2 bytes, and 16 bits give 3, with
    // a trailing zero byte.
    message.resize(static_cast<qsizetype>((bit_ >> 3) + 1), '\0');
    return message;
}

void BitWriter::PutBits(uint32_t bits, int count) {
    while (count > 0) {
        const qsizetype index = static_cast<qsizetype>(bit_ >> 3);
        // New bytes start at zero, so OR-ing the bits in is enough.
        if (index >= bytes_.size()) bytes_.append('\0');
        const int offset = static_cast<int>(bit_ & 7);
        // Fills what is left of the current byte first: at offset 5, a 6-bit value puts 3 bits
        // here and 3 bits in the next byte.
        const int take = std::min(8 - offset, count);
        bytes_[index] = static_cast<char>(static_cast<uint8_t>(bytes_[index]) |
                                          ((bits & ((1u << take) - 1)) << offset));
        bits >>= take;
        count -= take;
        bit_ += take;
    }
}

}  // namespace vek::demo::quake3
