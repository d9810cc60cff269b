/*
 * Runs the shared string decoder with the least-significant-bit-first reader, for exact or slack
 * output.
 */
#include "codecs/lzw_old_style.h"

#include "codecs/lzw_strings.h"

bool isOldStyleLzw(const uint8_t* src, int32_t srcLen) {
    // Bytes 00 01 read as 0 + (1 << 8) = 256, the nine-bit clear code.
    return srcLen >= 2 && src[0] == 0 && (src[1] & 1) != 0;
}

bool decodeOldStyleLzw(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen) {
    // `true` widens nine-bit codes after entry 511, not 510.
    return lzwstrings::decodeExactly<lzwstrings::LsbCodeReader, true>(src, srcLen, dst, dstLen);
}

bool decodeOldStyleLzwInto(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen,
                           int64_t capacity, int32_t* decoded) {
    // Sets *decoded to 0 even when dstLen <= 0.
    return lzwstrings::decodeWithSlack<lzwstrings::LsbCodeReader, true>(src, srcLen, dst, dstLen,
                                                                        capacity, decoded);
}
