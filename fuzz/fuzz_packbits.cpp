// PackBits: any input, any target length; never out of bounds.
#include "codecs/packbits.h"
#include "fuzz_common.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Trailer t(data, size);
    const int32_t target = t.u16() % 20000;
    std::vector<uint8_t> out(static_cast<size_t>(target) + 1);
    decodePackBits(t.payload(), static_cast<int32_t>(t.payloadSize()), out.data(), target);
    fuzz::consume(out.data(), out.size());
    return 0;
}
