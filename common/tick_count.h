#pragma once

#include <cstdint>

// The tick count every program's clock gives: milliseconds on a steady clock
// as an unsigned 32-bit count that wraps after about 49.7 days. Two counts
// are compared only through these, in unsigned 32-bit arithmetic, so the
// wrap does not disturb them.
namespace vek {

// Milliseconds from then to now, now being at or after then (less than
// 2^32 ms later).
constexpr uint32_t TicksSince(uint32_t now, uint32_t then) {
    return now - then;
}

// a comes before b on the count: b is less than 2^31 ms after a.
constexpr bool TickBefore(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}

// The moment at has come at now: now is at or less than 2^31 ms after it.
constexpr bool TickReached(uint32_t now, uint32_t at) {
    return !TickBefore(now, at);
}

}  // namespace vek
