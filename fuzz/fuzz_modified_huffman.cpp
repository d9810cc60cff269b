// Modified Huffman decoding of arbitrary bits for any row count and width.
#include "codecs/modified_huffman.h"
#include "fuzz_common.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Trailer t(data, size);
    const int16_t width = static_cast<int16_t>(t.u16() % 6000);
    const int16_t rows = static_cast<int16_t>(t.byte() % 40);
    const int64_t stride = (width + 7) >> 3;
    std::vector<uint8_t> out(static_cast<size_t>(stride * rows) + 1);
    const bool ok = decodeModifiedHuffman(t.payload(), static_cast<int32_t>(t.payloadSize()),
                                          out.data(), stride * rows, rows, width);
    fuzz::consume(out.data(), out.size());
    fuzz::consume(reinterpret_cast<const uint8_t*>(&ok), 1);
    return 0;
}
