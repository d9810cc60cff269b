// The TIFF tag and field-type numbers the reader looks at, shared by the plug-in's directory
// reader and the host tool's diagnosis of refusals, so the two read the same fields.
#pragma once

#include <cstdint>

namespace tiff {

enum : uint16_t {
    tagImageWidth = 256,
    tagImageLength = 257,
    tagBitsPerSample = 258,
    tagCompression = 259,
    tagPhotometric = 262,
    tagStripOffsets = 273,
    tagSamplesPerPixel = 277,
    tagRowsPerStrip = 278,
    tagStripByteCounts = 279,
    tagPlanarConfig = 284,
    tagPredictor = 317,
    tagColorMap = 320,
    tagTileWidth = 322,
    tagTileLength = 323,
    tagTileOffsets = 324,
    tagTileByteCounts = 325,
};

enum : uint16_t { typeShort = 3, typeLong = 4 };

constexpr uint16_t tiffVersion = 42; // the header's version field

} // namespace tiff
