// A strip decoded two ways by one row of the strip codecs, for the equivalence test and the fuzz
// target: whole, by the row's whole-strip decoder, and through its resumable decoder with the
// output asked for in windows and the input fed in chunks of the sizes a caller picks. Every
// window is a buffer of its own that is scribbled over once the decoder is done with it (as the
// import converts a band in place), and every chunk an exactly sized heap copy that is freed
// once taken, so a decoder that kept a pointer into either is caught.
#pragma once

#include "codecs/strip_codecs.h"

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
    bool ok = true;
    std::unique_ptr<StripStream> stream(new StripStream);
    // The state starts as garbage: start must set all that is read.
    std::memset(static_cast<void*>(stream.get()), 0xA7, sizeof(StripStream));
    startStripStream(*stream, *c.codec, expected, c.rows, c.width);

    int64_t taken = 0;
    std::unique_ptr<uint8_t[]> chunk;
    auto feed = [&] {
        int64_t n = std::max<int64_t>(1, nextChunk());
        if (taken == 0)
            n = std::max<int64_t>(n, 2);
        n = std::min(n, c.srcLen - taken);
        chunk.reset(new uint8_t[static_cast<size_t>(std::max<int64_t>(n, 1))]);
        if (n > 0)
            std::memcpy(chunk.get(), c.src + taken, static_cast<size_t>(n));
        taken += n;
        feedStripStream(*stream, chunk.get(), n, taken == c.srcLen);
    };
    feed();

    constexpr size_t guard = 16;
    int64_t done = 0;
    StreamStatus status = StreamStatus::windowFull;
    int calls = 0;
    const int64_t stride = c.codec->rowWindows ? c.rowBytes : 1;
    while (status != StreamStatus::ended && status != StreamStatus::refused) {
        // A window past the strip's end is allowed; a few bytes of it are enough.
        int64_t size = std::min(std::max<int64_t>(1, nextWindow()), expected - done + 7);
        if (stride > 1)
            size = std::max<int64_t>(1, size / stride) * stride;
        std::vector<uint8_t> window(static_cast<size_t>(size) + guard, 0xEE);
        int64_t used = 0;
        for (;;) {
            if (++calls > 100000000) {
                ok = false;
                status = StreamStatus::refused;
                break;
            }
            const StreamStep step =
                decodeStripStreamStep(*stream, window.data() + used, size - used);
            status = step.status;
            if (step.written < 0 || step.written > size - used) {
                ok = false;
                status = StreamStatus::refused;
                break;
            }
            used += step.written;
            if (status != StreamStatus::needInput)
                break;
            if (taken == c.srcLen) { // asked for more than the strip holds
                ok = false;
                status = StreamStatus::refused;
                break;
            }
            feed();
        }
        for (size_t g = 0; g < guard; ++g)
            if (window[static_cast<size_t>(size) + g] != 0xEE)
                ok = false;
        const int64_t keep = std::min(used, expected - done);
        if (keep != used)
            ok = false;
        if (keep > 0)
            std::memcpy(r.bytes.data() + done, window.data(), static_cast<size_t>(keep));
        done += keep;
        if (status == StreamStatus::windowFull && used != size)
            ok = false;
        if (status == StreamStatus::windowFull && done >= expected && expected > 0)
            ok = false; // a full strip must end
    }
    r.decoded = status == StreamStatus::ended;
    // After the end, calls write nothing and keep the answer.
    uint8_t spare[8];
    const StreamStep after = decodeStripStreamStep(*stream, spare, sizeof spare);
    if (after.written != 0 || after.status != status)
        ok = false;
    r.protocolKept = ok;
    return r;
}

} // namespace codectest
