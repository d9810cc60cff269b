/*
 * Keeps the heap-request figures of a fuzz run and a running hash of decoded results. One global
 * record holds both: startInput clears the current input's maximum, noteHeapRequest raises it, and
 * checkHeapBound compares it with the caller's bound and aborts above it. The run-wide maxima
 * survive from input to input until the exit report prints them. Nothing here locks, so the calls
 * must come from one thread at a time.
 */
#include "fuzz_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {
namespace {
// Volatile, so the store that ends consume counts as a side effect and the hashing before it has
// to happen.
volatile uint64_t sink = 0;

struct Allocations {
    size_t inputSize = 0;
    uint64_t largest = 0; // in the current input
    // Over every input: the largest request, and the input that asked most per byte.
    uint64_t largestEver = 0, largestEverInput = 0;
    double worstPerMiB = 0;
    uint64_t worstRequest = 0, worstInput = 0;
    // Frame imports: the most asked per frame byte, with its request and frame.
    double worstPerFrameByte = 0;
    uint64_t worstFrameRequest = 0, worstFrameBytes = 0, frameImports = 0;
    bool reportRegistered = false;
};
Allocations allocations;

void report() {
    const Allocations& a = allocations;
    std::printf("largest heap request: %llu bytes (input of %llu bytes); most per MiB of input: "
                "%.0f bytes (%llu bytes for an input of %llu bytes)\n",
                static_cast<unsigned long long>(a.largestEver),
                static_cast<unsigned long long>(a.largestEverInput), a.worstPerMiB,
                static_cast<unsigned long long>(a.worstRequest),
                static_cast<unsigned long long>(a.worstInput));
    if (a.frameImports > 0)
        std::printf("frame imports: %llu; largest request per frame byte: %.3f (%llu bytes for a "
                    "frame of %llu bytes)\n",
                    static_cast<unsigned long long>(a.frameImports), a.worstPerFrameByte,
                    static_cast<unsigned long long>(a.worstFrameRequest),
                    static_cast<unsigned long long>(a.worstFrameBytes));
}
} // namespace

void startInput(size_t inputSize) {
    if (!allocations.reportRegistered) {
        allocations.reportRegistered = true;
        // The environment is looked at on the first input only; the flag set above keeps report
        // from being registered again for each later one.
        if (std::getenv("QUORVANE_FUZZ_ALLOCATIONS"))
            std::atexit(report);
    }
    allocations.inputSize = inputSize;
    allocations.largest = 0;
}

void noteHeapRequest(uint64_t bytes) {
    Allocations& a = allocations;
    if (bytes > a.largest)
        a.largest = bytes;
    if (bytes > a.largestEver) {
        a.largestEver = bytes;
        a.largestEverInput = a.inputSize;
    }
    // An empty input counts as one byte, which avoids a division by zero. A request of 3000 bytes
    // for an input of 1000 gives 3000 * 1048576 / 1000 = 3145728 per MiB.
    const double perMiB = static_cast<double>(bytes) * 1048576.0 /
                          static_cast<double>(a.inputSize > 0 ? a.inputSize : 1);
    if (perMiB > a.worstPerMiB) {
        a.worstPerMiB = perMiB;
        a.worstRequest = bytes;
        a.worstInput = a.inputSize;
    }
}

void checkHeapBound(const char* target, uint64_t bound) {
    checkHeapBound(target, allocations.largest, bound);
}

void checkHeapBound(const char* target, uint64_t largest, uint64_t bound) {
    if (largest > bound) {
        std::fprintf(stderr, "%s: heap request of %llu bytes beyond the bound %llu\n", target,
                     static_cast<unsigned long long>(largest),
                     static_cast<unsigned long long>(bound));
        // abort runs no atexit handlers, so the message above is the only output of a failed
        // check.
        std::abort();
    }
}

void noteFrameRequest(uint64_t bytes, uint64_t frameBytes) {
    Allocations& a = allocations;
    // Counted before the zero test, so an empty frame still appears in the reported number of
    // imports.
    ++a.frameImports;
    if (frameBytes == 0)
        return; // nothing to measure against; the bound allows only a few bytes then
    const double perByte = static_cast<double>(bytes) / static_cast<double>(frameBytes);
    if (perByte > a.worstPerFrameByte) {
        a.worstPerFrameByte = perByte;
        a.worstFrameRequest = bytes;
        a.worstFrameBytes = frameBytes;
    }
}

void consume(const uint8_t* data, size_t size) {
    uint64_t h = sink ^ 1469598103934665603ull;
    size_t i = 0;
    // Whole words first, then the tail by bytes: 20 bytes make two words and four single steps.
    // memcpy allows data of any alignment.
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        h = (h ^ word) * 1099511628211ull;
    }
    for (; i < size; ++i)
        h = (h ^ data[i]) * 1099511628211ull;
    sink = h;
}
} // namespace fuzz
