#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>

// The byte-level reading and writing of one Quake II message: little-endian
// integers and zero-terminated strings, with no reading past the message's
// end.
namespace vek::demo::quake2 {

class MessageReader {
public:
    explicit MessageReader(QByteArrayView message) : message_(message) {}
    // The reader only views its message: it must outlive the reader.
    explicit MessageReader(QByteArray&&) = delete;

    bool AtEnd() const { return at_ >= message_.size(); }
    qsizetype Position() const { return at_; }

    // Each throws DemoError when the message ends before the value does.
    uint8_t Byte();
    int8_t Char();
    int16_t Short();
    int32_t Long();
    // Bytes up to a zero, which is read and not returned.
    QByteArray String();
    QByteArrayView Data(qsizetype count);

private:
    const char* Take(qsizetype count);

    QByteArrayView message_;
    qsizetype at_ = 0;
};

class MessageWriter {
public:
    void Byte(uint32_t value) { bytes_.append(char(value & 0xff)); }
    void Short(int32_t value);
    void Long(int32_t value);
    // The bytes and a terminating zero.
    void String(QByteArrayView text);
    void Data(QByteArrayView data) { bytes_.append(data.data(), data.size()); }

    qsizetype Size() const { return bytes_.size(); }
    const QByteArray& Bytes() const { return bytes_; }
    void Clear() { bytes_.clear(); }

private:
    QByteArray bytes_;
};

}  // namespace vek::demo::quake2
