#include "codecs/predictor.h"

namespace {

// One sample per pixel: the running sum is a plain prefix sum over the row.
void undoStride1(uint8_t* row, int32_t width) {
    uint8_t sum = 0;
    for (int32_t x = 0; x < width; ++x) {
        sum = static_cast<uint8_t>(sum + row[x]);
        row[x] = sum;
    }
}

// A fixed stride keeps one running sum per sample in registers; each sample's sums are exactly
// those of a separate pass over that sample index.
template <int Stride>
void undoFixed(uint8_t* row, int32_t width) {
    uint8_t sum[Stride] = {};
    for (int32_t x = 0; x < width; ++x, row += Stride) {
        for (int k = 0; k < Stride; ++k) {
            sum[k] = static_cast<uint8_t>(sum[k] + row[k]);
            row[k] = sum[k];
        }
    }
}

} // namespace

bool undoHorizontalPrediction(uint8_t* buf, int64_t bufLen, int32_t stride, int32_t width,
                              int32_t rows) {
    if (stride <= 0 || width <= 0 || rows <= 0)
        return true;
    const int64_t rowLength = static_cast<int64_t>(width) * stride;
    if (bufLen < 0 || rows > bufLen / rowLength)
        return false;
    auto eachRow = [&](void (*undoRow)(uint8_t*, int32_t)) {
        for (int32_t r = 0; r < rows; ++r)
            undoRow(buf + r * rowLength, width);
    };
    switch (stride) {
    case 1:
        eachRow(undoStride1);
        break;
    case 3:
        eachRow(undoFixed<3>);
        break;
    case 4:
        eachRow(undoFixed<4>);
        break;
    default:
        // One pass per sample index; after a row's last pixel the walk stands on the same
        // sample of the next row's first pixel.
        for (int32_t k = 0; k < stride; ++k) {
            uint8_t* p = buf + k;
            for (int32_t r = 0; r < rows; ++r) {
                uint8_t sum = 0;
                for (int32_t x = 0; x < width; ++x, p += stride) {
                    sum = static_cast<uint8_t>(sum + *p);
                    *p = sum;
                }
            }
        }
        break;
    }
    return true;
}
