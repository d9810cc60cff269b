// Byte and bit access shared by the decoders: unaligned 64-bit loads and stores, and the
// MSB-first bit buffer that the LZW and modified Huffman readers fill from their input.
#pragma once

#include <cstdint>
#include <cstring>

namespace bitio {

inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

inline uint64_t loadBigEndian64(const uint8_t* p) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap64(load64(p));
#else
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
#endif
}

// The 8 bytes that start n bytes (1 to 8) further on, from the 8 at the current place (a) and
// the 8 after them (b), both as loaded from memory.
inline uint64_t skipBytes(uint64_t a, uint64_t b, uint32_t n) {
    const uint32_t s = 8 * n;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return ((a << (s - 8)) << 8) | (b >> (64 - s));
#else
    return ((a >> (s - 8)) >> 8) | (b << (64 - s));
#endif
}

// MSB-first bits of input[0, length) through a left-aligned 64-bit buffer. Bytes are taken
// only while they lie inside the input.
struct MsbBits {
    const uint8_t* input;
    int64_t length;
    int64_t next = 0;  // first byte not yet in the buffer
    uint64_t bits = 0; // left-aligned
    int count = 0;     // bits in the buffer

    // Whole bytes, one at a time, while they fit.
    void refillBytes() {
        while (count <= 56 && next < length) {
            bits |= static_cast<uint64_t>(input[next++]) << (56 - count);
            count += 8;
        }
    }
};

} // namespace bitio
