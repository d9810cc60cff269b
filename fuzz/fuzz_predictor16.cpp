// The 16-bit predictor against the plain form of the tests: any rows, sample count, width,
// byte order and row padding give the same bytes, padding untouched.
#include "codecs/predictor16.h"
#include "fuzz_common.h"
#include "tests/codecs/reference_decoders.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Trailer t(data, size);
    const uint8_t shape = t.byte(); // bits 0-2: samples - 1; bit 3: big-endian; bits 4-7: padding
    const int32_t samples = 1 + (shape & 7);
    const bool bigEndian = (shape & 8) != 0;
    const int32_t padding = shape >> 4;
    const int32_t width = 1 + t.u16() % 2048;
    const int64_t rowBytes = int64_t{2} * width * samples + padding;
    const auto count = static_cast<int32_t>(int64_t(t.payloadSize()) / rowBytes);
    if (count < 1)
        return 0;
    std::vector<uint8_t> ours(t.payload(), t.payload() + count * rowBytes);
    std::vector<uint8_t> plain = ours;
    undoHorizontalPrediction16(ours.data(), rowBytes, count, width, samples, bigEndian);
    codectest::referencePrediction16(plain.data(), rowBytes, count, width, samples, bigEndian);
    if (ours != plain)
        std::abort();
    fuzz::consume(ours.data(), ours.size());
    return 0;
}
