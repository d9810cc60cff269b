// LZW decoding of arbitrary streams into an exactly sized output.
#include "codecs/lzw.h"
#include "fuzz_common.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Trailer t(data, size);
    const int32_t expected = 1 + t.u16() % 60000;
    std::vector<uint8_t> out(static_cast<size_t>(expected));
    const bool ok = decodeLzw(t.payload(), static_cast<int32_t>(t.payloadSize()), out.data(),
                              expected);
    fuzz::consume(out.data(), out.size());
    fuzz::consume(reinterpret_cast<const uint8_t*>(&ok), 1);
    return 0;
}
