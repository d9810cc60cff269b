#include "codecs/extended_strip_codecs.h"

#include "codecs/deflate_strip.h"

#include <new>

namespace {

// The standard StripStream has no member for Deflate: its state is made in the storage of the
// largest member, which the standard decoders no longer use once a Deflate strip started.
static_assert(sizeof(DeflateStream) <= sizeof(LzwStream) &&
              alignof(DeflateStream) <= alignof(StripStream));

DeflateStream& deflateOf(StripStream& s) {
    return *std::launder(reinterpret_cast<DeflateStream*>(&s.lzw));
}

// Deflate reads no more than 8 bytes an output byte (deflateReadBound).
int64_t deflateBound(int64_t rowBytes, int64_t rows, int64_t) {
    return deflateReadBound(rows * rowBytes);
}

// A deflate stream yields at most 258 bytes for each code of at least 2 bits: about 1032 bytes
// an input byte.
int64_t deflateFill(int64_t fileBytes, int64_t rowBytes, int64_t) {
    return (fileBytes * 1032 + rowBytes - 1) / rowBytes;
}

bool deflateStrip(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t target, int32_t,
                  int32_t) {
    return decodeDeflate(src, srcLen, dst, target);
}

void deflateStart(StripStream& s, int64_t expected, int32_t, int32_t) {
    startDeflate(*new (&s.lzw) DeflateStream, expected);
}
void deflateFeed(StripStream& s, const StreamInput& input) {
    feedDeflate(deflateOf(s), input.data, input.length, input.last);
}
StreamStep deflateStep(StripStream& s, uint8_t* dst, int64_t dstLen) {
    return decodeDeflateStep(deflateOf(s), dst, dstLen);
}

const StripCodec extendedRows[] = {
    {8, "Deflate", "$$$/Vextrona/Importers/Quorvane/Deflate=Deflate\n", deflateStrip, deflateStart,
     deflateFeed, deflateStep, deflateBound, deflateFill, false, true, true},
    {32946, "Deflate, old code", "$$$/Vextrona/Importers/Quorvane/Deflate=Deflate\n", deflateStrip,
     deflateStart, deflateFeed, deflateStep, deflateBound, deflateFill, false, true, true},
};

} // namespace

StripCodecRows extendedStripCodecs() {
    return {extendedRows, sizeof extendedRows / sizeof extendedRows[0]};
}
