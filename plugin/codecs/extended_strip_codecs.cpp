#include "codecs/extended_strip_codecs.h"

#include "codecs/ccitt_fax.h"
#include "codecs/deflate_strip.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace extendedcodecs {

// ---- Deflate ----

// Deflate reads no more than 8 bytes an output byte (deflateReadBound).
int64_t deflateBound(int64_t rowBytes, int64_t rows, int64_t) {
    return deflateReadBound(rows * rowBytes);
}

// A deflate stream yields at most 258 bytes for each code of at least 2 bits: about 1032 bytes
// an input byte.
int64_t deflateFill(int64_t fileBytes, int64_t rowBytes, int64_t) {
    return (fileBytes * 1032 + rowBytes - 1) / rowBytes;
}

bool deflateStrip(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t target,
                  int64_t /*capacity*/, int32_t, int32_t) {
    return decodeDeflate(src, srcLen, dst, target);
}

void deflateStart(StripStream& s, int64_t expected, int32_t, int32_t) {
    startDeflate(s.deflate, expected);
}
void deflateFeed(StripStream& s, const StreamInput& input) {
    feedDeflate(s.deflate, input.data, input.length, input.last);
}
StreamStep deflateStep(StripStream& s, uint8_t* dst, int64_t dstLen) {
    return decodeDeflateStep(s.deflate, dst, dstLen);
}

// ---- CCITT Group 3 and 4 ----

// A row holds at most 2 (width + 1) changing elements (the decoder's limit), each at most a
// horizontal mode's share (2 bits) and a terminating code word (13 bits); at most width pass
// codes (4 bits, each moving on) and width / 64 make-up code words (13 bits); and an EOL with
// its fill bits and tag bit (20 bits): 5 bytes a pixel and 8 a row cover it, plus the end of a
// page (six EOLs).
int64_t faxBound(int64_t, int64_t rows, int64_t width) { return rows * (5 * width + 8) + 16; }

// A two-dimensional row that repeats the one above it is one bit.
int64_t faxFill(int64_t fileBytes, int64_t, int64_t strips) {
    return 8 * fileBytes + (strips > 1 ? strips : 1);
}

namespace {

bool faxStrip(FaxCoding coding, const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t target,
              int32_t rows, int32_t width) {
    std::memset(dst, 0, std::size_t(target));
    if (rows <= 0 || width <= 0)
        return true;
    const int64_t stride = (int64_t{width} + 7) >> 3;
    const int64_t fit = target / stride;
    const int32_t asked = rows < fit ? rows : static_cast<int32_t>(fit);
    const int64_t entries = faxScratchEntries(width);
    struct Free {
        void operator()(int32_t* p) const { std::free(p); }
    };
    const std::unique_ptr<int32_t, Free> scratch(
        static_cast<int32_t*>(std::malloc(std::size_t(entries) * sizeof(int32_t))));
    if (!scratch)
        return false;
    return decodeFax(src, srcLen, dst, target, asked, width, coding, scratch.get(), entries) ==
           rows;
}

void faxStart(StripStream& s, uint16_t compression, int32_t rows, int32_t width) {
    s.faxCoding = faxCodingOf(compression, 0, false);
    startFax(s.fax, rows, width, s.faxCoding, s.faxScratch, s.faxScratch ? s.faxScratchLength : 0);
}

} // namespace

bool group3Strip(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t target,
                 int64_t /*capacity*/, int32_t rows, int32_t width) {
    return faxStrip(faxCodingOf(3, 0, false), src, srcLen, dst, target, rows, width);
}
bool group4Strip(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t target,
                 int64_t /*capacity*/, int32_t rows, int32_t width) {
    return faxStrip(faxCodingOf(4, 0, false), src, srcLen, dst, target, rows, width);
}
void group3Start(StripStream& s, int64_t, int32_t rows, int32_t width) {
    faxStart(s, 3, rows, width);
}
void group4Start(StripStream& s, int64_t, int32_t rows, int32_t width) {
    faxStart(s, 4, rows, width);
}
void faxFeed(StripStream& s, const StreamInput& input) {
    feedFax(s.fax, input.data, input.length, input.last);
}
StreamStep faxStep(StripStream& s, uint8_t* dst, int64_t dstLen) {
    return decodeFaxStep(s.fax, dst, dstLen);
}

} // namespace extendedcodecs

// Declared with the extended build's rows (strip_codecs.h).
inline namespace extendedbuild {

FaxCoding faxCodingOf(uint16_t compression, uint32_t t4Options, bool reversedBits) {
    FaxScheme scheme = FaxScheme::group4;
    if (compression == 3)
        scheme = (t4Options & 1u) != 0 ? FaxScheme::group3TwoD : FaxScheme::group3OneD;
    return FaxCoding{scheme, reversedBits};
}

void setStripStreamFaxScratch(StripStream& s, int32_t* scratch, int64_t entries) {
    s.faxScratch = scratch;
    s.faxScratchLength = scratch && entries > 0 ? entries : 0;
}

void setStripStreamFaxCoding(StripStream& s, FaxCoding coding) {
    if (s.codec->startStream != extendedcodecs::group3Start &&
        s.codec->startStream != extendedcodecs::group4Start)
        return;
    s.faxCoding = coding;
    s.fax.coding = coding;
}

bool decodeFaxStrip(FaxCoding coding, const uint8_t* src, int32_t srcLen, uint8_t* dst,
                    int64_t target, int32_t rows, int32_t width) {
    return extendedcodecs::faxStrip(coding, src, srcLen, dst, target, rows, width);
}

} // namespace extendedbuild
