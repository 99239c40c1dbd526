#pragma once

#include <array>
#include <cstdint>

#include "demo/quake3_protocol.h"

namespace vek::demo::quake3 {

// The Huffman code every Quake III engine uses for the whole bytes of a
// message. The engine builds an adaptive Huffman tree and primes it with a
// fixed table of 256 byte counts; messages are then coded against that tree
// without ever updating it, so the code is static. The tree keeps the
// "not yet transmitted" leaf of the adaptive scheme: a message that reaches
// it is broken.
struct HuffmanCode {
    // Lookup reads as many bits as the longest code has.
    static constexpr int kLookupBits = kHuffmanMaxCodeLength;

    // Per byte value: its code in stream order (the first bit in bit 0) and
    // the code's length in bits.
    std::array<uint16_t, 256> Bits{};
    std::array<uint8_t, 256> Length{};
    // Indexed by the next kLookupBits bits of the stream (the first in bit
    // 0): the symbol (0..255 or kHuffmanNotYetTransmitted) in the low
    // kHuffmanSymbolBits bits and the code's length above them.
    std::array<uint16_t, 1 << kLookupBits> Lookup{};
};

// The code, built on first use and shared.
const HuffmanCode& TheHuffmanCode();
// Builds the code afresh (for measuring the build).
HuffmanCode BuildHuffmanCode();

}  // namespace vek::demo::quake3
