// ExtendedImageInfo: the kept block of a file that only the extended reader accepts (BigTIFF,
// tiles, separate planes, 16-bit, gray + alpha, 2-bit, CMYK, FillOrder 2, the wider compression
// list). A file the standard reader accepts keeps the standard block (tiff_image_info.h).
//
// The first 796 bytes mean what they mean in the standard block, except the 16 bits at 20:
// there the standard block holds PlanarConfig, always 1, and this block its mark, which the
// standard module's kept-block check refuses before it reads anything past byte 21. So height,
// width, importerId, compression, byte order and the colour map are read alike in both layouts.
// Like the standard block it lives in host memory and is reached only through these fields.
#pragma once

#include "contract/host_contract.h"
#include "tiff/tiff_image_info.h"

#include <cstdint>

namespace ExtendedImageInfo {
// The standard block's fields, at the standard offsets.
using Height = TiffImageInfo::Height;         // 0..32767
using Width = TiffImageInfo::Width;           // 0..32767
using ImporterId = TiffImageInfo::ImporterId; // written by the open selector
using RowBytes = Field<int32_t, 8>;      // one row of the image's width: all samples, or one plane
using RowsPerStrip = Field<int16_t, 12>; // strips: 1..height (height 0: 0); tiles: 0
using Compression = Field<int16_t, 14>;  // the TIFF value's 16-bit pattern
using Predictor = Field<int16_t, 16>;
using Photometric = Field<int16_t, 18>;
using Mark = Field<uint16_t, 20>; // markValue: where the standard block has PlanarConfig 1
using BitsPerSample = Field<int16_t, 22>;
using SamplesPerPixel = Field<int16_t, 24>;
using ByteOrder = Field<int16_t, 26>; // 1 "II", 2 "MM"
inline constexpr std::size_t colorMapOffset = TiffImageInfo::colorMapOffset;
inline constexpr std::size_t colorMapSize = TiffImageInfo::colorMapSize;
// This layout's own fields.
using LayoutVersion = Field<uint16_t, 796>; // layoutVersionValue
using BigTiff = Field<uint16_t, 798>;       // 1 when the file is BigTIFF (version 43), else 0
using PlanarConfig = Field<int16_t, 800>;   // 1 contiguous, 2 separate planes
using FillOrder = Field<int16_t, 802>;      // 1, or 2: the lowest bit of each byte first
using ColorSamples = Field<int16_t, 804>;   // 1 gray or palette, 3 RGB, 4 CMYK
using AlphaKind = Field<int16_t, 806>;      // -1: no alpha; else ExtraSamples' value for the
                                       // sample after the colour ones (0 when the tag is absent)
using TileWidth = Field<int32_t, 808>;      // 0 for strips
using TileLength = Field<int32_t, 812>;     // 0 for strips
using ChunksPerPlane = Field<int32_t, 816>; // strips or tiles of one plane
using ChunkCount = Field<int32_t, 820>;     // ChunksPerPlane x planes (or 0 without a table)
using T4Options = Field<uint32_t, 824>;     // compression 3: T4Options (0 when absent); else 0
// 828..831 are zero.
inline constexpr std::size_t chunksOffset = 832;
inline constexpr std::size_t chunkEntrySize = 16; // u64 byteCount, then u64 offset
inline constexpr std::size_t headerSize = chunksOffset;

inline constexpr uint16_t markValue = 0x5845; // "EX" in host order; never the 1 of a planar field
inline constexpr uint16_t layoutVersionValue = 1;

static_assert(ImporterId::end == RowBytes::offset && RowBytes::end == RowsPerStrip::offset);
static_assert(Photometric::end == Mark::offset &&
              Mark::offset == TiffImageInfo::PlanarConfig::offset);
static_assert(Mark::end == BitsPerSample::offset &&
              BitsPerSample::offset == TiffImageInfo::BitsPerSample::offset);
static_assert(ByteOrder::end == colorMapOffset &&
              ByteOrder::offset == TiffImageInfo::ByteOrder::offset);
static_assert(colorMapOffset + colorMapSize == LayoutVersion::offset);
static_assert(LayoutVersion::end == BigTiff::offset && BigTiff::end == PlanarConfig::offset);
static_assert(FillOrder::end == ColorSamples::offset && AlphaKind::end == TileWidth::offset);
static_assert(ChunkCount::end == T4Options::offset && T4Options::end + 4 == chunksOffset);
static_assert(markValue != static_cast<uint16_t>(TiffImageInfo::planarContiguous));

inline constexpr int16_t planarSeparate = 2;
inline constexpr int16_t photometricCmyk = 5;
inline constexpr int16_t fillOrderHighestBitFirst = 1;
inline constexpr int16_t fillOrderLowestBitFirst = 2;
inline constexpr int16_t noAlpha = -1;
inline constexpr uint32_t t4TwoDimensional = 1; // T4Options bit 0: rows may be 2-D coded

// The most chunks a block can hold: its size must fit newHandle's signed 32-bit count.
inline constexpr int64_t maxChunkCount = (int64_t{INT32_MAX} - static_cast<int64_t>(chunksOffset)) /
                                         static_cast<int64_t>(chunkEntrySize);

// Bytes of a block holding n chunks (n in 0..maxChunkCount).
constexpr int64_t blockSize(int64_t chunkCount) {
    return static_cast<int64_t>(chunksOffset) + static_cast<int64_t>(chunkEntrySize) * chunkCount;
}
static_assert(blockSize(maxChunkCount) <= INT32_MAX);

// Whether a kept block is of this layout; only the mark's two bytes are read. A block that
// passes is then read as this layout and checked as such.
inline bool hasMark(const void* info) { return Mark::get(info) == markValue; }

inline uint64_t chunkByteCount(const void* info, int64_t index) {
    return loadAt<uint64_t>(info, chunksOffset + chunkEntrySize * static_cast<std::size_t>(index));
}
inline uint64_t chunkOffset(const void* info, int64_t index) {
    return loadAt<uint64_t>(info,
                            chunksOffset + chunkEntrySize * static_cast<std::size_t>(index) + 8);
}
inline void setChunk(void* info, int64_t index, uint64_t byteCount, uint64_t offset) {
    const std::size_t at = chunksOffset + chunkEntrySize * static_cast<std::size_t>(index);
    storeAt(info, at, byteCount);
    storeAt(info, at + 8, offset);
}
} // namespace ExtendedImageInfo
