#include "codecs/strip_codecs.h"

#if defined(QUORVANE_EXTENDED)
#include "codecs/extended_strip_codecs.h"
#endif
#include "codecs/lzw.h"
#include "codecs/lzw_old_style.h"
#include "codecs/modified_huffman.h"
#include "codecs/packbits.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace {

// ---- Read bounds ----
//
// Each bound is the longest stream that fills the rows when every code that yields output
// yields as little as its compression allows, and each such code has one code beside it that
// yields nothing (a PackBits no-op, an LZW clear code, a modified-Huffman run of length 0).
// Only a stream padded with more of those runs longer; its tail is not read and reads as
// missing. So a lying byte count (a large sparse file, an inferred count) cannot make an
// import read or hold more than a small multiple of the rows it fills.

// A run of k bytes costs at most k + 1 (a literal of one byte: 2), plus a no-op.
constexpr int64_t packBitsBound(int64_t rowBytes, int64_t rows, int64_t) {
    return 3 * rows * rowBytes;
}
// A code of at most 12 bits yields at least one byte, plus a clear code beside it; the first
// clear code and the end code.
constexpr int64_t lzwBound(int64_t rowBytes, int64_t rows, int64_t) {
    return 3 * rows * rowBytes + 3;
}
// A run of k pixels costs at most 6k bits (a white run of 1), plus a run of 0 (at most 10
// bits): 2 bytes a pixel; and per row a leading white run of 0 and the fill bits.
constexpr int64_t huffmanBound(int64_t, int64_t rows, int64_t width) {
    return rows * (2 * width + 2);
}
static_assert(packBitsBound(4, 2, 4) == 24);
static_assert(lzwBound(1, 1, 1) == 6);
static_assert(huffmanBound(2, 3, 16) == 102);

// ---- Fillable rows ----
//
// A stored byte is a byte; a PackBits run of 2 bytes gives 128; an LZW code of 9 bits or more
// gives at most 4096 bytes; a modified-Huffman row takes at least a byte of its own.

constexpr int64_t rowsOfBytes(int64_t bytes, int64_t rowBytes) {
    return (bytes + rowBytes - 1) / rowBytes;
}
constexpr int64_t storedFill(int64_t fileBytes, int64_t rowBytes, int64_t) {
    return rowsOfBytes(fileBytes, rowBytes);
}
constexpr int64_t packBitsFill(int64_t fileBytes, int64_t rowBytes, int64_t) {
    return rowsOfBytes(fileBytes * 64, rowBytes);
}
constexpr int64_t lzwFill(int64_t fileBytes, int64_t rowBytes, int64_t) {
    return rowsOfBytes(fileBytes * 4096, rowBytes);
}
constexpr int64_t huffmanFill(int64_t fileBytes, int64_t, int64_t strips) {
    return fileBytes + (strips > 1 ? strips : 1);
}
static_assert(packBitsFill(2, 128, 1) == 1 && lzwFill(1, 4096, 1) == 1);

// ---- Whole strips ----

static_assert(stripDecodeSlack >= packBitsSlack && stripDecodeSlack >= lzwSlack);

bool packBitsStrip(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t target,
                   int64_t capacity, int32_t, int32_t) {
    // Cleared after the runs, not before: only what they do not reach is written twice.
    const int32_t decoded =
        decodePackBitsInto(src, srcLen, dst, static_cast<int32_t>(target), capacity);
    std::memset(dst + decoded, 0, std::size_t(target - decoded));
    return true; // PackBits reports nothing
}

bool lzwStrip(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t target, int64_t capacity,
              int32_t, int32_t) {
    // Strips of the old form are recognised one by one, as libtiff does. Cleared after the
    // strings, as PackBits is.
    int32_t decoded = 0;
    const auto n = static_cast<int32_t>(target);
    const bool result = isOldStyleLzw(src, srcLen)
                            ? decodeOldStyleLzwInto(src, srcLen, dst, n, capacity, &decoded)
                            : decodeLzwInto(src, srcLen, dst, n, capacity, &decoded);
    std::memset(dst + decoded, 0, std::size_t(target - decoded));
    return result;
}

bool huffmanStrip(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t target, int64_t,
                  int32_t rows, int32_t width) {
    // The decoder clears its rows (rows x its row of width bits) itself first, where they fit.
    int64_t cleared = 0;
    if (rows > 0 && width > 0) {
        const int64_t huffmanRows = int64_t{rows} * ((int64_t{width} + 7) >> 3);
        cleared = huffmanRows <= target ? huffmanRows : 0;
    }
    std::memset(dst + cleared, 0, std::size_t(target - cleared));
    return decodeModifiedHuffman(src, srcLen, dst, target, static_cast<int16_t>(rows),
                                 static_cast<int16_t>(width));
}

// ---- Resumable strips ----

void packBitsStart(StripStream& s, int64_t expected, int32_t, int32_t) {
    startPackBits(s.packBits, expected);
}
void packBitsFeed(StripStream& s, const StreamInput& input) { s.packBits.input = input; }
StreamStep packBitsStep(StripStream& s, uint8_t* dst, int64_t dstLen) {
    return decodePackBitsStep(s.packBits, dst, dstLen);
}

void lzwStart(StripStream& s, int64_t expected, int32_t, int32_t) {
    startLzw(s.lzw, expected, false); // the form follows from the first chunk
}
void lzwFeed(StripStream& s, const StreamInput& input) {
    if (s.fed == 0)
        s.lzw.oldStyle =
            isOldStyleLzw(input.data, input.length < 2 ? static_cast<int32_t>(input.length) : 2)
                ? 1
                : 0;
    s.lzw.input = input;
}
StreamStep lzwStep(StripStream& s, uint8_t* dst, int64_t dstLen) {
    return decodeLzwStep(s.lzw, dst, dstLen);
}

void huffmanStart(StripStream& s, int64_t, int32_t rows, int32_t width) {
    startModifiedHuffman(s.huffman, rows, width);
}
void huffmanFeed(StripStream& s, const StreamInput& input) { s.huffman.input = input; }
StreamStep huffmanStep(StripStream& s, uint8_t* dst, int64_t dstLen) {
    return decodeModifiedHuffmanStep(s.huffman, dst, dstLen);
}

// The rows: the standard module's, then the extended module's (extended_strip_codecs.cpp).
const StripCodec codecRows[] = {
    {1, "none", "$$$/Vextrona/Importers/Quorvane/Uncompressed=Uncompressed\n", nullptr, nullptr,
     nullptr, nullptr, nullptr, storedFill, false, false, false},
    {2, "CCITT modified Huffman", "$$$/Vextrona/Importers/Quorvane/Huffman=Huffman\n", huffmanStrip,
     huffmanStart, huffmanFeed, huffmanStep, huffmanBound, huffmanFill, true, true, false},
    {5, "LZW", "$$$/Vextrona/Importers/Quorvane/LZW=LZW\n", lzwStrip, lzwStart, lzwFeed, lzwStep,
     lzwBound, lzwFill, false, true, true},
    {32773, "PackBits", "$$$/Vextrona/Importers/Quorvane/PackBits=PackBits\n", packBitsStrip,
     packBitsStart, packBitsFeed, packBitsStep, packBitsBound, packBitsFill, false, true, false},
#if defined(QUORVANE_EXTENDED)
    {3, "CCITT Group 3", "$$$/Vextrona/Importers/Quorvane/Group3=CCITT Group 3\n",
     extendedcodecs::group3Strip, extendedcodecs::group3Start, extendedcodecs::faxFeed,
     extendedcodecs::faxStep, extendedcodecs::faxBound, extendedcodecs::faxFill, true, true, false},
    {4, "CCITT Group 4", "$$$/Vextrona/Importers/Quorvane/Group4=CCITT Group 4\n",
     extendedcodecs::group4Strip, extendedcodecs::group4Start, extendedcodecs::faxFeed,
     extendedcodecs::faxStep, extendedcodecs::faxBound, extendedcodecs::faxFill, true, true, false},
    {8, "Deflate", "$$$/Vextrona/Importers/Quorvane/Deflate=Deflate\n",
     extendedcodecs::deflateStrip, extendedcodecs::deflateStart, extendedcodecs::deflateFeed,
     extendedcodecs::deflateStep, extendedcodecs::deflateBound, extendedcodecs::deflateFill, false,
     true, true},
    {32946, "Deflate, old code", "$$$/Vextrona/Importers/Quorvane/Deflate=Deflate\n",
     extendedcodecs::deflateStrip, extendedcodecs::deflateStart, extendedcodecs::deflateFeed,
     extendedcodecs::deflateStep, extendedcodecs::deflateBound, extendedcodecs::deflateFill, false,
     true, true},
#endif
};
#if defined(QUORVANE_EXTENDED)
constexpr std::size_t standardRowCount = 4;
#endif

} // namespace

#if defined(QUORVANE_EXTENDED)
inline namespace extendedbuild {
#endif

StripCodecRows stripCodecs() { return {codecRows, sizeof codecRows / sizeof codecRows[0]}; }

#if defined(QUORVANE_EXTENDED)
StripCodecRows extendedStripCodecs() {
    return {codecRows + standardRowCount,
            sizeof codecRows / sizeof codecRows[0] - standardRowCount};
}
#endif

const StripCodec* stripCodecOf(uint16_t compression) {
    for (const StripCodec& row : codecRows)
        if (row.code == compression)
            return &row;
    return nullptr;
}

bool storedAsIs(uint16_t compression) {
    const StripCodec* codec = stripCodecOf(compression);
    return codec && !codec->decode;
}

#if defined(QUORVANE_EXTENDED)
const StripCodec* standardStripCodecOf(uint16_t compression) {
    for (std::size_t i = 0; i < standardRowCount; ++i)
        if (codecRows[i].code == compression)
            return &codecRows[i];
    return nullptr;
}
#endif

int64_t stripReadBound(uint16_t compression, int64_t rowBytes, int64_t rows, int64_t width) {
    const StripCodec* codec = stripCodecOf(compression);
    if (!codec || !codec->readBound || rowBytes < 0 || rows < 0 || width < 0)
        return -1;
    return codec->readBound(rowBytes, rows, width);
}

void startStripStream(StripStream& s, const StripCodec& codec, int64_t expected, int32_t rows,
                      int32_t width) {
    s.codec = &codec;
    s.fed = 0;
    s.expected = expected;
    codec.startStream(s, expected, rows, width);
}

void feedStripStream(StripStream& s, const uint8_t* data, int64_t length, bool last) {
    s.codec->feedStream(s, StreamInput{data, length > 0 ? length : 0, 0, last});
    s.fed = 1;
}

StreamStep decodeStripStreamStep(StripStream& s, uint8_t* dst, int64_t dstLen) {
    return s.codec->stepStream(s, dst, dstLen);
}

// Every decoder's state begins with its input: the union's common initial sequence, readable
// through any of its members.
static_assert(std::is_standard_layout_v<PackBitsStream> && std::is_standard_layout_v<LzwStream> &&
              std::is_standard_layout_v<HuffmanStream>);
static_assert(offsetof(PackBitsStream, input) == 0 && offsetof(LzwStream, input) == 0 &&
              offsetof(HuffmanStream, input) == 0);
#if defined(QUORVANE_EXTENDED)
// The fax state shares that start; Deflate's begins with zlib's record and is asked by name.
static_assert(std::is_standard_layout_v<FaxStream> && offsetof(FaxStream, input) == 0);
#endif

bool stripStreamInputTaken(const StripStream& s) {
#if defined(QUORVANE_EXTENDED)
    if (s.codec->startStream == extendedcodecs::deflateStart)
        return s.deflate.input.last && s.deflate.input.next >= s.deflate.input.length;
#endif
    const StreamInput& in = s.packBits.input;
    return in.last && in.next >= in.length;
}

#if defined(QUORVANE_EXTENDED)
} // namespace extendedbuild
#endif
