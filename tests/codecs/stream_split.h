// A strip decoded two ways by one row of the strip codecs, for the equivalence test and the fuzz
// target: whole, by the row's whole-strip decoder, and through its resumable decoder with the
// output asked for in windows and the input fed in chunks of the sizes a caller picks
// (split_run.h; a window is scribbled over once used, as the import converts a band in place).
#pragma once

#include "codecs/strip_codecs.h"
#include "tests/codecs/split_run.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace codectest {

// The rows that decode strips, in the table's order.
inline std::vector<const StripCodec*> decoderRows() {
    std::vector<const StripCodec*> rows;
    for (const StripCodec& codec : stripCodecs())
        if (codec.decode)
            rows.push_back(&codec);
    return rows;
}

// The row of a compression, which must have one.
inline const StripCodec* codecRow(uint16_t compression) {
    const StripCodec* codec = stripCodecOf(compression);
    if (!codec || !codec->decode)
        std::abort();
    return codec;
}

struct StripCase {
    const StripCodec* codec;
    const uint8_t* src;
    int64_t srcLen;
    int32_t rows;
    int32_t rowBytes; // a codec of row windows (modified Huffman): (width + 7) >> 3
    int32_t width;    // for the codecs that count pixels (modified Huffman)
#if defined(QUORVANE_EXTENDED)
    const FaxCoding* faxCoding = nullptr; // a fax row's coding other than its plain one
#endif
    int64_t expected() const { return int64_t{rows} * rowBytes; }
};

struct StripOutcome {
    bool decoded = false;
    std::vector<uint8_t> bytes; // expected() bytes; what the decoder did not reach is zero
    bool protocolKept = true;   // see decodeSplit
    bool operator==(const StripOutcome& o) const {
        return decoded == o.decoded && bytes == o.bytes && protocolKept == o.protocolKept;
    }
};

inline StripOutcome decodeWhole(const StripCase& c) {
    StripOutcome r;
    // One spare byte: no decoder is given a null output, even for no rows.
    r.bytes.assign(static_cast<size_t>(c.expected()) + 1, 0);
#if defined(QUORVANE_EXTENDED)
    if (c.faxCoding) {
        r.decoded = decodeFaxStrip(*c.faxCoding, c.src, static_cast<int32_t>(c.srcLen),
                                   r.bytes.data(), c.expected(), c.rows, c.width);
        r.bytes.pop_back();
        return r;
    }
#endif
    r.decoded = c.codec->decode(c.src, static_cast<int32_t>(c.srcLen), r.bytes.data(), c.expected(),
                                c.expected() + 1, c.rows, c.width);
    r.bytes.pop_back();
    return r;
}

// nextWindow() gives the next window's size in bytes (modified Huffman: rounded down to whole
// rows, at least one); nextChunk() the next chunk's (at least 1; the first chunk holds at least
// the strip's first two bytes). protocolKept is false when the decoder wrote past a window or
// outside what it reported, asked for input past the strip's end, or went on after the strip's
// last byte.
template <typename Window, typename Chunk>
StripOutcome decodeSplit(const StripCase& c, Window nextWindow, Chunk nextChunk) {
    StripOutcome r;
    const int64_t expected = c.expected();
    r.bytes.assign(static_cast<size_t>(expected), 0);
    std::unique_ptr<StripStream> stream(new StripStream);
    // The state starts as garbage: start must set all that is read.
    std::memset(static_cast<void*>(stream.get()), 0xA7, sizeof(StripStream));
#if defined(QUORVANE_EXTENDED)
    std::vector<int32_t> faxScratch(static_cast<size_t>(faxScratchEntries(c.width)));
    setStripStreamFaxScratch(*stream, faxScratch.data(), int64_t(faxScratch.size()));
#endif
    startStripStream(*stream, *c.codec, expected, c.rows, c.width);
#if defined(QUORVANE_EXTENDED)
    if (c.faxCoding)
        setStripStreamFaxCoding(*stream, *c.faxCoding);
#endif

    SplitRules rules;
    rules.firstChunk = 2;
    const int64_t stride = c.codec->rowWindows ? c.rowBytes : 1;
    const SplitRun run = runSplit(
        c.src, c.srcLen, r.bytes.data(), expected, rules,
        [&](const uint8_t* data, int64_t n, bool last) { feedStripStream(*stream, data, n, last); },
        [&](uint8_t* dst, int64_t dstLen) { return decodeStripStreamStep(*stream, dst, dstLen); },
        [&](int64_t done) {
            // A window past the strip's end is allowed; a few bytes of it are enough.
            int64_t size = std::min(std::max<int64_t>(1, nextWindow()), expected - done + 7);
            if (stride > 1)
                size = std::max<int64_t>(1, size / stride) * stride;
            return size;
        },
        nextChunk);
    r.decoded = run.status == StreamStatus::ended;
    r.protocolKept = run.protocolKept;
    return r;
}

} // namespace codectest
