#include "codecs/predictor.h"

#include <cstring>

namespace {

// One sample per pixel: the running sum is a plain prefix sum over the row.
void undoStride1(uint8_t* row, int32_t width) {
    uint8_t sum = 0;
    for (int32_t x = 0; x < width; ++x) {
        sum = static_cast<uint8_t>(sum + row[x]);
        row[x] = sum;
    }
}

// Three and four samples per pixel keep one running sum per sample in a register of its own (an
// array of sums would go through memory on every byte); each sample's sums are exactly those of
// a separate pass over that sample index.
void undoStride3(uint8_t* row, int32_t width) {
    uint32_t a = 0, b = 0, c = 0;
    for (int32_t x = 0; x < width; ++x, row += 3) {
        a += row[0];
        b += row[1];
        c += row[2];
        row[0] = static_cast<uint8_t>(a);
        row[1] = static_cast<uint8_t>(b);
        row[2] = static_cast<uint8_t>(c);
    }
}

// Four samples are one 32-bit word: adding words bytewise (no carry between the lanes) runs the
// four sums at once.
void undoStride4(uint8_t* row, int32_t width) {
    uint32_t sum = 0;
    for (int32_t x = 0; x < width; ++x, row += 4) {
        uint32_t v;
        std::memcpy(&v, row, 4);
        const uint32_t low = (sum & 0x7F7F7F7Fu) + (v & 0x7F7F7F7Fu);
        sum = low ^ ((sum ^ v) & 0x80808080u);
        std::memcpy(row, &sum, 4);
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
        eachRow(undoStride3);
        break;
    case 4:
        eachRow(undoStride4);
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
