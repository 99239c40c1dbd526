#pragma once

#include <QByteArray>
#include <cstddef>
#include <cstdint>

// Reads a fuzzer's input as a little program: single bytes for choices and
// counted runs of bytes for data.
class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    uint8_t Byte() { return Empty() ? 0 : data_[at_++]; }
    uint16_t Word() { return uint16_t(Byte() | (Byte() << 8)); }
    // The next count bytes (fewer at the end of the input).
    QByteArray Bytes(size_t count) {
        const size_t taken = count < size_ - at_ ? count : size_ - at_;
        const QByteArray bytes(reinterpret_cast<const char*>(data_ + at_), qsizetype(taken));
        at_ += taken;
        return bytes;
    }
    // A run whose length is given by the byte before it.
    QByteArray Run() { return Bytes(Byte()); }
    // Everything not read yet.
    QByteArray Rest() { return Bytes(size_ - at_); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Stops the fuzzer with a message when an invariant does not hold.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
