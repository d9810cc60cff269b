// A fax strip decoded two ways, for the equivalence test and the fuzz target: whole by
// decodeFax, and through the resumable form with the output asked for in windows of whole rows
// and the input fed in chunks of the sizes a caller picks (split_run.h).
#pragma once

#include "codecs/ccitt_fax.h"
#include "tests/codecs/split_run.h"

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
    std::vector<int32_t> scratch(static_cast<size_t>(faxScratchEntries(c.width)) + 1);
    std::unique_ptr<FaxStream> stream(new FaxStream);
    // The state starts as garbage: start must set all that is read.
    std::memset(static_cast<void*>(stream.get()), 0xA7, sizeof(FaxStream));
    startFax(*stream, c.rows, c.width, c.coding, scratch.data(),
             static_cast<int64_t>(scratch.size()));

    SplitRules rules;
    rules.writeUnit = stride;
    rules.fullIsFilled = false; // a full window holds a row
    const SplitRun run = runSplit(
        c.src, c.srcLen, r.bytes.data(), expected, rules,
        [&](const uint8_t* data, int64_t n, bool last) { feedFax(*stream, data, n, last); },
        [&](uint8_t* dst, int64_t dstLen) { return decodeFaxStep(*stream, dst, dstLen); },
        [&](int64_t done) {
            // A window past the strip's end is allowed; a row more is enough.
            const int64_t rowsLeft = stride > 0 ? (expected - done) / stride : 0;
            return std::min(std::max<int64_t>(1, nextWindow()), rowsLeft + 1) * stride;
        },
        nextChunk);
    r.rows = run.status == StreamStatus::ended ? std::max(c.rows, 0)
             : stride > 0                      ? static_cast<int32_t>(run.done / stride)
                                               : 0;
    r.protocolKept =
        run.protocolKept && !(run.status == StreamStatus::ended && run.done != expected);
    return r;
}

} // namespace codectest
