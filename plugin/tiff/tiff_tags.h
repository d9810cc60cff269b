// The TIFF tag and field-type numbers the reader looks at and the limits it holds them to; the
// host tool names tags and types of a recorded refusal reason by them.
#pragma once

#include <cstdint>

namespace tiff {

enum : uint16_t {
    tagImageWidth = 256,
    tagImageLength = 257,
    tagBitsPerSample = 258,
    tagCompression = 259,
    tagPhotometric = 262,
    tagFillOrder = 266,
    tagStripOffsets = 273,
    tagSamplesPerPixel = 277,
    tagRowsPerStrip = 278,
    tagStripByteCounts = 279,
    tagPlanarConfig = 284,
    tagT4Options = 292,
    tagPredictor = 317,
    tagColorMap = 320,
    tagTileWidth = 322,
    tagTileLength = 323,
    tagTileOffsets = 324,
    tagTileByteCounts = 325,
    tagInkSet = 332,
    tagExtraSamples = 338,
    tagSampleFormat = 339,
};

enum : uint16_t {
    typeByte = 1,
    typeShort = 3,
    typeLong = 4,
    typeSByte = 6,
    typeSShort = 8,
    typeSLong = 9,
    typeIfd = 13,
    typeLong8 = 16,
    typeSLong8 = 17,
    typeIfd8 = 18,
};

constexpr uint16_t tiffVersion = 42;    // the header's version field
constexpr uint16_t bigTiffVersion = 43; // 8-byte offsets and counts (the extended reader)

// FillOrder 2: the lowest bit of each byte comes first. The decoders read highest bit first.
constexpr uint16_t fillOrderLowestBitFirst = 2;

// SampleFormat 1: unsigned integer samples, the only kind the row converter paints (also when
// the tag is absent).
constexpr uint32_t sampleFormatUnsigned = 1;

// stripCount is 16-bit, and colorMap holds 256 entries per channel (count / 3 must not exceed
// it).
constexpr uint32_t maxStripCount = 32767;
constexpr uint32_t maxColorMapCount = 3 * 256 + 2;
// Values the 16-bit image fields can hold; anything above reads as unset.
constexpr uint32_t maxDimension = 32767;

} // namespace tiff
