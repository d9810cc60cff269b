// TiffImageInfo: the per-file image description kept in the host's private-data block.
//
// The host keeps the block between opens (and may store it), so the layout is fixed byte for
// byte. It lives in host memory: every access goes through these byte-offset fields, and the
// block is re-read from its MemoryHandle at every use.
#pragma once

#include "contract/host_contract.h"

#include <cstdint>

namespace TiffImageInfo {
using Height = Field<int16_t, 0>;
using Width = Field<int16_t, 2>;
using ImporterId = Field<uint32_t, 4>;
using RowBytes = Field<int32_t, 8>;
using RowsPerStrip = Field<int16_t, 12>;
using Compression = Field<int16_t, 14>; // the TIFF value's 16-bit pattern: 32773 is 0x8005
using Predictor = Field<int16_t, 16>;
using Photometric = Field<int16_t, 18>;
using PlanarConfig = Field<int16_t, 20>;
using BitsPerSample = Field<int16_t, 22>;
using SamplesPerPixel = Field<int16_t, 24>;
using ByteOrder = Field<int16_t, 26>;             // 1 "II", 2 "MM"
inline constexpr std::size_t colorMapOffset = 28; // red[256], green[256], blue[256]
inline constexpr std::size_t colorMapSize = 768;
using StripCount = Field<int16_t, 796>;
inline constexpr std::size_t stripsOffset = 800;
inline constexpr std::size_t stripEntrySize = 8; // i32 byteCount, then i32 offset
inline constexpr std::size_t minimumBlockSize = 808;

static_assert(Height::offset == 0 && Width::offset == 2 && ImporterId::offset == 4);
static_assert(RowBytes::offset == 8 && RowsPerStrip::offset == 12 && Compression::offset == 14);
static_assert(Predictor::offset == 16 && Photometric::offset == 18 && PlanarConfig::offset == 20);
static_assert(BitsPerSample::offset == 22 && SamplesPerPixel::offset == 24);
static_assert(ByteOrder::end == colorMapOffset);
static_assert(colorMapOffset + colorMapSize == StripCount::offset);
static_assert(StripCount::end + 2 == stripsOffset);
static_assert(stripsOffset + stripEntrySize == minimumBlockSize);

inline constexpr int16_t byteOrderIntel = 1;
inline constexpr int16_t byteOrderMotorola = 2;

// The rows stored as they are; every other compression the block may hold has a row of the
// strip codecs (codecs/strip_codecs.h).
inline constexpr int16_t compressionNone = 1;

inline constexpr int16_t predictorNone = 1;
inline constexpr int16_t predictorHorizontal = 2;

inline constexpr int16_t photometricWhiteIsZero = 0;
inline constexpr int16_t photometricBlackIsZero = 1;
inline constexpr int16_t photometricRgb = 2;
inline constexpr int16_t photometricPalette = 3;

inline constexpr int16_t planarContiguous = 1;

// The supported sample layouts (samples per pixel x bits per sample): the one list that the
// reader, the kept-block check and the converter go by.
enum class Layout { unsupported, bilevel1, rgb1, rgba1, gray4, gray8, rgb8, rgba8 };

constexpr Layout layoutOf(int32_t samplesPerPixel, int32_t bitsPerSample) {
    // Both in 1..99, so that no other pair (1 x 208 for one) reads as a supported one.
    if (samplesPerPixel < 1 || samplesPerPixel > 99 || bitsPerSample < 1 || bitsPerSample > 99)
        return Layout::unsupported;
    switch (samplesPerPixel * 100 + bitsPerSample) {
    case 101:
        return Layout::bilevel1;
    case 104:
        return Layout::gray4;
    case 108:
        return Layout::gray8;
    case 301:
        return Layout::rgb1;
    case 308:
        return Layout::rgb8;
    case 401:
        return Layout::rgba1;
    case 408:
        return Layout::rgba8;
    default:
        return Layout::unsupported;
    }
}
static_assert(layoutOf(1, 208) == Layout::unsupported && layoutOf(2, 108) == Layout::unsupported);

// The supported encodings: compression (a row of the strip codecs), predictor, photometric
// value, planar configuration.
bool isSupportedEncoding(int16_t compression, int16_t predictor, int16_t photometric,
                         int16_t planarConfig);

// The block's image description as plain values, read once: the block may move, its values do
// not. The strip table stays in the block.
struct Image {
    int16_t height = 0;
    int16_t width = 0;
    uint32_t importerId = 0;
    int32_t rowBytes = 0;
    int16_t rowsPerStrip = 0;
    int16_t compression = compressionNone;
    int16_t predictor = predictorNone;
    int16_t photometric = photometricBlackIsZero;
    int16_t planarConfig = planarContiguous;
    int16_t bitsPerSample = 1;
    int16_t samplesPerPixel = 1;
    int16_t byteOrder = byteOrderIntel;
    int16_t stripCount = 0;
};

inline Image readImage(const void* info) {
    Image l;
    l.height = Height::get(info);
    l.width = Width::get(info);
    l.importerId = ImporterId::get(info);
    l.rowBytes = RowBytes::get(info);
    l.rowsPerStrip = RowsPerStrip::get(info);
    l.compression = Compression::get(info);
    l.predictor = Predictor::get(info);
    l.photometric = Photometric::get(info);
    l.planarConfig = PlanarConfig::get(info);
    l.bitsPerSample = BitsPerSample::get(info);
    l.samplesPerPixel = SamplesPerPixel::get(info);
    l.byteOrder = ByteOrder::get(info);
    l.stripCount = StripCount::get(info);
    return l;
}

// Bytes of a block holding n strips.
constexpr std::size_t blockSize(int64_t stripCount) {
    return stripCount <= 1 ? minimumBlockSize
                           : stripsOffset + stripEntrySize * static_cast<std::size_t>(stripCount);
}

inline int32_t stripByteCount(const void* info, int32_t index) {
    return loadAt<int32_t>(info, stripsOffset + stripEntrySize * static_cast<std::size_t>(index));
}
inline int32_t stripOffset(const void* info, int32_t index) {
    return loadAt<int32_t>(info,
                           stripsOffset + stripEntrySize * static_cast<std::size_t>(index) + 4);
}
inline void setStrip(void* info, int32_t index, int32_t byteCount, int32_t offset) {
    const std::size_t at = stripsOffset + stripEntrySize * static_cast<std::size_t>(index);
    storeAt(info, at, byteCount);
    storeAt(info, at + 4, offset);
}
inline void setColorMapEntry(void* info, std::size_t index, uint8_t value) {
    storeAt(info, colorMapOffset + index, value);
}
inline uint8_t colorMapEntry(const void* info, std::size_t index) {
    return loadAt<uint8_t>(info, colorMapOffset + index);
}
} // namespace TiffImageInfo
