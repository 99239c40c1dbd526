/*
 * Reads and writes the little-endian integers, byte runs and zero-terminated strings of a message.
 * Every MessageReader read goes through Take, which moves the read position and throws DemoError
 * rather than read past the message's end.
 */
#include "demo/q2_message.h"

#include "demo/demo_tracker.h"

namespace vek::demo::q2 {

// A negative count, or one larger than the bytes left, throws before at_ moves.
const char* MessageReader::Take(qsizetype count) {
    if (count < 0 || count > message_.size() - at_) {
        throw DemoError("an op reads past the end of its message (at byte " + std::to_string(at_) +
                        " of " + std::to_string(message_.size()) + ")");
    }
    const char* data = message_.data() + at_;
    at_ += count;
    return data;
}

uint8_t MessageReader::Byte() {
    return uint8_t(*Take(1));
}

int8_t MessageReader::Char() {
    return int8_t(*Take(1));
}

int16_t MessageReader::Short() {
    const auto* data = reinterpret_cast<const uint8_t*>(Take(2));
    // Low byte first; the 16-bit cast gives the sign, so bytes FF FF read as -1.
    return int16_t(uint16_t(data[0] | (data[1] << 8)));
}

int32_t MessageReader::Long() {
    const auto* data = reinterpret_cast<const uint8_t*>(Take(4));
    return int32_t(uint32_t(data[0]) | (uint32_t(data[1]) << 8) | (uint32_t(data[2]) << 16) |
                   (uint32_t(data[3]) << 24));
}

QByteArray MessageReader::String() {
    // The zero is searched from the read position on. The text leaves it out and the second Take
    // steps over it, so "ab\0" yields "ab" and moves on three bytes.
    const qsizetype end = message_.sliced(at_).indexOf('\0');
    if (end < 0) {
        throw DemoError("a string runs past the end of its message (from byte " +
                        std::to_string(at_) + ")");
    }
    QByteArray text(Take(end), end);
    Take(1);
    return text;
}

QByteArrayView MessageReader::Data(qsizetype count) {
    return QByteArrayView(Take(count), count);
}

void MessageWriter::Short(int32_t value) {
    // Low byte first, as MessageReader::Short reads it back.
    Byte(uint32_t(value));
    Byte(uint32_t(value) >> 8);
}

void MessageWriter::Long(int32_t value) {
    const auto bits = uint32_t(value);
    Byte(bits);
    Byte(bits >> 8);
    Byte(bits >> 16);
    Byte(bits >> 24);
}

void MessageWriter::String(QByteArrayView text) {
    Data(text);
    Byte(0);
}

}  // namespace vek::demo::q2
