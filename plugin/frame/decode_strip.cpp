#include "frame/decode_strip.h"

#include "codecs/lzw.h"
#include "codecs/lzw_old_style.h"
#include "codecs/modified_huffman.h"
#include "codecs/packbits.h"
#include "codecs/predictor.h"
#include "tiff/tiff_image_info.h"

#include <algorithm>

namespace T = TiffImageInfo;

bool undoPrediction(const StripCoding& c, uint8_t* strip, int64_t stripLen, int32_t rows) {
    if (c.predictor == T::predictorNone)
        return true;
    if (c.predictor != T::predictorHorizontal || c.bitsPerSample != 8)
        return false;
    const int32_t stride = c.planarConfig == T::planarContiguous ? c.samplesPerPixel : 1;
    const int32_t width = c.width;
    if (stride <= 0 || width <= 0 || rows <= 0)
        return true;
    return undoHorizontalPrediction(strip, stripLen, stride, width, rows);
}

StripDecodeResult decodeStrip(const StripCoding& c, const uint8_t* src, int32_t srcLen,
                              uint8_t* dst, int64_t dstLen, int32_t rows) {
    // The caller's buffer holds the rows: the product stays within dstLen, an i32.
    const int64_t target = std::min(int64_t{c.rowBytes} * rows, dstLen);
    bool decoded = true;
    switch (c.compression) {
    case T::compressionHuffman:
        decoded =
            decodeModifiedHuffman(src, srcLen, dst, target, static_cast<int16_t>(rows), c.width);
        break;
    case T::compressionLzw:
        // Strips of the old form are recognised one by one, as libtiff does.
        decoded = isOldStyleLzw(src, srcLen)
                      ? decodeOldStyleLzw(src, srcLen, dst, static_cast<int32_t>(target))
                      : decodeLzw(src, srcLen, dst, static_cast<int32_t>(target));
        break;
    case T::compressionPackBits:
        decodePackBits(src, srcLen, dst, static_cast<int32_t>(target));
        break;
    default:
        return {false, false};
    }
    return {decoded, undoPrediction(c, dst, dstLen, rows)};
}
