// Bilevel fax strips: TIFF compression 3 (ITU-T T.4, one-dimensional or two-dimensional rows,
// end-of-line code words, fill bits) and compression 4 (ITU-T T.6, two-dimensional rows only)
// into packed rows as the modified Huffman decoder writes them: 1 = black, MSB first, a stride of
// (width + 7) >> 3 bytes, the bits after a row's last pixel 0.
#pragma once

#include "codecs/stream_decode.h"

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
// words with any fill bits before them are skipped between rows (whatever T4Options bit 2
// says), and a two-dimensional group 3 row without an EOL before it is read as one-dimensional.
// Nothing at or beyond srcLen is read. Returns -1 without writing when dst or scratch is too
// small or the width is above 2^30; rows when width <= 0 (rows are empty, nothing is read); 0
// when rows <= 0.
int32_t decodeFax(const uint8_t* src, int64_t srcLen, uint8_t* dst, int64_t dstLen, int32_t rows,
                  int32_t width, FaxCoding coding, int32_t* scratch, int64_t scratchEntries);

// The resumable form (stream_decode.h's protocol): the strip's bytes in chunks, its rows asked
// for a window of whole rows at a time. The rows written, in order, and the answer are those of
// decodeFax: ended when every row was decoded, refused at the row where decodeFax stops (written
// then counts the whole rows before it). A window must have room for a row when one is begun;
// a chunk may end inside a row, and the next call must get the rest of the same window. The
// scratch stays the decoder's from start to the last call.
struct FaxStream {
    StreamInput input;
    uint64_t bits; // left-aligned
    int32_t count;
    int32_t width;
    int32_t rowsLeft;
    int32_t* ref;    // the reference row's changing elements, in the scratch
    int32_t* line;   // the row being decoded
    int32_t changes; // elements of line so far
    int32_t a0;
    int32_t b1;    // index of b1 in ref
    int32_t run;   // make-up code words read so far of the current run
    int32_t first; // a horizontal mode's first run, when its second is being read
    FaxCoding coding;
    uint8_t phase;
    uint8_t twoD; // the row is two-dimensional
    StreamState state;
};

// Refuses at once (the first call answers refused) when scratch has fewer than
// faxScratchEntries(width) entries or the width is above what decodeFax takes.
void startFax(FaxStream& s, int32_t rows, int32_t width, FaxCoding coding, int32_t* scratch,
              int64_t scratchEntries);
// The next chunk; bytes the decoder took before stay taken.
void feedFax(FaxStream& s, const uint8_t* data, int64_t length, bool last);
StreamStep decodeFaxStep(FaxStream& s, uint8_t* dst, int64_t dstLen);
