/*
 * Reads a message's integers and strings through one bounds check in Take, which also moves the
 * cursor, and appends them little-endian when writing.
 */
#include "demo/quake2_message.h"

#include <string>

#include "demo/demo_error.h"
#include "demo/little_endian.h"

namespace vek::demo::quake2 {

const char* MessageReader::Take(qsizetype count) {
    // Comparing with the bytes left, not at_ + count, keeps a huge count from overflowing; a
    // negative count fails too.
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
    return ReadLittle16(Take(2));
}

int32_t MessageReader::Long() {
    return ReadLittle32(Take(4));
}

QByteArray MessageReader::String() {
    // Searches only from the cursor on; the bytes are copied first, then the zero is taken so the
    // cursor ends past it.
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
    AppendLittle16(bytes_, value);
}

void MessageWriter::Long(int32_t value) {
    AppendLittle32(bytes_, value);
}

void MessageWriter::String(QByteArrayView text) {
    Data(text);
    Byte(0);
}

}  // namespace vek::demo::quake2
