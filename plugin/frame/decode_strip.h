// Decoding one stored strip: the decoder of the image's compression (its row of the strip
// codecs), zeros where it stops short, then the horizontal predictor where the image has it.
// The import (on its own thread and on decode helpers), the differential tests and the
// benchmarks all decode through here.
#pragma once

#include "tiff/tiff_image_info.h"

#include <cstdint>

#if defined(QUORVANE_EXTENDED)
inline namespace extendedbuild { // the extended build's, as codecs/strip_codecs.h declares them
#endif
struct StripCodec;  // codecs/strip_codecs.h
struct StripStream; // codecs/strip_codecs.h
#if defined(QUORVANE_EXTENDED)
} // namespace extendedbuild
#endif

struct StripDecodeResult {
    bool decoded;   // the decoder's own answer (PackBits reports nothing: true)
    bool predicted; // undoPrediction's answer; false for a compression without a decoder
};

// Decodes src[0, srcLen), the stored bytes of a strip of rows rows, into
// dst[0, rows x image.rowBytes) (at most dstLen bytes), then undoes prediction on them. Bytes
// of those rows that the decoder does not reach (a strip that ends early, corrupt data) are
// zero; bytes of dst past those rows (up to dstLen) may be overwritten: a strip buffer keeps
// stripDecodeSlack bytes there for the decoders' wide stores. The import does not act on the
// decoder's answer: only where prediction cannot be undone (or the compression has no decoder)
// does it end. Uses nothing but its arguments: safe on any thread.
StripDecodeResult decodeStrip(const TiffImageInfo::Image& image, const uint8_t* src, int32_t srcLen,
                              uint8_t* dst, int64_t dstLen, int32_t rows);

// decodeStrip by the codec's decoder, for a caller that has found the image's codec (with a
// decoder) and its prediction undoable once for all its strips.
StripDecodeResult decodeStripWith(const StripCodec& codec, const TiffImageInfo::Image& image,
                                  const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t dstLen,
                                  int32_t rows);

// The same strip a window at a time (codecs/strip_codecs.h): starts stream on a strip of rows
// rows of the image. False, as decodeStrip's answer on prediction is, for a compression without
// a decoder or prediction that cannot be undone. The caller feeds the strip's bytes (the first
// chunk holding at least its first two), zero-fills what the decoder leaves of each window of
// whole rows, and undoes prediction on the window's rows: the rows are decodeStrip's.
bool startImageStripStream(const TiffImageInfo::Image& image, StripStream& stream, int32_t rows);

// True when prediction can be undone on the image's rows: no predictor, or predictor 2 on
// 8-bit samples.
bool predictionUndoable(const TiffImageInfo::Image& image);

// Undoes prediction on rows decoded rows in strip[0, stripLen). False where
// predictionUndoable is; nothing is changed then.
bool undoPrediction(const TiffImageInfo::Image& image, uint8_t* strip, int64_t stripLen,
                    int32_t rows);
// undoPrediction for a caller that has found prediction undoable once for all its rows.
bool undoUndoablePrediction(const TiffImageInfo::Image& image, uint8_t* strip, int64_t stripLen,
                            int32_t rows);

// Decoding of one image's strips as the decode helpers run it: several threads at once, so it
// may use only its arguments and its own constant state (nothing of the host, the heap or the
// file). Gives decodeStrip's answer on prediction.
class StripDecoder {
  public:
    virtual bool decode(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t dstLen,
                        int32_t rows) const = 0;

  protected:
    ~StripDecoder() = default;
};

// The image's own decoding, once its codec and prediction are checked: decodeStripWith on a
// copy of its values.
class ImageStripDecoder final : public StripDecoder {
  public:
    ImageStripDecoder(const StripCodec& codec, const TiffImageInfo::Image& image)
        : codec(codec), image(image) {}
    bool decode(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t dstLen,
                int32_t rows) const override {
        return decodeStripWith(codec, image, src, srcLen, dst, dstLen, rows).predicted;
    }

  private:
    const StripCodec& codec;
    const TiffImageInfo::Image image;
};
