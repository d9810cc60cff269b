// Bilevel fax strips: TIFF compression 3 (ITU-T T.4, one-dimensional or two-dimensional rows,
// end-of-line code words, fill bits) and compression 4 (ITU-T T.6, two-dimensional rows only)
// into packed rows as the modified Huffman decoder writes them: 1 = black, MSB first, a stride of
// (width + 7) >> 3 bytes, the bits after a row's last pixel 0.
#pragma once

#include <cstdint>

enum class FaxScheme : uint8_t {
    group3OneD, // compression 3, T4Options bit 0 clear: every row one-dimensional
    group3TwoD, // compression 3, T4Options bit 0 set: the bit after each EOL picks the row's coding
    group4,     // compression 4: every row two-dimensional, no EOLs
};

struct FaxCoding {
    FaxScheme scheme;
    bool reversedBits; // FillOrder 2: each byte's bits are taken from bit 0 up
};

// Scratch entries decodeFax needs for rows of width pixels (two lines of changing elements);
// 0 when width <= 0.
int64_t faxScratchEntries(int32_t width);

// Decodes up to rows rows of width pixels from src[0, srcLen) into dst (dstLen bytes, at least
// rows x stride), using scratch (scratchEntries entries, at least faxScratchEntries(width)).
// Returns the rows decoded: rows [0, result) are written whole; the row where the strip is
// damaged or ends and every row after it are not touched (the caller zero-fills them). A strip
// stops at a code word that matches nothing (an extension such as uncompressed mode included),
// a run or changing element off the row, or the end of its bytes; group 3 end-of-line code
// words with any fill bits before them are skipped between rows. Nothing at or beyond srcLen is
// read. Returns -1 without writing when dst or scratch is too small; rows when width <= 0
// (rows are empty, nothing is read); 0 when rows <= 0.
int32_t decodeFax(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstLen, int32_t rows,
                  int32_t width, FaxCoding coding, int32_t* scratch, int64_t scratchEntries);
