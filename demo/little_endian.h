#pragma once

#include <QByteArray>
#include <QtEndian>
#include <cstdint>

// The little-endian integers of the demo files (record headers of both
// games) and of Quake II messages: the one place that reads and writes them.
namespace vek::demo {

// The integer in the bytes at `bytes` (2 or 4 of them, any alignment).
inline int16_t ReadLittle16(const char* bytes) {
    return qFromLittleEndian<int16_t>(bytes);
}
inline int32_t ReadLittle32(const char* bytes) {
    return qFromLittleEndian<int32_t>(bytes);
}

// Writes value into the 4 bytes at `bytes`.
inline void WriteLittle32(char* bytes, int32_t value) {
    qToLittleEndian<int32_t>(value, bytes);
}

// Appends value's low 16 bits, or its 32 bits.
inline void AppendLittle16(QByteArray& out, int32_t value) {
    char bytes[2];
    qToLittleEndian<int16_t>(static_cast<int16_t>(value), bytes);
    out.append(bytes, 2);
}
inline void AppendLittle32(QByteArray& out, int32_t value) {
    char bytes[4];
    WriteLittle32(bytes, value);
    out.append(bytes, 4);
}

}  // namespace vek::demo
