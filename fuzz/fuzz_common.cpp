#include "fuzz_common.h"

#include <cstring>

namespace fuzz {
namespace {
volatile uint64_t sink = 0;
}
void consume(const uint8_t* data, size_t size) {
    uint64_t h = sink ^ 1469598103934665603ull;
    size_t i = 0;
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
