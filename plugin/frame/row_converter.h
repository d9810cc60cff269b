// Rows of decoded TIFF samples to rows of 32-bit B, G, R, A pixels.
#pragma once

#include <cstdint>

// info: the image's TiffImageInfo bytes. Converts count source rows of rowBytes bytes each
// (src[0, count × rowBytes)) into count destination rows of width pixels, reversing their order:
// source row i goes to destination row count − 1 − i at dst + (count − 1 − i) × stride. Writes
// exactly the first 4 × width bytes of each destination row. The 1-bit layouts with photometric
// 0 invert their source bytes in place. Nothing happens for count <= 0.
void convertRows(const uint8_t* info, uint8_t* src, uint8_t* dst, int32_t stride, int32_t count);
