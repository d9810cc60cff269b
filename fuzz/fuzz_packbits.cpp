// PackBits: any input, any target length; never out of bounds, the byte just past the target
// is never written (a write there would stay inside the allocation, unseen by ASan), and the
// output equals the plain reference decoder's byte for byte, bytes not reached included. The
// strip form, in every form this processor has and with slack from none to twice what it asks:
// the bytes it says it decoded are the plain decoder's, which writes nothing after them, and
// nothing past the buffer's slack changes.
#include "codecs/packbits.h"
#include "fuzz_common.h"
#include "tests/codecs/reference_decoders.h"

#include <cstdlib>
#include <cstring>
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

    // The slack follows from the bytes already taken, so that older inputs keep their meaning.
    const int32_t slack = (fill * 31 + target) % (2 * packBitsSlack + 1);
    for (const DecoderForm form : {DecoderForm::avx512, DecoderForm::avx2, DecoderForm::portable}) {
        if (!decoderFormAvailable(form))
            continue;
        std::vector<uint8_t> strip(static_cast<size_t>(target + slack) + 1, fill);
        strip.back() = canary;
        const int32_t n =
            decodePackBitsIntoWith(form, src, srcLen, strip.data(), target, target + slack);
        if (strip.back() != canary || n < 0 || n > target ||
            std::memcmp(strip.data(), plain.data(), static_cast<size_t>(n)) != 0)
            std::abort();
        for (int32_t i = n; i < target; ++i)
            if (plain[static_cast<size_t>(i)] != fill)
                std::abort();
        fuzz::consume(strip.data(), static_cast<size_t>(n));
    }
    fuzz::consume(out.data(), out.size());
    return 0;
}
