// A fax strip decoded two ways, for the equivalence test and the fuzz target: whole by
// decodeFax, and through the resumable form with the output asked for in windows of whole rows
// and the input fed in chunks of the sizes a caller picks. Every window is a buffer of its own
// that is scribbled over once the decoder is done with it, and every chunk an exactly sized heap
// copy that is freed once the next is fed, so a decoder that kept a pointer into either is
// caught.
#pragma once

#include "codecs/ccitt_fax.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace codectest {

struct FaxStrip {
    const uint8_t* src;
    int64_t srcLen;
    int32_t rows;
    int32_t width;
    FaxCoding coding;
    int64_t stride() const { return (int64_t{width} + 7) >> 3; }
    int64_t expected() const { return rows > 0 ? stride() * rows : 0; }
};

struct FaxOutcome {
    int32_t rows = 0;           // rows decoded (all of them for empty rows)
    std::vector<uint8_t> bytes; // expected() bytes; rows not decoded are zero
    bool protocolKept = true;   // see decodeFaxSplit
    bool operator==(const FaxOutcome& o) const {
        return rows == o.rows && bytes == o.bytes && protocolKept == o.protocolKept;
    }
};

inline FaxOutcome decodeFaxWhole(const FaxStrip& c) {
    FaxOutcome r;
    r.bytes.assign(static_cast<size_t>(c.expected()) + 1, 0); // never a null output
    std::vector<int32_t> scratch(static_cast<size_t>(faxScratchEntries(c.width)) + 1);
    r.rows = decodeFax(c.src, c.srcLen, r.bytes.data(), c.expected(), c.rows, c.width, c.coding,
                       scratch.data(), static_cast<int64_t>(scratch.size()));
    r.bytes.pop_back();
    return r;
}

// nextWindow() gives the next window's size in rows (at least one), nextChunk() the next
// chunk's in bytes (at least one). protocolKept is false when the decoder wrote past a window or
// outside what it reported, wrote part of a row, asked for input past the strip's end, or went
// on after its answer.
template <typename Window, typename Chunk>
FaxOutcome decodeFaxSplit(const FaxStrip& c, Window nextWindow, Chunk nextChunk) {
    FaxOutcome r;
    const int64_t expected = c.expected();
    const int64_t stride = c.stride();
    r.bytes.assign(static_cast<size_t>(expected), 0);
    bool ok = true;
    std::vector<int32_t> scratch(static_cast<size_t>(faxScratchEntries(c.width)) + 1);
    std::unique_ptr<FaxStream> stream(new FaxStream);
    // The state starts as garbage: start must set all that is read.
    std::memset(static_cast<void*>(stream.get()), 0xA7, sizeof(FaxStream));
    startFax(*stream, c.rows, c.width, c.coding, scratch.data(),
             static_cast<int64_t>(scratch.size()));

    int64_t taken = 0;
    std::unique_ptr<uint8_t[]> chunk;
    auto feed = [&] {
        const int64_t n = std::min(std::max<int64_t>(1, nextChunk()), c.srcLen - taken);
        chunk.reset(new uint8_t[static_cast<size_t>(std::max<int64_t>(n, 1))]);
        if (n > 0)
            std::memcpy(chunk.get(), c.src + taken, static_cast<size_t>(n));
        taken += n;
        feedFax(*stream, chunk.get(), n, taken == c.srcLen);
    };
    feed();

    constexpr size_t guard = 16;
    int64_t done = 0;
    StreamStatus status = StreamStatus::windowFull;
    int64_t calls = 0;
    while (status == StreamStatus::windowFull) {
        // A window past the strip's end is allowed; a row more is enough.
        const int64_t rowsLeft = stride > 0 ? (expected - done) / stride : 0;
        const int64_t size = std::min(std::max<int64_t>(1, nextWindow()), rowsLeft + 1) * stride;
        std::vector<uint8_t> window(static_cast<size_t>(size) + guard, 0xEE);
        int64_t used = 0;
        for (;;) {
            if (++calls > 100000000) {
                ok = false;
                status = StreamStatus::refused;
                break;
            }
            const StreamStep step = decodeFaxStep(*stream, window.data() + used, size - used);
            status = step.status;
            if (step.written < 0 || step.written > size - used ||
                (stride > 0 && step.written % stride != 0)) {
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
        std::fill(window.begin(), window.end(), 0x3C);
        if (status == StreamStatus::windowFull && (used == 0 || done >= expected))
            ok = false; // a full window holds a row; a strip whose rows are all written ends
    }
    r.rows = status == StreamStatus::ended ? std::max(c.rows, 0)
             : stride > 0                  ? static_cast<int32_t>(done / stride)
                                           : 0;
    if (status == StreamStatus::ended && done != expected)
        ok = false;
    uint8_t spare[8];
    const StreamStep after = decodeFaxStep(*stream, spare, sizeof spare);
    if (after.written != 0 || after.status != status)
        ok = false;
    r.protocolKept = ok;
    return r;
}

} // namespace codectest
