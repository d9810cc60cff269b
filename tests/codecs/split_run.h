// The driver of the split harnesses (stream_split.h, fax_split.h): one resumable decode with the
// output asked for in windows and the input fed in chunks of the sizes a caller picks. Every
// window is a buffer of its own that is scribbled over once the decoder is done with it, and
// every chunk an exactly sized heap copy that is freed once the next is fed, so a decoder that
// kept a pointer into either is caught.
#pragma once

#include "codecs/stream_decode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace codectest {

// What the two resumable forms ask of a caller beyond the common protocol.
struct SplitRules {
    int64_t firstChunk = 1;   // the first chunk holds at least this many bytes
    int64_t writeUnit = 0;    // when above zero, every call writes a multiple of it (whole rows)
    bool fullIsFilled = true; // a window reported full is filled to its end; else it holds a row
};

struct SplitRun {
    StreamStatus status = StreamStatus::refused; // the decoder's last answer
    int64_t done = 0;                            // bytes kept at out's start
    bool protocolKept = true;
};

// Drives a started stream: feed(chunk, n, last) hands it input, step(window, size) asks for
// output, windowSize(done) gives the next window's size once done bytes are kept, nextChunk()
// the next chunk's (at least one byte). Keeps at most expected bytes in out. protocolKept is
// false when the decoder wrote past a window or outside what it reported, broke the rules,
// asked for input past the strip's end, or went on after its answer.
template <typename Feed, typename Step, typename WindowSize, typename Chunk>
SplitRun runSplit(const uint8_t* src, int64_t srcLen, uint8_t* out, int64_t expected,
                  const SplitRules& rules, Feed feed, Step step, WindowSize windowSize,
                  Chunk nextChunk) {
    SplitRun r;
    bool ok = true;
    int64_t taken = 0;
    std::unique_ptr<uint8_t[]> chunk;
    auto feedNext = [&] {
        int64_t n = std::max<int64_t>(1, nextChunk());
        if (taken == 0)
            n = std::max(n, rules.firstChunk);
        n = std::min(n, srcLen - taken);
        chunk.reset(new uint8_t[static_cast<size_t>(std::max<int64_t>(n, 1))]);
        if (n > 0)
            std::memcpy(chunk.get(), src + taken, static_cast<size_t>(n));
        taken += n;
        feed(chunk.get(), n, taken == srcLen);
    };
    feedNext();

    constexpr size_t guard = 16;
    int64_t done = 0;
    StreamStatus status = StreamStatus::windowFull;
    int64_t calls = 0;
    while (status != StreamStatus::ended && status != StreamStatus::refused) {
        const int64_t size = windowSize(done);
        std::vector<uint8_t> window(static_cast<size_t>(size) + guard, 0xEE);
        int64_t used = 0;
        for (;;) {
            if (++calls > 100000000) {
                ok = false;
                status = StreamStatus::refused;
                break;
            }
            const StreamStep s = step(window.data() + used, size - used);
            status = s.status;
            if (s.written < 0 || s.written > size - used ||
                (rules.writeUnit > 0 && s.written % rules.writeUnit != 0)) {
                ok = false;
                status = StreamStatus::refused;
                break;
            }
            used += s.written;
            if (status != StreamStatus::needInput)
                break;
            if (taken == srcLen) { // asked for more than the strip holds
                ok = false;
                status = StreamStatus::refused;
                break;
            }
            feedNext();
        }
        for (size_t g = 0; g < guard; ++g)
            if (window[static_cast<size_t>(size) + g] != 0xEE)
                ok = false;
        const int64_t keep = std::min(used, expected - done);
        if (keep != used)
            ok = false;
        if (keep > 0)
            std::memcpy(out + done, window.data(), static_cast<size_t>(keep));
        done += keep;
        std::fill(window.begin(), window.end(), 0x3C);
        if (status == StreamStatus::windowFull && (rules.fullIsFilled ? used != size : used == 0))
            ok = false;
        if (status == StreamStatus::windowFull && done >= expected)
            ok = false; // a strip whose bytes are all written ends
    }
    // After the answer, calls write nothing and keep it.
    uint8_t spare[8];
    const StreamStep after = step(spare, static_cast<int64_t>(sizeof spare));
    if (after.written != 0 || after.status != status)
        ok = false;
    r.status = status;
    r.done = done;
    r.protocolKept = ok;
    return r;
}

} // namespace codectest
