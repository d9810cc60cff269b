// The frame import's checks of a file, as pure functions of the image's description, its strip
// table and the file's size: the strip source (strip_source.h) refuses where these say so and
// records the kind they give.
#pragma once

#include "tiff/refusal_reason.h"
#include "tiff/tiff_image_info.h"

#include <algorithm>
#include <cstdint>

namespace importcheck {

// Every scratch length reaches the decoders as an i32 (the strip and read buffers).
constexpr int64_t maxScratchBytes = INT32_MAX;
constexpr bool scratchAllowed(int64_t bytes) { return bytes >= 0 && bytes <= maxScratchBytes; }

// Rows of an uncompressed fill (one pass of the read buffer).
constexpr int32_t uncompressedPassRows = 16;

// Strips that hold height rows (none without rows or without rows per strip).
constexpr int32_t stripsOf(int32_t height, int32_t rowsPerStrip) {
    if (height < 1 || rowsPerStrip < 1)
        return 0;
    return int32_t((int64_t{height} + rowsPerStrip - 1) / rowsPerStrip);
}

// Rows of strip index of those: rowsPerStrip, fewer in the last, none past the image.
constexpr int32_t rowsOfStrip(int32_t height, int32_t rowsPerStrip, int32_t index) {
    if (index < 0 || rowsPerStrip < 1)
        return 0;
    const int64_t first = int64_t{index} * rowsPerStrip;
    return first >= height ? 0 : int32_t(std::min<int64_t>(rowsPerStrip, height - first));
}
static_assert(rowsOfStrip(10, 4, 0) == 4 && rowsOfStrip(10, 4, 2) == 2 &&
              rowsOfStrip(10, 4, 3) == 0);

// Sizing the strip buffer of a compressed image, before the first strip: its bytes, -1 for
// rows per strip below 1 (refused, as any size scratchAllowed refuses, for a strip that is not
// streamed).
int64_t stripBufferBytes(const TiffImageInfo::Image& layout);

// Strips above this many decoded bytes, or whose read would be larger, are streamed: decoded a
// band at a time from chunks of their bytes, in buffers of a band and a chunk whatever the
// strip's size (smaller ones are decoded whole: faster, for LZW).
constexpr int64_t streamedStripBytes = int64_t{32} << 20;
constexpr bool stripStreamed(int64_t stripBytes, int64_t readBytes,
                             int64_t above = streamedStripBytes) {
    return stripBytes > above || readBytes > above;
}

// Sizing the read buffer, before the first strip: for a compressed image the largest byte
// count of the table (at most the file's size) within the strip read bound, for an
// uncompressed one a pass of rows.
int64_t readBufferBytes(const uint8_t* info, const TiffImageInfo::Image& layout, uint64_t fileSize);

// Before reading strip index of a compressed image (the strip source, serially and for the
// window alike): none, or why the import refuses to read it. bufferLength is the read
// buffer's; only that much of a strip is read.
RefusalKind stripTableCheck(int32_t index, int32_t stripCount, int32_t byteCount, int32_t offset,
                            int64_t bufferLength, int64_t fileSize);

// stripTableCheck, then what the seek and read of a regular file do: none, or why the read
// fails. On a regular file a read fails exactly where it would run past the end.
RefusalKind stripReadCheck(int32_t index, int32_t stripCount, int32_t byteCount, int32_t offset,
                           int64_t bufferLength, int64_t fileSize);

// Undoing prediction after the first strip's decoding (decodeStrip): false for predictor 2
// without 8-bit samples (every strip alike, so the first strip decides).
constexpr bool predictionUndoable(int16_t predictor, int16_t bitsPerSample) {
    return predictor == TiffImageInfo::predictorNone ||
           (predictor == TiffImageInfo::predictorHorizontal && bitsPerSample == 8);
}

} // namespace importcheck
