// Old-style TIFF LZW, as written before the current LZW form was fixed: codes of 9 to 12 bits
// packed least significant bit first, each code width lasting one code longer than in the
// current form. Files of that time still carry compression 5 and are read as libtiff reads them.
#pragma once

#include <cstdint>

// True when a strip opens with a clear code in the old bit order (first byte 0, lowest bit of
// the second byte set), the test by which libtiff picks the old form. A stream of the current
// form opening with its clear code never passes it.
bool isOldStyleLzw(const uint8_t* src, int32_t srcLen);

// Decodes an old-style stream src[0, srcLen) into dst, at most dstLen bytes. True when the end
// code was read or dstLen bytes were written; false when a code would need a byte at or beyond
// srcLen, or a code is out of range. Bytes written before a failure stay; the rest of dst is
// untouched.
bool decodeOldStyleLzw(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen);

// decodeLzwInto (lzw.h) for the old form.
bool decodeOldStyleLzwInto(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen,
                           int64_t capacity, int32_t* decoded);
