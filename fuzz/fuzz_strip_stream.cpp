// The resumable decoders against the whole-strip ones: any input, decoded by one row of the strip
// codecs with the output asked for in windows and the input fed in chunks at boundaries drawn
// from the input's last bytes, gives the whole-strip decode's bytes (zero where it stopped) and
// answer, and keeps the windows' and chunks' bounds.
#include "fuzz_common.h"
#include "tests/codecs/stream_split.h"

#include <cstdlib>
#include <random>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Trailer t(data, size);
    static const std::vector<const StripCodec*> decoders = codectest::decoderRows();
    const StripCodec* codec = decoders[t.byte() % decoders.size()];
    const int32_t rows = t.byte() % 64;
    const int32_t along = t.u16() % 8192; // row bytes, or the width for modified Huffman
    const uint32_t seed = static_cast<uint32_t>(t.u16()) << 16 | t.u16();
    codectest::StripCase c{codec,
                           t.payload(),
                           static_cast<int64_t>(t.payloadSize()),
                           rows,
                           codec->rowWindows ? (along + 7) >> 3 : along,
                           along};
    // Band-like windows and chunks of a few sizes, or single bytes, or anything up to a few rows.
    std::mt19937 rng(seed);
    const int64_t rowBytes = c.rowBytes > 0 ? c.rowBytes : 1;
    const int64_t windowCap = 1 + static_cast<int64_t>(seed % 4) * rowBytes * 5;
    const int64_t chunkCap = 1 + (seed >> 2) % 300;
    const codectest::StripOutcome whole = codectest::decodeWhole(c);
    const codectest::StripOutcome split = codectest::decodeSplit(
        c, [&] { return 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(windowCap)); },
        [&] { return 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(chunkCap)); });
    if (!(split == whole))
        std::abort();
    fuzz::consume(split.bytes.data(), split.bytes.size());
    return 0;
}
