// PackBits: any input, any target length; never out of bounds, and the byte just past the
// target is never written (a write there would stay inside the allocation, unseen by ASan).
#include "codecs/packbits.h"
#include "fuzz_common.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Trailer t(data, size);
    const int32_t target = t.u16() % 20000;
    constexpr uint8_t canary = 0xA5;
    std::vector<uint8_t> out(static_cast<size_t>(target) + 1, canary);
    decodePackBits(t.payload(), static_cast<int32_t>(t.payloadSize()), out.data(), target);
    if (out.back() != canary)
        std::abort();
    fuzz::consume(out.data(), out.size());
    return 0;
}
