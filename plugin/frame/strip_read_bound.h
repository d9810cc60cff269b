// How much of a compressed strip the import reads: at most what its decoder can consume to fill
// the strip's rows, whatever byte count the file gives. Stated here once for every compression.
//
// Each bound is the longest stream that fills the rows when every code that yields output
// yields as little as its compression allows, and each such code has one code beside it that
// yields nothing (a PackBits no-op, an LZW clear code, a modified-Huffman run of length 0).
// Only a stream padded with more of those runs longer; its tail is not read and reads as
// missing. So a lying byte count (a large sparse file, an inferred count) cannot make an
// import read or hold more than a small multiple of the rows it fills.
#pragma once

#include "tiff/tiff_image_info.h"

#include <cstdint>

// The most bytes of a strip of `rows` rows (rowBytes bytes and width pixels each) that its
// decoder can use; -1 for a compression that has no strip decoder (uncompressed rows are read
// in passes of their own size).
constexpr int64_t stripReadBound(int16_t compression, int64_t rowBytes, int64_t rows,
                                 int64_t width) {
    if (rowBytes < 0 || rows < 0 || width < 0)
        return -1;
    switch (compression) {
    case TiffImageInfo::compressionPackBits:
        // A run of k bytes costs at most k + 1 (a literal of one byte: 2), plus a no-op.
        return 3 * rows * rowBytes;
    case TiffImageInfo::compressionLzw:
        // A code of at most 12 bits yields at least one byte, plus a clear code beside it; the
        // first clear code and the end code.
        return 3 * rows * rowBytes + 3;
    case TiffImageInfo::compressionHuffman:
        // A run of k pixels costs at most 6k bits (a white run of 1), plus a run of 0 (at most
        // 10 bits): 2 bytes a pixel; and per row a leading white run of 0 and the fill bits.
        return rows * (2 * width + 2);
    default:
        return -1;
    }
}

static_assert(stripReadBound(TiffImageInfo::compressionPackBits, 4, 2, 4) == 24);
static_assert(stripReadBound(TiffImageInfo::compressionLzw, 1, 1, 1) == 6);
static_assert(stripReadBound(TiffImageInfo::compressionHuffman, 2, 3, 16) == 102);
static_assert(stripReadBound(TiffImageInfo::compressionNone, 4, 2, 4) == -1);
