// Realistic synthetic images for the decoder tests and benchmarks: deterministic for a seed.
#pragma once

#include <cstdint>
#include <vector>

namespace codectest {

// Photo-like 8-bit samples: smooth gradients and waves with sensor-like noise; interleaved.
std::vector<uint8_t> photoLike(int width, int height, int samples, uint32_t seed);

// Palette-like 8-bit indices: flat posterised areas, some dithered bands.
std::vector<uint8_t> paletteLike(int width, int height, uint32_t seed);

// A bilevel text-like page, rows packed MSB first at (width + 7) / 8 bytes, 1 = black.
// Margins, lines of glyph-like shapes, a few rules and a framed box.
std::vector<uint8_t> textPage(int width, int height, uint32_t seed);

} // namespace codectest
