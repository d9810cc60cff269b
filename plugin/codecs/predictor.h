// Horizontal differencing (TIFF predictor 2) for 8-bit samples, undone in place.
#pragma once

#include <cstdint>

// rows rows of width pixels, stride samples each, back to back in buf[0, bufLen). Every sample
// becomes the 8-bit sum of its stored value and the restored sample to its left; sums restart at
// every row. Nothing changes when width, stride or rows is 0 or less, or when the rows would not
// fit bufLen (returns false then).
bool undoHorizontalPrediction(uint8_t* buf, int64_t bufLen, int32_t stride, int32_t width,
                              int32_t rows);
