#include "frame/decode_strip.h"

#include "codecs/lzw.h"
#include "codecs/lzw_old_style.h"
#include "codecs/modified_huffman.h"
#include "codecs/packbits.h"
#include "codecs/predictor.h"
#include "codecs/stream_decode.h"
#include "frame/import_checks.h"

#include <algorithm>
#include <cstring>

namespace T = TiffImageInfo;

bool predictionUndoable(const T::Image& image) {
    return importcheck::predictionUndoable(image.predictor, image.bitsPerSample);
}

bool undoPrediction(const T::Image& image, uint8_t* strip, int64_t stripLen, int32_t rows) {
    if (!predictionUndoable(image))
        return false;
    if (image.predictor == T::predictorNone)
        return true;
    const int32_t stride = image.planarConfig == T::planarContiguous ? image.samplesPerPixel : 1;
    const int32_t width = image.width;
    if (stride <= 0 || width <= 0 || rows <= 0)
        return true;
    return undoHorizontalPrediction(strip, stripLen, stride, width, rows);
}

bool startStreamedStrip(const T::Image& image, StripStream& stream, int32_t rows) {
    if (!predictionUndoable(image))
        return false;
    StreamCodec codec = StreamCodec::packBits;
    switch (image.compression) {
    case T::compressionHuffman:
        codec = StreamCodec::modifiedHuffman;
        break;
    case T::compressionLzw:
        codec = StreamCodec::lzw;
        break;
    case T::compressionPackBits:
        break;
    default:
        return false;
    }
    const int32_t counted = std::max<int32_t>(rows, 0);
    startStripStream(stream, codec, int64_t{image.rowBytes} * counted, counted, image.width);
    return true;
}

StripDecodeResult decodeStrip(const T::Image& image, const uint8_t* src, int32_t srcLen,
                              uint8_t* dst, int64_t dstLen, int32_t rows) {
    const bool known = image.compression == T::compressionHuffman ||
                       image.compression == T::compressionLzw ||
                       image.compression == T::compressionPackBits;
    if (!known || !predictionUndoable(image))
        return {false, false};
    // The caller's buffer holds the rows: the product stays within dstLen, an i32.
    const int64_t target = std::max<int64_t>(std::min(int64_t{image.rowBytes} * rows, dstLen), 0);
    // The decoders write a prefix of the rows; what they leave must not show another strip's
    // bytes. Modified Huffman clears its rows (rows x its row of width bits) itself first, where
    // they fit.
    int64_t cleared = 0;
    if (image.compression == T::compressionHuffman && rows > 0 && image.width > 0) {
        const int64_t huffmanRows = int64_t{rows} * ((int64_t{image.width} + 7) >> 3);
        cleared = huffmanRows <= target ? huffmanRows : 0;
    }
    std::memset(dst + cleared, 0, std::size_t(target - cleared));
    bool decoded = true;
    switch (image.compression) {
    case T::compressionHuffman:
        decoded = decodeModifiedHuffman(src, srcLen, dst, target, static_cast<int16_t>(rows),
                                        image.width);
        break;
    case T::compressionLzw:
        // Strips of the old form are recognised one by one, as libtiff does.
        decoded = isOldStyleLzw(src, srcLen)
                      ? decodeOldStyleLzw(src, srcLen, dst, static_cast<int32_t>(target))
                      : decodeLzw(src, srcLen, dst, static_cast<int32_t>(target));
        break;
    default:
        decodePackBits(src, srcLen, dst, static_cast<int32_t>(target));
        break;
    }
    return {decoded, undoPrediction(image, dst, dstLen, rows)};
}
