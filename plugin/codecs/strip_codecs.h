// The strip codecs: one row per compression the importer reads, with everything that differs
// between compressions (its names, its whole-strip and resumable decoders, how much of a strip it
// may read, whether helpers may decode it). The reader's check of the compression, the strip
// decoding, the import's buffers, the description text and the host tool all go by these rows,
// so a compression is added as one row (strip_codecs.cpp) and its decoder's files.
#pragma once

#include "codecs/stream_decode.h"
#if defined(QUORVANE_EXTENDED)
#include "codecs/ccitt_fax.h"
#include "codecs/deflate_strip.h"
#endif

#include <cstddef>
#include <cstdint>

// The extended build's rows and stream are not the standard build's: they live in a namespace
// of their own, so that one program may hold both builds' codecs (the host tool does). Headers
// that only name these types declare them the same way.
#if defined(QUORVANE_EXTENDED)
inline namespace extendedbuild {
#endif

struct StripStream;

struct StripCodec {
    uint16_t code;              // the Compression tag's value
    const char* name;           // as the host tool prints it
    const char* descriptionKey; // the description text's name: a localization key
    // The whole strip: decodes src[0, srcLen) into dst[0, target), rows rows of width pixels;
    // bytes it does not reach are zero. dst[target, capacity) (capacity >= target) is slack the
    // decoder may overwrite with anything. The decoder's own answer. Null for rows stored as
    // they are (no strip decoder: the rows are read in passes).
    bool (*decode)(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t target,
                   int64_t capacity, int32_t rows, int32_t width);
    // The resumable form of decode (stream_decode.h): started on a strip of expected output
    // bytes, fed its chunks, and stepped a window at a time.
    void (*startStream)(StripStream& s, int64_t expected, int32_t rows, int32_t width);
    void (*feedStream)(StripStream& s, const StreamInput& input);
    StreamStep (*stepStream)(StripStream& s, uint8_t* dst, int64_t dstLen);
    // The most bytes of a strip of rows rows (rowBytes bytes and width pixels each) that the
    // decoder can use, whatever the file's byte count says (all arguments 0 or more).
    int64_t (*readBound)(int64_t rowBytes, int64_t rows, int64_t width);
    // The most rows of rowBytes bytes (1 or more) that fileBytes bytes of strips, in strips
    // strips, can decode to: every byte yielding as much as the compression allows. The host
    // tool names frames far larger than their file could fill.
    int64_t (*fillableRows)(int64_t fileBytes, int64_t rowBytes, int64_t strips);
    bool rowWindows; // the resumable form fills windows of whole rows only
    bool helpers;    // its strips may be decoded on helper threads
    // Decoding is a large part of an import (by measure): its whole-strip form is markedly
    // faster than its resumable one, and a second decoding of the strips (the host tool's check)
    // costs about as much as writing the frame out uncompressed.
    bool costlyDecode;
};

// The bytes past a strip's rows that a strip buffer keeps for the decoders' widest stores
// (without them a decoder goes on with exact stores near the strip's end).
constexpr int64_t stripDecodeSlack = 128;

// Every row, in the order the tool lists them (an extended build: the standard rows, then its
// own).
struct StripCodecRows {
    const StripCodec* first;
    std::size_t count;
    const StripCodec* begin() const { return first; }
    const StripCodec* end() const { return first + count; }
};
StripCodecRows stripCodecs();

// The row of a Compression value (its 16-bit pattern), null for one the importer does not read.
const StripCodec* stripCodecOf(uint16_t compression);

// True for a compression whose rows are stored as they are (a row without a strip decoder): its
// rows are read in passes, not strip by strip.
bool storedAsIs(uint16_t compression);

#if defined(QUORVANE_EXTENDED)
// The row of a compression the standard module reads, null for any other: the standard subset's
// rules go by it, so that the extended build's standard reader accepts what the standard
// module's does (in the standard build that is stripCodecOf).
const StripCodec* standardStripCodecOf(uint16_t compression);
#endif

// The row's read bound for a strip of rows rows; -1 for negative arguments and for a compression
// without a strip decoder (uncompressed rows are read in passes of their own size).
int64_t stripReadBound(uint16_t compression, int64_t rowBytes, int64_t rows, int64_t width);

#if defined(QUORVANE_EXTENDED)
// The widest row of a kept block (its width field holds at most 32767).
inline constexpr int32_t stripStreamWidestRow = 32767;
// The fax decoder's scratch for the widest row: two lines of changing elements, each at most
// twice the width plus 2 and four end marks (faxScratchEntries).
inline constexpr int64_t faxStreamScratchEntries =
    2 * (2 * (int64_t{stripStreamWidestRow} + 1) + 4);
#endif

// One strip through a row's resumable decoder, as its whole-strip decoder decodes it.
struct StripStream {
    const StripCodec* codec;
    uint8_t fed; // the first chunk has come (LZW picks its form from it)
    int64_t expected;
    union {
        PackBitsStream packBits;
        LzwStream lzw;
        HuffmanStream huffman;
#if defined(QUORVANE_EXTENDED)
        DeflateStream deflate;
        FaxStream fax;
#endif
    };
#if defined(QUORVANE_EXTENDED)
    // A fax strip's coding beyond its compression: group 3 two-dimensional rows (T4Options bit
    // 0) and FillOrder 2. startStripStream sets it to the compression's plain coding (group 3
    // one-dimensional, bits from the highest); setStripStreamFaxCoding changes it.
    FaxCoding faxCoding;
    // The fax decoder's scratch, the caller's (setStripStreamFaxScratch, before the start): a
    // stream of another row holds none, so that a stream stays small.
    int32_t* faxScratch = nullptr;
    int64_t faxScratchLength = 0;
#endif
};

// expected: the strip's output bytes (rows x row bytes); rows and width serve the decoders that
// count rows (modified Huffman).
void startStripStream(StripStream& s, const StripCodec& codec, int64_t expected, int32_t rows,
                      int32_t width);
// The next chunk. The first chunk holds the strip's first two bytes, or the whole of a shorter
// strip.
void feedStripStream(StripStream& s, const uint8_t* data, int64_t length, bool last);
StreamStep decodeStripStreamStep(StripStream& s, uint8_t* dst, int64_t dstLen);
// True once the last chunk has come and the decoder has taken every byte of it.
bool stripStreamInputTaken(const StripStream& s);

#if defined(QUORVANE_EXTENDED)
// The fax coding of a strip of compression 3 or 4 (others: group 4's, unused): group 3 reads
// two-dimensional rows when t4Options has bit 0 set; reversedBits for FillOrder 2.
FaxCoding faxCodingOf(uint16_t compression, uint32_t t4Options, bool reversedBits);
// The scratch a group 3 or 4 row's stream decodes with (faxScratchEntries(width) entries), given
// before startStripStream; the stream of a fax row without it decodes no row.
void setStripStreamFaxScratch(StripStream& s, int32_t* scratch, int64_t entries);
// A fax strip's coding for a stream started on a group 3 or 4 row, after startStripStream and
// before the first chunk; no effect on a stream of any other row.
void setStripStreamFaxCoding(StripStream& s, FaxCoding coding);
// The whole strip of a fax row in the given coding, as the row's decode does it in the plain
// coding (scratch from the heap; a strip whose scratch cannot be had answers false, all zero).
bool decodeFaxStrip(FaxCoding coding, const uint8_t* src, int32_t srcLen, uint8_t* dst,
                    int64_t target, int32_t rows, int32_t width);
#endif

#if defined(QUORVANE_EXTENDED)
} // namespace extendedbuild
#endif
