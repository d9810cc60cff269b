#include "fuzz_common.h"

namespace fuzz {
namespace {
volatile uint64_t sink = 0;
}
void consume(const uint8_t* data, size_t size) {
    uint64_t h = sink ^ 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    sink = h;
}
} // namespace fuzz
