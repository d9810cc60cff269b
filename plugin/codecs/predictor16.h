// Horizontal differencing (TIFF predictor 2) for 16-bit samples, undone in place.
#pragma once

#include <cstdint>

// count rows of width pixels, samples 16-bit samples each, in the file's byte order (bigEndian:
// high byte first), the rows rowBytes apart in rows. Every sample becomes the 16-bit sum of its
// stored value and the restored sample to its left; sums restart at every row. Bytes between a
// row's last sample and the next row are left as they are. Nothing changes when width, samples
// or count is 0 or less; rowBytes must be at least 2 x width x samples.
void undoHorizontalPrediction16(uint8_t* rows, int64_t rowBytes, int32_t count, int32_t width,
                                int32_t samples, bool bigEndian);
