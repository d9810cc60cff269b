// PackBits run-length decoding (TIFF compression 32773).
#pragma once

#include <cstdint>

// Expands src[0, srcLen) into dst[0, dstLen). Runs may cross row boundaries. Stops when dstLen
// bytes are written or the input is exhausted; bytes not reached stay as they were. Never reads
// at or beyond srcLen nor writes at or beyond dstLen. Nothing happens for dstLen <= 0.
void decodePackBits(const uint8_t* src, int32_t srcLen, uint8_t* dst, int32_t dstLen);
