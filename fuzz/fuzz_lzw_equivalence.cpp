// The LZW decoders (either form) against the plain ones of the tests: any input, any output
// length, the same answer and the same bytes in the whole output (bytes not reached keep the
// fill), and nothing written past the output. Outputs reach 128 KiB so that the wide copies,
// the kept bytes after the last string and the exact copies near the end all run. The strip form
// (decodeLzwInto) too, into a buffer with slack from none to more than its copies take: the
// same answer, the bytes it says it decoded are the plain decoder's, which writes nothing after
// them, and nothing past the buffer's slack changes.
#include "codecs/lzw.h"
#include "codecs/lzw_old_style.h"
#include "fuzz_common.h"
#include "tests/codecs/reference_decoders.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Trailer t(data, size);
    const uint8_t form = t.byte(); // bit 0: the old form; bit 1: output lengths from 64 KiB on
    const int32_t target = 1 + t.u16() + ((form & 2) != 0 ? 65536 : 0);
    const uint8_t fill = t.byte();
    constexpr uint8_t canary = 0xA5;
    std::vector<uint8_t> out(static_cast<size_t>(target) + 1, fill);
    for (int32_t i = 0; i < target; i += 3)
        out[static_cast<size_t>(i)] = static_cast<uint8_t>(fill ^ i); // not one value only
    out.back() = canary;
    std::vector<uint8_t> plain = out;
    const auto* src = t.payload();
    const auto srcLen = static_cast<int32_t>(t.payloadSize());
    const bool old = (form & 1) != 0;
    const bool a = old ? decodeOldStyleLzw(src, srcLen, out.data(), target)
                       : decodeLzw(src, srcLen, out.data(), target);
    const bool b = old ? codectest::referenceOldStyleLzw(src, srcLen, plain.data(), target)
                       : codectest::referenceLzw(src, srcLen, plain.data(), target);
    if (a != b || out.back() != canary || out != plain)
        std::abort();

    // The slack follows from the bytes already taken, so that older inputs keep their meaning.
    const int32_t slack = (fill * 7 + target) % (2 * lzwSlack + 1);
    std::vector<uint8_t> strip(static_cast<size_t>(target + slack) + 1, fill);
    strip.back() = canary;
    int32_t n = -1;
    const bool c =
        old ? decodeOldStyleLzwInto(src, srcLen, strip.data(), target, target + slack, &n)
            : decodeLzwInto(src, srcLen, strip.data(), target, target + slack, &n);
    if (c != b || strip.back() != canary || n < 0 || n > target ||
        std::memcmp(strip.data(), plain.data(), static_cast<size_t>(n)) != 0)
        std::abort();
    // The plain decoder wrote nothing after n: there the output keeps its fill pattern.
    for (int32_t i = n; i < target; ++i)
        if (plain[static_cast<size_t>(i)] != (i % 3 == 0 ? static_cast<uint8_t>(fill ^ i) : fill))
            std::abort();
    fuzz::consume(out.data(), out.size());
    return 0;
}
