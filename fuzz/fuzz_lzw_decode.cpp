// LZW decoding of arbitrary streams into an exactly sized output (ASan sees a write past it).
// Decoding twice, into outputs filled differently, must agree on every byte the decoder wrote.
#include "codecs/lzw.h"
#include "fuzz_common.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Trailer t(data, size);
    const int32_t expected = 1 + t.u16() % 60000;
    std::vector<uint8_t> first(static_cast<size_t>(expected), 0x00);
    std::vector<uint8_t> second(static_cast<size_t>(expected), 0xFF);
    const auto* src = t.payload();
    const auto srcLen = static_cast<int32_t>(t.payloadSize());
    const bool ok = decodeLzw(src, srcLen, first.data(), expected);
    const bool again = decodeLzw(src, srcLen, second.data(), expected);
    if (ok != again)
        std::abort();
    // Bytes the decoder did not reach keep the fill, so they differ; reached ones must agree.
    for (std::size_t i = 0; i < first.size(); ++i)
        if (first[i] != second[i] && !(first[i] == 0x00 && second[i] == 0xFF))
            std::abort();
    fuzz::consume(first.data(), first.size());
    fuzz::consume(reinterpret_cast<const uint8_t*>(&ok), 1);
    return 0;
}
