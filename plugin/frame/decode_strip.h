// One stored strip through the decoders, as the frame import runs them: the decoder of the
// image's compression, then the horizontal predictor where the image has it. The import, the
// differential tests and the benchmarks all decode through here.
#pragma once

#include <cstdint>

// What a strip decode needs of the image, as plain values (TiffImageInfo's field values).
struct StripCoding {
    int16_t compression = 0;
    int16_t predictor = 1;
    int16_t bitsPerSample = 8;
    int16_t samplesPerPixel = 1;
    int16_t planarConfig = 1;
    int16_t width = 0;
    int32_t rowBytes = 0;
};

struct StripDecodeResult {
    bool decoded;   // the decoder's own answer (PackBits reports nothing: true)
    bool predicted; // undoPrediction's answer; false for a compression without a decoder
};

// Decodes src[0, srcLen) into the first rowBytes x rows bytes of dst[0, dstLen) (at most
// dstLen), then undoes prediction on rows rows of dst[0, dstLen).
StripDecodeResult decodeStrip(const StripCoding& coding, const uint8_t* src, int32_t srcLen,
                              uint8_t* dst, int64_t dstLen, int32_t rows);

// Undoes prediction on rows decoded rows in strip[0, stripLen). False for an unsupported
// combination (predictor 2 without 8-bit samples, or an unknown predictor); nothing is changed
// then.
bool undoPrediction(const StripCoding& coding, uint8_t* strip, int64_t stripLen, int32_t rows);
