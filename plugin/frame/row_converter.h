// Rows of decoded TIFF samples to rows of 32-bit B, G, R, A pixels.
#pragma once

#include <cstdint>

// info: the image's TiffImageInfo bytes. Converts count source rows of rowBytes bytes each
// (src[0, count × rowBytes)) into count destination rows of width pixels, reversing their order:
// source row i goes to destination row count − 1 − i at dst + (count − 1 − i) × stride. Writes
// exactly the first 4 × width bytes of each destination row. The 1-bit layouts with photometric
// 0 invert their source bytes in place. Nothing happens for count <= 0.
//
// Layouts (samplesPerPixel × bitsPerSample), photometric 0 WhiteIsZero, 1 BlackIsZero, 2 RGB,
// 3 palette; samples s0, s1, ... in stored order, packed samples most significant bit first:
//   3 × 8  B = s2, G = s1, R = s0, A = 255 (any photometric)
//   4 × 8  B = s2, G = s1, R = s0, A = s3 (any photometric)
//   1 × 8  photometric 3: palette; otherwise gray g = s0 (255 − s0 for photometric 0)
//   1 × 4  photometric 3: palette; otherwise gray g = 17 × v (17 × (15 − v) for photometric 0)
//   1 × 1  photometric 3: palette entries 0 and 1; otherwise a set bit is white, a clear bit
//          black, A = 255
//   3 × 1  R, G, B from the first, second and third bit, each 0 or 255, A = 255
//   4 × 1  R, G, B from the first three bits, each 0 or 255, A = 255 (the fourth bit unused:
//          file information answers no alpha for this layout)
// For the 1-bit layouts photometric 0 inverts every source byte (padding bits included) in
// place before it is expanded; 3 × 1 and 4 × 1 take other photometric values as 1, the colour
// map unused.
// Palette entries: R = colorMap[v], G = colorMap[256 + v], B = colorMap[512 + v], A = 255.
// Another layout writes opaque black.
void convertRows(const uint8_t* info, uint8_t* src, uint8_t* dst, int32_t stride, int32_t count);

// The converter's forms, from the plain loops up: portable (the reference every other form
// matches byte for byte), ssse3 (byte shuffles for 8-bit RGB, RGBA and gray), avx2 (also 8-bit
// gray and bilevel rows in 32-byte steps), avx512 (also 8-bit palette and bilevel rows 64
// pixels a step, with AVX-512 VBMI and GFNI). Each form includes those below it;
// fastest is the highest this CPU runs, the one convertRows uses. A form the CPU does not run
// gives the highest below it that it does. All give the same bytes.
enum class ConverterPath { portable, ssse3, avx2, avx512, fastest };
void convertRowsWith(ConverterPath path, const uint8_t* info, uint8_t* src, uint8_t* dst,
                     int32_t stride, int32_t count);
// True when path runs code of its own on this CPU (always for portable and fastest).
bool converterRuns(ConverterPath path);
