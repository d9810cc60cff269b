/*
 * Turns a strip's stored bytes into rows in the caller's buffer: the codec is looked up by
 * compression, its decoder fills the rows, and horizontal differences are then summed in place.
 * decodeStrip and startImageStripStream check codec and predictor on each call, while
 * decodeStripWith and undoUndoablePrediction rely on a caller that has checked already. Nothing is
 * kept here between calls.
 */
#include "frame/decode_strip.h"

#include "codecs/predictor.h"
#include "codecs/strip_codecs.h"
#include "frame/import_checks.h"

#include <algorithm>

namespace T = TiffImageInfo;

namespace {

// The image's codec when it has a strip decoder, else null.
const StripCodec* decoderOf(const T::Image& image) {
    const StripCodec* codec = stripCodecOf(static_cast<uint16_t>(image.compression));
    // A codec entry may lack a decode function; null covers that and an unknown compression alike.
    return codec && codec->decode ? codec : nullptr;
}

} // namespace

bool predictionUndoable(const T::Image& image) {
    return importcheck::predictionUndoable(image.predictor, image.bitsPerSample);
}

bool undoUndoablePrediction(const T::Image& image, uint8_t* strip, int64_t stripLen, int32_t rows) {
    if (image.predictor == T::predictorNone)
        return true;
    // Contiguous RGB adds the byte three back, its own colour; separate planes add the byte
    // before.
    const int32_t stride = image.planarConfig == T::planarContiguous ? image.samplesPerPixel : 1;
    const int32_t width = image.width;
    if (stride <= 0 || width <= 0 || rows <= 0)
        return true;
    return undoHorizontalPrediction(strip, stripLen, stride, width, rows);
}

bool undoPrediction(const T::Image& image, uint8_t* strip, int64_t stripLen, int32_t rows) {
    // The check must come first: undoUndoablePrediction treats every predictor but predictorNone
    // as horizontal.
    return predictionUndoable(image) && undoUndoablePrediction(image, strip, stripLen, rows);
}

bool startImageStripStream(const T::Image& image, StripStream& stream, int32_t rows) {
    const StripCodec* codec = decoderOf(image);
    if (!codec || !predictionUndoable(image))
        return false;
    // A negative row count becomes 0, so it cannot make the stream's byte total negative.
    const int32_t counted = std::max<int32_t>(rows, 0);
    startStripStream(stream, *codec, int64_t{image.rowBytes} * counted, counted, image.width);
    return true;
}

StripDecodeResult decodeStripWith(const StripCodec& codec, const T::Image& image,
                                  const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t dstLen,
                                  int32_t rows) {
    // The caller's buffer holds the rows: the product stays within dstLen, an i32. The decoder
    // zeroes what it does not reach: it must not show another strip's bytes.
    const int64_t target = std::max<int64_t>(std::min(int64_t{image.rowBytes} * rows, dstLen), 0);
    // With rowBytes 300, 10 rows and dstLen 3016, target is 3000 and 16 bytes stay as slack.
    const bool decoded = codec.decode(src, srcLen, dst, target, dstLen, rows, image.width);
    // Runs even after a failed decode, since the rows reached still hold differences.
    return {decoded, undoUndoablePrediction(image, dst, dstLen, rows)};
}

StripDecodeResult decodeStrip(const T::Image& image, const uint8_t* src, int32_t srcLen,
                              uint8_t* dst, int64_t dstLen, int32_t rows) {
    const StripCodec* codec = decoderOf(image);
    // Refusing before the decoder runs leaves dst untouched.
    if (!codec || !predictionUndoable(image))
        return {false, false};
    return decodeStripWith(*codec, image, src, srcLen, dst, dstLen, rows);
}
