// The fax decoders on arbitrary bits, for any coding, fill order, row count and width: the rows
// decoded do not depend on what the output held, the rows after them are left as they were,
// nothing past the output or the scratch is touched, the bytes reversed with the other fill
// order give the same rows, the strip cut short gives a prefix of them, and the resumable form
// split at windows and chunks drawn from the input gives the same rows and answer.
#include "codecs/ccitt_fax.h"
#include "codecs/fill_order.h"
#include "fuzz_common.h"
#include "tests/codecs/fax_split.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct Decoded {
    int32_t rows;
    std::vector<uint8_t> bytes;
};

constexpr uint8_t canary = 0xA5;

Decoded decode(std::vector<uint8_t> src, int32_t rows, int32_t width, FaxCoding coding,
               uint8_t fill) {
    const auto length = static_cast<size_t>(((int64_t{width} + 7) >> 3) * rows);
    std::vector<int32_t> scratch(static_cast<size_t>(faxScratchEntries(width)));
    std::vector<uint8_t> out(length + 1, fill);
    out.back() = canary;
    src.shrink_to_fit(); // exactly sized: a read past the strip is a finding
    const int32_t n = decodeFax(src.data(), static_cast<int64_t>(src.size()), out.data(),
                                static_cast<int64_t>(length), rows, width, coding, scratch.data(),
                                static_cast<int64_t>(scratch.size()));
    if (out.back() != canary)
        std::abort();
    out.pop_back();
    return {n, out};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Trailer t(data, size);
    const uint8_t flags = t.byte();
    const int32_t rows = t.byte() % 64;
    const int32_t width = t.u16() % 6000;
    const FaxCoding coding{static_cast<FaxScheme>(flags % 3), (flags & 4) != 0};
    const std::vector<uint8_t> src(t.payload(), t.payload() + t.payloadSize());
    const int64_t stride = (int64_t{width} + 7) >> 3;

    const Decoded zero = decode(src, rows, width, coding, 0x00);
    const Decoded ones = decode(src, rows, width, coding, 0xFF);
    const int32_t most = rows > 0 ? rows : 0;
    if (zero.rows != ones.rows || zero.rows < 0 || zero.rows > most ||
        (width == 0 && zero.rows != most))
        std::abort();
    const auto done = static_cast<size_t>(stride * zero.rows);
    if (!std::equal(zero.bytes.begin(), zero.bytes.begin() + done, ones.bytes.begin()) ||
        std::any_of(zero.bytes.begin() + done, zero.bytes.end(), [](uint8_t b) { return b; }) ||
        std::any_of(ones.bytes.begin() + done, ones.bytes.end(),
                    [](uint8_t b) { return b != 0xFF; }))
        std::abort();

    std::vector<uint8_t> reversed = src;
    reverseBitOrder(reversed.data(), static_cast<int64_t>(reversed.size()));
    const Decoded other =
        decode(reversed, rows, width, {coding.scheme, !coding.reversedBits}, 0x00);
    if (other.rows != zero.rows || other.bytes != zero.bytes)
        std::abort();

    const std::vector<uint8_t> cut(src.begin(), src.begin() + ptrdiff_t(src.size() / 2));
    const Decoded part = decode(cut, rows, width, coding, 0x00);
    const auto partDone = static_cast<size_t>(stride * part.rows);
    if (part.rows > zero.rows ||
        !std::equal(part.bytes.begin(), part.bytes.begin() + partDone, zero.bytes.begin()))
        std::abort();
    const codectest::FaxStrip strip{src.data(), static_cast<int64_t>(src.size()), rows, width,
                                    coding};
    std::mt19937 rng(static_cast<uint32_t>(size) * 2654435761u ^ flags);
    const uint32_t windowCap = 1 + rng() % 20;
    const uint32_t chunkCap = 1 + rng() % 300;
    const codectest::FaxOutcome split = codectest::decodeFaxSplit(
        strip, [&] { return 1 + static_cast<int64_t>(rng() % windowCap); },
        [&] { return 1 + static_cast<int64_t>(rng() % chunkCap); });
    if (!split.protocolKept || split.rows != zero.rows || split.bytes != zero.bytes)
        std::abort();
    fuzz::consume(zero.bytes.data(), zero.bytes.size());
    return 0;
}
