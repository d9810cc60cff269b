// Rows of the wider sample layouts (16-bit samples, gray + alpha, 2-bit gray and palette, CMYK,
// extra samples, separate planes) to rows of 32-bit B, G, R, A pixels, from an explicit
// description of the samples instead of the TiffImageInfo bytes.
#pragma once

#include "frame/row_converter.h"

#include <cstdint>

// What ExtraSamples says of the first sample past the colour ones.
enum class AlphaKind : uint8_t {
    none,         // no alpha: every extra sample is skipped, A = 255
    associated,   // ExtraSamples 1: colour premultiplied by it
    unassociated, // ExtraSamples 2
};

// The samples of one image as the rows hold them. The frame side fills it from the directory;
// each field names its source.
struct RowFormat {
    int32_t width = 0;           // ImageWidth
    int32_t bitsPerSample = 8;   // BitsPerSample: 2, 4, 8 or 16
    int32_t samplesPerPixel = 1; // SamplesPerPixel: colour + alpha + skipped
    int16_t photometric = 1;     // PhotometricInterpretation: 0, 1, 2, 3 or 5 (CMYK)
    // ExtraSamples[0]; none when absent or unspecified. (RGB with one unspecified extra sample
    // is the exception to choose: libtiff and the standard 4 × 8 rule take it as alpha.)
    AlphaKind alpha = AlphaKind::none;
    int32_t skippedSamples = 0; // the extra samples after the alpha (or all, without one)
    bool bigEndian = false;     // the file's byte order ("MM"): that of 16-bit samples
    // Palette images: reds, greens, blues, paletteEntries bytes each (the colour map as the
    // kept block holds it, 256 entries); at least 2^bitsPerSample entries.
    const uint8_t* palette = nullptr;
    int32_t paletteEntries = 0;
};

// True for the descriptions the converters below handle (photometric, samples per pixel):
//   0, 1 gray      2, 4 bits: 1 sample; 8, 16 bits: 1 + alpha + skipped
//   2 RGB          8, 16 bits: 3 + alpha + skipped
//   3 palette      2, 4, 8 bits: 1 sample, with a palette of enough entries
//   5 CMYK         8, 16 bits: 4 + alpha + skipped (InkSet is the caller's to check)
// and samplesPerPixel = colour samples + (alpha != none) + skippedSamples, width > 0.
bool rowFormatSupported(const RowFormat& format);

// Bytes of one row of stored samples, all samples of a pixel together.
int64_t contiguousRowBytes(const RowFormat& format);
// Bytes of one row of one plane (a single sample per pixel).
int64_t planeRowBytes(const RowFormat& format);

// The conversion, for every sample s (integer division):
//   8 bits: n = s; 16 bits: n = (s + 128) / 257 (each in the format's byte order);
//   2, 4 bits: gray n = 85 × s or 17 × s, palette entries by index;
//   gray:    B = G = R = n, or 255 − n for photometric 0;
//   RGB:     R, G, B = n0, n1, n2;
//   CMYK:    R = (255 − nC)(255 − nK) / 255, G with nM, B with nY;
//   palette: R = palette[s], G = palette[entries + s], B = palette[2 × entries + s];
//   A = n of the alpha sample, stored as it is for either kind (colour is not changed by it:
//   a frame of associated alpha holds premultiplied colour), else 255.
//
// Both entries convert count rows and reverse their order as convertRows does: source row i
// goes to the destination row at dst + (count − 1 − i) × stride (stride >= 4 × width), and
// exactly the first 4 × width bytes of each destination row are written. Nothing happens for
// count <= 0. The source is only read. A description rowFormatSupported refuses, or a source
// shorter than the count rows, writes opaque black into every row and returns false. path: as
// for convertRowsWith (the fastest path gives the same bytes as the portable loops).

// src: count rows of contiguousRowBytes each, back to back (srcLength bytes readable).
bool convertFormatRows(const RowFormat& format, const uint8_t* src, int64_t srcLength, uint8_t* dst,
                       int32_t stride, int32_t count, ConverterPath path = ConverterPath::fastest);

// PlanarConfiguration 2: one run of count rows per plane.
struct PlaneRows {
    const uint8_t* data = nullptr; // count rows of planeRowBytes each, back to back
    int64_t length = 0;            // bytes readable at data
};
// planes: samplesPerPixel entries in sample order (planeCount of them); the planes of skipped
// samples are not read and may be empty.
bool convertPlaneRows(const RowFormat& format, const PlaneRows* planes, int32_t planeCount,
                      uint8_t* dst, int32_t stride, int32_t count,
                      ConverterPath path = ConverterPath::fastest);
