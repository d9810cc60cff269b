// Random and damaged inputs: every decoder stays inside its input and output and returns. The
// inputs sit in exactly sized heap blocks and the outputs are followed by canaries.
#include "codecs/lzw.h"
#include "codecs/modified_huffman.h"
#include "codecs/packbits.h"

#include "tests/codecs/codec_test_util.h"
#include "tests/codecs/content.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using codectest::Bytes;
using codectest::ExactInput;
using codectest::GuardedOutput;

// Random bytes, biased towards what the decoders find meaningful (zeros and short codes).
Bytes randomInput(std::mt19937& rng, size_t maxLength) {
    Bytes b(rng() % (maxLength + 1));
    const unsigned style = rng() % 3;
    for (auto& x : b) {
        const unsigned r = rng();
        x = style == 0   ? static_cast<uint8_t>(r)
            : style == 1 ? static_cast<uint8_t>(r & r >> 8)
                         : static_cast<uint8_t>(r | r >> 8);
    }
    return b;
}

Bytes corrupt(Bytes b, std::mt19937& rng) {
    if (b.empty())
        return b;
    const int flips = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < flips; ++i)
        b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    if (rng() % 2)
        b.resize(rng() % b.size());
    return b;
}

TEST(Robustness, RandomInputsStayInBounds) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        const Bytes input = randomInput(rng, 600);
        ExactInput in(input);
        {
            GuardedOutput out(1 + rng() % 3000);
            decodePackBits(in.data(), in.size(), out.data(), out.size());
            ASSERT_TRUE(out.canariesIntact());
        }
        {
            GuardedOutput out(1 + rng() % 5000);
            (void)decodeLzw(in.data(), in.size(), out.data(), out.size());
            ASSERT_TRUE(out.canariesIntact());
        }
        {
            const auto width = static_cast<int16_t>(rng() % 3000);
            const auto rows = static_cast<int16_t>(rng() % 12);
            const int64_t stride = (width + 7) >> 3;
            GuardedOutput out(static_cast<size_t>(stride * rows));
            (void)decodeModifiedHuffman(in.data(), in.size(), out.data(), out.size(), rows, width);
            ASSERT_TRUE(out.canariesIntact());
        }
    }
}

// Damaged versions of valid LZW streams: damage may change the bytes, never the bounds.
TEST(Robustness, CorruptedLzwStreamsStayInBounds) {
    std::mt19937 rng(99);
    const Bytes image = codectest::photoLike(257, 64, 3, 1);
    Bytes encoded(static_cast<size_t>(lzwEncodeBound(static_cast<int64_t>(image.size()))));
    int32_t length = 0;
    encodeLzw(image.data(), static_cast<int32_t>(image.size()), encoded.data(), &length);
    encoded.resize(static_cast<size_t>(length));
    for (int i = 0; i < 400; ++i) {
        SCOPED_TRACE(i);
        ExactInput in(corrupt(encoded, rng));
        GuardedOutput out(image.size());
        (void)decodeLzw(in.data(), in.size(), out.data(), out.size());
        ASSERT_TRUE(out.canariesIntact());
    }
}

} // namespace
