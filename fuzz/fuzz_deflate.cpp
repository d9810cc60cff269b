// The Deflate strip decoder on arbitrary bytes, for any strip size up to 256 KiB: the bytes decoded
// do not depend on what the output held and what it did not reach is zero, nothing past the
// output is touched, the strip cut short decodes a prefix of them, and the resumable form split
// at windows and chunks drawn from the input gives the same bytes and answer.
#include "codecs/deflate_strip.h"
#include "codecs/strip_codecs.h"
#include "fuzz_common.h"
#include "tests/codecs/stream_split.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct Decoded {
    bool decoded;
    std::vector<uint8_t> bytes;
};

constexpr uint8_t canary = 0xA5;

Decoded decode(std::vector<uint8_t> src, int64_t expected, uint8_t fill) {
    std::vector<uint8_t> out(static_cast<size_t>(expected) + 1, fill);
    out.back() = canary;
    src.shrink_to_fit(); // exactly sized: a read past the strip is a finding
    const bool decoded =
        decodeDeflate(src.data(), static_cast<int64_t>(src.size()), out.data(), expected);
    if (out.back() != canary)
        std::abort();
    out.pop_back();
    return {decoded, out};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Trailer t(data, size);
    const uint8_t flags = t.byte();
    const int64_t expected =
        (int64_t{t.u16()} | int64_t{t.byte()} << 16) % ((int64_t{1} << 18) + 1);
    const std::vector<uint8_t> src(t.payload(), t.payload() + t.payloadSize());

    const Decoded zero = decode(src, expected, 0x00);
    const Decoded ones = decode(src, expected, 0xFF);
    if (zero.decoded != ones.decoded || zero.bytes != ones.bytes)
        std::abort();

    // A cut stream gives what the whole one gave up to some point, then zeros.
    const std::vector<uint8_t> cut(src.begin(), src.begin() + ptrdiff_t(src.size() / 2));
    const Decoded part = decode(cut, expected, 0x00);
    const auto differs =
        std::mismatch(part.bytes.begin(), part.bytes.end(), zero.bytes.begin()).first;
    if (std::any_of(differs, part.bytes.end(), [](uint8_t b) { return b != 0; }) ||
        (part.decoded && (!zero.decoded || part.bytes != zero.bytes)))
        std::abort();

    const StripCodec& row = *stripCodecOf(flags & 1 ? 32946 : 8);
    const codectest::StripCase strip{
        &row, src.data(), static_cast<int64_t>(src.size()), 1, static_cast<int32_t>(expected), 1};
    std::mt19937 rng(static_cast<uint32_t>(size) * 2654435761u ^ flags);
    const uint32_t windowCap = 1 + rng() % (flags & 2 ? 70000 : 300);
    const uint32_t chunkCap = 1 + rng() % (flags & 4 ? 5000 : 40);
    const codectest::StripOutcome split = codectest::decodeSplit(
        strip, [&] { return 1 + static_cast<int64_t>(rng() % windowCap); },
        [&] { return 1 + static_cast<int64_t>(rng() % chunkCap); });
    if (!split.protocolKept || split.decoded != zero.decoded || split.bytes != zero.bytes)
        std::abort();
    fuzz::consume(zero.bytes.data(), zero.bytes.size());
    return 0;
}
