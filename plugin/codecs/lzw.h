// TIFF LZW (compression 5): decoder and encoder, MSB-first codes of 9 to 12 bits with the early
// code-width switch.
#pragma once

#include <cstdint>

// Decodes src[0, srcLen) into dst, at most dstLen bytes. True when the end code was read or
// dstLen bytes were written; false when a code would need a byte at or beyond srcLen, or a code
// is out of range. Bytes written before a failure stay; the rest of dst is untouched.
bool decodeLzw(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen);

// Worst-case encoded size of n input bytes: one 12-bit code per byte, the leading clear code,
// the end code and one clear code per table reset.
constexpr int64_t lzwEncodeBound(int64_t n) {
    return (12 * (n + 2 + n / 3836) + 7) / 8;
}

// Encodes src[0, n) into dst, which must hold lzwEncodeBound(n) bytes; *outLen receives the
// number of bytes written.
void encodeLzw(const uint8_t* src, int32_t n, uint8_t* dst, int32_t* outLen);
