// The Deflate strip decoder on streams zlib writes: whole strips, short, long, cut and damaged
// streams inside canaries, and the resumable form against the whole one at many window and
// chunk splits; the extended rows and their read bound.
#include "codecs/deflate_strip.h"
#include "codecs/extended_strip_codecs.h"

#include "tests/codecs/codec_test_util.h"
#include "tests/codecs/content.h"
#include "tests/codecs/stream_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

namespace {

using codectest::Bytes;
using codectest::ExactInput;
using codectest::GuardedOutput;

// compressBound sizes the buffer for the worst case, compress2 then overwrites length with the
// real size, and the resize drops the unused tail.
Bytes zlibStream(const Bytes& data, int level) {
    uLongf length = compressBound(static_cast<uLong>(data.size()));
    Bytes out(length);
    EXPECT_EQ(compress2(out.data(), &length, data.data(), static_cast<uLong>(data.size()), level),
              Z_OK);
    out.resize(length);
    return out;
}

// Takes the low byte of each 32-bit draw, which gives data Deflate can hardly shrink and the same
// bytes for the same seed.
Bytes noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& v : b)
        v = static_cast<uint8_t>(rng());
    return b;
}

// Built on the first call and shared from then on, so callers must copy it before changing
// anything.
const Bytes& photo() {
    static const Bytes rows = codectest::photoLike(97, 61, 3, 7); // 17,751 bytes
    return rows;
}

// Returns the table's own entry, not a copy: the last test compares its address with what
// stripCodecOf gives.
const StripCodec& deflateRow(uint16_t code) {
    for (const StripCodec& row : extendedStripCodecs())
        if (row.code == code)
            return row;
    std::abort();
}

// Decodes each stream in one call and checks three things: the return value, the canaries behind
// the output, and the output bytes themselves, including those the stream could not supply.
TEST(DeflateStrip, ShortLongCutAndDamagedStreamsStayInBounds) {
    const Bytes& data = photo();
    const Bytes stream = zlibStream(data, 6);
    // Each call damages a fresh copy, so the cases do not affect one another.
    auto with = [&](size_t at, uint8_t value) {
        Bytes s = stream;
        s[at] = value;
        return s;
    };
    // The last byte belongs to the Adler-32 check at the end of the zlib stream. The strip is full
    // before the decoder gets there, so this case still expects success.
    Bytes badCheck = stream;
    badCheck.back() ^= 0xFF;
    // A preset dictionary (FDICT), which no strip can name.
    Bytes dictionary(stream.size() + 4);
    // 0x78BB is 31 * 997, so the header check passes and only the dictionary flag can cause the
    // refusal. The other four bytes are the dictionary id.
    const uint8_t fdict[] = {0x78, 0xBB, 0, 0, 0, 1};
    std::copy(std::begin(fdict), std::end(fdict), dictionary.begin());
    // Skips the stream's own 2-byte header; 6 new bytes less those 2 account for the 4 added to
    // the size.
    std::copy(stream.begin() + 2, stream.end(), dictionary.begin() + 6);
    const int64_t n = static_cast<int64_t>(data.size());
    struct Case {
        const char* name;
        Bytes src;
        int64_t dstLen;
        bool decoded;
        int64_t exact; // bytes that must equal the data (the rest zero); -1: a prefix of it
    };
    // A strip shorter than its stream succeeds, here with 17,751 / 3 = 5,917 bytes, but a longer
    // one fails and keeps what was decoded. Flipping the low bit of the second byte moves the
    // header off a multiple of 31, 0x77 has method 7 where Deflate is 8, and 0x07 sets both block
    // type bits, the reserved type. A strip of no bytes counts as decoded.
    const Case cases[] = {
        {"the whole stream", stream, n, true, n},
        {"a strip shorter than the stream", stream, n / 3, true, n / 3},
        {"a check value that is never reached", badCheck, n, true, n},
        {"a strip longer than the stream", stream, n + 100, false, n},
        {"the stream cut in half", Bytes(stream.begin(), stream.begin() + stream.size() / 2), n,
         false, -1},
        {"the header only", Bytes(stream.begin(), stream.begin() + 2), n, false, 0},
        {"no bytes", Bytes{}, n, false, 0},
        {"a bad header check", with(1, static_cast<uint8_t>(stream[1] ^ 1)), n, false, 0},
        {"a method other than deflate", with(0, 0x77), n, false, 0},
        {"a reserved block type", with(2, 0x07), n, false, 0},
        {"a preset dictionary", dictionary, n, false, 0},
        {"no output", stream, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactInput in(c.src);
        // The buffer starts as 0x55, so the zeros expected after the decoded part must have been
        // written by the decoder.
        GuardedOutput out(static_cast<size_t>(c.dstLen));
        EXPECT_EQ(decodeDeflate(in.data(), in.size(), out.data(), c.dstLen), c.decoded);
        EXPECT_TRUE(out.canariesIntact());
        const Bytes got = out.bytes();
        Bytes want(got.size(), 0);
        const size_t exact = static_cast<size_t>(c.exact < 0 ? 0 : c.exact);
        std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(exact), want.begin());
        if (c.exact >= 0) {
            EXPECT_EQ(got, want);
        } else {
            // How far a cut stream gets is not fixed, so any prefix followed by zeros passes. The
            // 1000-byte check below keeps an output of zeros alone from passing too.
            Bytes expected(data);
            expected.resize(got.size(), 0);
            EXPECT_TRUE(codectest::isPrefixThenFill(got, expected, 0));
            EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1000, got.begin()));
        }
    }
}

// Takes the whole-strip decode as the reference and repeats it in pieces: 7 streams, 2 codes, 4
// window sizes and 4 chunk sizes make 224 split runs.
TEST(DeflateStrip, ResumableMatchesWholeAtEverySplit) {
    const Bytes& data = photo();
    Bytes zeros(300000, 0); // highly compressed: one input byte makes hundreds of output bytes
    // In a run of equal bytes a shifted output would go unnoticed; the single 9 fixes the
    // position.
    zeros[123456] = 9;
    const Bytes incompressible = noise(70000, 3); // stored blocks across the 64 KiB limit
    Bytes cut = zlibStream(data, 9);
    cut.resize(cut.size() * 2 / 3);
    Bytes damaged = zlibStream(data, 1);
    damaged[damaged.size() / 2] ^= 0x5A;
    struct Case {
        const char* name;
        Bytes src;
        // The strip length to ask for, not a promise that the stream can fill it: the last case
        // asks for 5 bytes more than the data has.
        int64_t expected;
    };
    const Case cases[] = {
        {"photo, level 1", zlibStream(data, 1), static_cast<int64_t>(data.size())},
        {"photo, level 9, strip ends early", zlibStream(data, 9),
         static_cast<int64_t>(data.size()) - 1000},
        {"zeros", zlibStream(zeros, 9), static_cast<int64_t>(zeros.size())},
        {"stored blocks", zlibStream(incompressible, 0),
         static_cast<int64_t>(incompressible.size())},
        {"cut", cut, static_cast<int64_t>(data.size())},
        {"damaged", damaged, static_cast<int64_t>(data.size())},
        {"strip longer than the stream", zlibStream(data, 6),
         static_cast<int64_t>(data.size()) + 5},
    };
    // The largest window exceeds the longest strip here, 300,000 bytes, so one window can take it
    // all; a window of 1 makes the decoder save and restore its state around each byte.
    const int64_t windows[] = {1, 7, 4096, 1 << 20};
    const int64_t chunks[] = {1, 5, 1000, 1 << 20};
    for (const uint16_t code : {uint16_t{8}, uint16_t{32946}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", code " + std::to_string(code));
            // The strip is described as a single row of c.expected bytes, so its length need not
            // be a multiple of any image width.
            const codectest::StripCase strip{&deflateRow(code),
                                             c.src.data(),
                                             static_cast<int64_t>(c.src.size()),
                                             1,
                                             static_cast<int32_t>(c.expected),
                                             1};
            // Nothing is asserted about this result itself. For the cut and damaged streams the
            // split runs need only fail or succeed alike and leave the same bytes.
            const codectest::StripOutcome whole = codectest::decodeWhole(strip);
            for (const int64_t w : windows)
                for (const int64_t k : chunks) {
                    SCOPED_TRACE("window " + std::to_string(w) + ", chunk " + std::to_string(k));
                    const codectest::StripOutcome split = codectest::decodeSplit(
                        strip, [w] { return w; }, [k] { return k; });
                    EXPECT_TRUE(split.protocolKept);
                    EXPECT_EQ(split.decoded, whole.decoded);
                    EXPECT_TRUE(split.bytes == whole.bytes);
                }
        }
    }
}

TEST(DeflateStrip, OneByteWindowsKeepZlibsWindowInTheArena) {
    // Output asked for a byte at a time keeps zlib's window, the largest thing it asks for.
    const Bytes data = noise(50000, 11);
    // The 50,000 bytes exceed the 32 KiB window, so it fills completely and has to wrap.
    const Bytes stream = zlibStream(data, 6);
    std::unique_ptr<DeflateStream> s(new DeflateStream);
    startDeflate(*s, static_cast<int64_t>(data.size()));
    // All input goes in at once and is marked as the last, so from here only the one-byte output
    // makes the decoder pause.
    feedDeflate(*s, stream.data(), static_cast<int64_t>(stream.size()), true);
    Bytes out;
    for (;;) {
        uint8_t b = 0;
        const StreamStep step = decodeDeflateStep(*s, &b, 1);
        // The byte is stored before the status is looked at, so one delivered together with the
        // final status is not lost.
        if (step.written == 1)
            out.push_back(b);
        if (step.status != StreamStatus::windowFull)
            break;
    }
    EXPECT_EQ(out, data);
    // More than 32,768 bytes in use shows that the window itself came from the arena; the next
    // check keeps the total within the arena's fixed size.
    EXPECT_GT(s->arenaUsed, 32 << 10);
    EXPECT_LE(s->arenaUsed, deflateArenaBytes);
}

TEST(DeflateStrip, ExtendedRowsAndTheirReadBound) {
    for (const uint16_t code : {uint16_t{8}, uint16_t{32946}}) {
        const StripCodec& row = deflateRow(code);
        EXPECT_EQ(stripCodecOf(code), &row); // the extended build's table holds the row
        EXPECT_TRUE(row.decode && row.startStream && row.feedStream && row.stepStream &&
                    row.readBound);
        EXPECT_TRUE(row.helpers);
        EXPECT_FALSE(row.rowWindows);
        // Every stream zlib can write for a strip fits the bound, incompressible ones included.
        for (const int64_t rowBytes : {1, 3, 1000, 65535, 70000}) {
            // Three rows give strips from 3 to 210,000 bytes. In the smallest, zlib's 2-byte
            // header and 4-byte check already outweigh the data, so a bound based on data size
            // alone would fall short.
            const int64_t rows = 3;
            const Bytes data = noise(static_cast<size_t>(rowBytes * rows), 5);
            SCOPED_TRACE(rowBytes);
            // The bound must cover zlib's own worst-case figure as well as the real streams below,
            // where level 0 stores the noise uncompressed.
            EXPECT_GE(row.readBound(rowBytes, rows, rowBytes),
                      static_cast<int64_t>(compressBound(static_cast<uLong>(rowBytes * rows))));
            for (const int level : {0, 1, 9})
                EXPECT_GE(row.readBound(rowBytes, rows, rowBytes),
                          static_cast<int64_t>(zlibStream(data, level).size()));
        }
    }
}

} // namespace
