// One-dimensional modified Huffman (TIFF compression 2, CCITT T.4 run lengths, no EOLs, every
// row byte-aligned) into bilevel rows: 1 = black, MSB first.
#pragma once

#include <cstdint>

// Decodes rows rows of width pixels into dst at a stride of (width + 7) >> 3 bytes. dst must
// hold rows × stride bytes (dstLen); all of them are cleared first. True when every row was
// decoded; false on a bit string that matches no code word, a run past the width, or input
// exhausted. Returns true without touching anything when rows <= 0; false without writing when
// dstLen is too small.
bool decodeModifiedHuffman(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t dstLen,
                           int16_t rows, int16_t width);
