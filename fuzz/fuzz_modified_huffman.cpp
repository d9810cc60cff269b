// Modified Huffman decoding of arbitrary bits for any row count and width. The rows must not
// depend on what the output held before, the byte past them is never written, and rows and
// result equal the plain reference decoder's (one code-tree bit, one pixel at a time).
#include "codecs/modified_huffman.h"
#include "fuzz_common.h"
#include "tests/codecs/reference_decoders.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Trailer t(data, size);
    const int16_t width = static_cast<int16_t>(t.u16() % 6000);
    const int16_t rows = static_cast<int16_t>(t.byte() % 40);
    const int64_t stride = (width + 7) >> 3;
    const std::size_t length = static_cast<std::size_t>(stride * rows);
    constexpr uint8_t canary = 0xA5;
    std::vector<uint8_t> first(length + 1, 0x00), second(length + 1, 0xFF), plain(length + 1, 0x5A);
    first.back() = second.back() = plain.back() = canary;
    const auto* src = t.payload();
    const auto srcLen = static_cast<int32_t>(t.payloadSize());
    const bool ok = decodeModifiedHuffman(src, srcLen, first.data(), stride * rows, rows, width);
    const bool again =
        decodeModifiedHuffman(src, srcLen, second.data(), stride * rows, rows, width);
    const bool reference =
        codectest::referenceModifiedHuffman(src, srcLen, plain.data(), rows, width);
    if (ok != again || first != second || first.back() != canary || ok != reference ||
        first != plain)
        std::abort();
    fuzz::consume(first.data(), first.size());
    fuzz::consume(reinterpret_cast<const uint8_t*>(&ok), 1);
    return 0;
}
