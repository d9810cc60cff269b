// PackBits: any input, any target length; never out of bounds, the byte just past the target
// is never written (a write there would stay inside the allocation, unseen by ASan), and the
// output equals the plain reference decoder's byte for byte, bytes not reached included.
#include "codecs/packbits.h"
#include "fuzz_common.h"
#include "tests/codecs/reference_decoders.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Trailer t(data, size);
    const int32_t target = t.u16() % 20000;
    const uint8_t fill = t.byte();
    constexpr uint8_t canary = 0xA5;
    std::vector<uint8_t> out(static_cast<size_t>(target) + 1, fill);
    out.back() = canary;
    std::vector<uint8_t> plain = out;
    const auto* src = t.payload();
    const auto srcLen = static_cast<int32_t>(t.payloadSize());
    decodePackBits(src, srcLen, out.data(), target);
    codectest::referencePackBits(src, srcLen, plain.data(), target);
    if (out.back() != canary || out != plain)
        std::abort();
    fuzz::consume(out.data(), out.size());
    return 0;
}
