// Differential tests: strips that libtiff encoded decode to exactly the bytes libtiff's own
// decoder gives, and libtiff reads back what encodeLzw writes.
#include "codecs/lzw.h"

#include "tests/codecs/codec_test_util.h"
#include "tests/codecs/content.h"
#include "tests/codecs/mem_tiff.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using codectest::Bytes;
using codectest::ExactInput;
using codectest::GuardedOutput;
using codectest::StripLayout;

// Picks the generator in makeContent. Only photo and noise take the samples per pixel into
// account, so palette, text and solidBlack belong with one-sample layouts.
enum class Content { photo, palette, text, noise, solidBlack };

struct DiffCase {
    const char* name;
    StripLayout layout;
    Content content;
};

// The same layout, content and seed give the same image, so a failing case can be repeated.
Bytes makeContent(const StripLayout& l, Content content, uint32_t seed) {
    switch (content) {
    case Content::photo:
        return codectest::photoLike(l.width, l.height, l.samples, seed);
    case Content::palette:
        return codectest::paletteLike(l.width, l.height, seed);
    case Content::text:
        return codectest::textPage(l.width, l.height, seed);
    case Content::noise: {
        std::mt19937 rng(seed);
        Bytes b(static_cast<size_t>(l.rowBytes() * l.height));
        // ANDing two draws sets each bit with a chance of one in four, so a bilevel row gets
        // longer runs of 0 than of 1. The order in which the two calls run does not change the
        // result.
        for (auto& x : b)
            x = static_cast<uint8_t>(rng() & rng());
        // Bits past the last pixel of a row are 0 in what either decoder produces.
        const int tail =
            static_cast<int>(l.rowBytes() * 8 - int64_t(l.width) * l.samples * l.bitsPerSample);
        // For width 13 at one bit, a row takes 2 bytes, so tail is 16 - 13 = 3 and the mask 0xF8
        // clears the low three bits. With 8-bit samples tail is 0 and nothing is masked.
        if (tail > 0)
            for (int y = 0; y < l.height; ++y)
                b[static_cast<size_t>((y + 1) * l.rowBytes() - 1)] &=
                    static_cast<uint8_t>(0xFF << tail);
        return b;
    }
    case Content::solidBlack: {
        Bytes b = codectest::textPage(l.width, l.height, seed);
        // The fill also sets the padding bits of these rows, which is why the tail is cleared
        // after it and not before.
        for (size_t i = 0; i < b.size() / 2; ++i)
            b[i] = 0xFF; // rows of one black run
        // Counts one bit per pixel, so this content needs a bilevel, one-sample layout. Width 6001
        // takes 751 bytes a row: tail is 6008 - 6001 = 7 and only the top bit of the last byte
        // stays.
        const int tail = static_cast<int>(l.rowBytes() * 8 - l.width);
        if (tail > 0)
            for (int y = 0; y < l.height; ++y)
                b[static_cast<size_t>((y + 1) * l.rowBytes() - 1)] &=
                    static_cast<uint8_t>(0xFF << tail);
        return b;
    }
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

using codectest::stripLayout;

// Decodes one stored strip as the frame import would, from an exactly sized copy.
bool decodeStrip(const StripLayout& l, const Bytes& raw, int rows, GuardedOutput& out) {
    ExactInput in(raw);
    // The leading :: selects the codec's function; the plain name would find this wrapper first.
    const StripDecodeResult r =
        ::decodeStrip(codectest::stripCoding(l), in.data(), static_cast<int32_t>(in.size()),
                      out.data(), static_cast<int64_t>(out.size()), rows);
    // Both flags have to hold, so a strip whose data decoded but whose prediction failed counts as
    // a failure.
    return r.decoded && r.predicted;
}

// Writes the image as a TIFF, takes each strip's stored bytes and libtiff's decoding of them, and
// compares our decoding of the same stored bytes with the latter.
void expectSameAsLibtiff(const DiffCase& c) {
    SCOPED_TRACE(c.name);
    const Bytes image = makeContent(c.layout, c.content, 1234);
    codectest::MemoryFile file = codectest::writeTiff(c.layout, image);
    const codectest::StripSet strips = codectest::readStrips(file);
    // Without this check, a file that yields no strips would skip the loop and all its
    // comparisons.
    ASSERT_EQ(strips.raw.size(), static_cast<size_t>(c.layout.stripCount()));
    Bytes whole;
    for (size_t s = 0; s < strips.raw.size(); ++s) {
        SCOPED_TRACE("strip " + std::to_string(s));
        const int rows = c.layout.rowsInStrip(static_cast<int>(s));
        // The last strip can be shorter: 70 rows at 16 per strip leave 6 for the fifth. The
        // non-zero fill makes a byte the decoder never wrote stand out where 0 is expected.
        GuardedOutput out(static_cast<size_t>(rows * c.layout.rowBytes()), 0xA5);
        EXPECT_TRUE(decodeStrip(c.layout, strips.raw[s], rows, out));
        ASSERT_EQ(out.bytes(), strips.decoded[s]);
        ASSERT_TRUE(out.canariesIntact());
        whole.insert(whole.end(), strips.decoded[s].begin(), strips.decoded[s].end());
    }
    // libtiff agreeing with itself on the image guards the fixture, not the decoders.
    EXPECT_EQ(whole, image);
}

const DiffCase lzwCases[] = {
    {"RGB photo, odd width", stripLayout(1001, 70, 3, 8, 16, COMPRESSION_LZW, 1, PHOTOMETRIC_RGB),
     Content::photo},
    {"grey photo, rows beyond 2560", stripLayout(3000, 40, 1, 8, 7, COMPRESSION_LZW),
     Content::photo},
    {"palette, one strip", stripLayout(513, 33, 1, 8, 33, COMPRESSION_LZW, 1, PHOTOMETRIC_PALETTE),
     Content::palette},
    {"bilevel text", stripLayout(1237, 90, 1, 1, 30, COMPRESSION_LZW), Content::text},
    {"RGB noise", stripLayout(640, 48, 3, 8, 48, COMPRESSION_LZW, 1, PHOTOMETRIC_RGB),
     Content::noise},
};

// Predictor 2 stores each sample as the difference from the same sample of the pixel to its left,
// so one to four samples per pixel give four distances to add over.
const DiffCase predictorCases[] = {
    {"RGB photo", stripLayout(999, 50, 3, 8, 8, COMPRESSION_LZW, 2, PHOTOMETRIC_RGB),
     Content::photo},
    {"grey photo, long rows", stripLayout(2701, 20, 1, 8, 5, COMPRESSION_LZW, 2), Content::photo},
    {"RGBA photo", stripLayout(333, 30, 4, 8, 16, COMPRESSION_LZW, 2, PHOTOMETRIC_RGB),
     Content::photo},
    {"grey and alpha", stripLayout(211, 19, 2, 8, 4, COMPRESSION_LZW, 2), Content::photo},
};

// The noise case has 9 rows at 4 per strip, which leaves a last strip of a single row.
const DiffCase packBitsCases[] = {
    {"palette", stripLayout(1000, 64, 1, 8, 10, COMPRESSION_PACKBITS, 1, PHOTOMETRIC_PALETTE),
     Content::palette},
    {"bilevel text, odd width", stripLayout(1237, 200, 1, 1, 20, COMPRESSION_PACKBITS),
     Content::text},
    {"RGB photo", stripLayout(300, 20, 3, 8, 6, COMPRESSION_PACKBITS, 1, PHOTOMETRIC_RGB),
     Content::photo},
    {"noise", stripLayout(517, 9, 1, 8, 4, COMPRESSION_PACKBITS), Content::noise},
};

constexpr int rle = COMPRESSION_CCITTRLE;
constexpr int white0 = PHOTOMETRIC_MINISWHITE;
// Widths 1, 7 and 13 end rows inside a byte. A black row of 6001 exceeds 2560, the longest run one
// make-up code holds, so it is coded as 2560 + 2560 + 832 + 49, after a white run of length 0
// because rows start with white.
const DiffCase huffmanCases[] = {
    {"width 1", stripLayout(1, 40, 1, 1, 16, rle, 1, white0), Content::noise},
    {"width 7", stripLayout(7, 40, 1, 1, 16, rle, 1, white0), Content::noise},
    {"width 13 noise", stripLayout(13, 64, 1, 1, 64, rle, 1, white0), Content::noise},
    {"width 100 text", stripLayout(100, 60, 1, 1, 9, rle, 1, white0), Content::text},
    {"width 1237 text", stripLayout(1237, 300, 1, 1, 64, rle, 1, white0), Content::text},
    {"width 2561 noise", stripLayout(2561, 30, 1, 1, 10, rle, 1, white0), Content::noise},
    {"width 4960 text page", stripLayout(4960, 900, 1, 1, 128, rle, 1, white0), Content::text},
    {"width 6001 black rows", stripLayout(6001, 40, 1, 1, 40, rle, 1, white0), Content::solidBlack},
};

// A fatal assertion returns from expectSameAsLibtiff only, so the remaining cases of the table
// still run.
TEST(LibtiffDifferential, LzwStrips) {
    for (const auto& c : lzwCases)
        expectSameAsLibtiff(c);
}
TEST(LibtiffDifferential, LzwStripsWithPrediction) {
    for (const auto& c : predictorCases)
        expectSameAsLibtiff(c);
}
TEST(LibtiffDifferential, PackBitsStrips) {
    for (const auto& c : packBitsCases)
        expectSameAsLibtiff(c);
}
TEST(LibtiffDifferential, ModifiedHuffmanStrips) {
    for (const auto& c : huffmanCases)
        expectSameAsLibtiff(c);
}

// encodeLzw output, stored as it is, reads back in libtiff and in decodeLzw; the inputs are
// long enough for many table resets.
TEST(LibtiffDifferential, LibtiffReadsEncodedLzw) {
    struct Case {
        const char* name;
        StripLayout layout;
        Content content;
    };
    const Case cases[] = {
        {"RGB photo, three strips",
         stripLayout(2000, 120, 3, 8, 40, COMPRESSION_LZW, 1, PHOTOMETRIC_RGB), Content::photo},
        {"grey noise", stripLayout(1500, 300, 1, 8, 300, COMPRESSION_LZW), Content::noise},
        {"bilevel text", stripLayout(4960, 700, 1, 1, 350, COMPRESSION_LZW), Content::text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = makeContent(c.layout, c.content, 77);
        std::vector<Bytes> encoded;
        const int64_t rowBytes = c.layout.rowBytes();
        for (int s = 0; s < c.layout.stripCount(); ++s) {
            // Strip 2 of the RGB photo starts at row 80, byte 80 * 6000 = 480000.
            const ExactInput in(image.data() + s * c.layout.rowsPerStrip * rowBytes,
                                static_cast<size_t>(c.layout.rowsInStrip(s) * rowBytes));
            // Room for exactly the promised bound, so the canaries also test that lzwEncodeBound
            // is large enough for these inputs.
            GuardedOutput out(static_cast<size_t>(lzwEncodeBound(in.size())));
            int32_t length = 0;
            encodeLzw(in.data(), in.size(), out.data(), &length);
            ASSERT_TRUE(out.canariesIntact());
            ASSERT_LE(length, out.size());
            // Integer division, so a strip needs at least 11 * 3836 = 42196 bytes; the smallest
            // here, of bilevel text, has 620 * 350 = 217000.
            ASSERT_GT(in.size() / 3836, 10) << "too short for several resets";
            Bytes strip = out.bytes();
            // Drops the unused rest of the bound, which would otherwise be stored in the file and
            // fed to the decoder as part of the strip.
            strip.resize(static_cast<size_t>(length));
            // Our decoder as well, with exactly the strip's room.
            GuardedOutput back(static_cast<size_t>(in.size()));
            ExactInput stored(strip);
            EXPECT_TRUE(decodeLzw(stored.data(), stored.size(), back.data(), back.size()));
            EXPECT_EQ(back.bytes(), Bytes(in.data(), in.data() + in.size()));
            encoded.push_back(std::move(strip));
        }
        codectest::MemoryFile file = codectest::writeRawTiff(c.layout, encoded);
        const codectest::StripSet strips = codectest::readStrips(file);
        Bytes whole;
        for (const auto& d : strips.decoded)
            whole.insert(whole.end(), d.begin(), d.end());
        // Comparing the joined strips also catches a missing or short one, since whole would then
        // be shorter than the image.
        EXPECT_EQ(whole, image);
    }
}

// Cut and damaged libtiff strips: bounds hold, and what a cut leaves is consistent with the
// full decoding (a prefix for the byte codecs, a subset of the black pixels for runs).
TEST(LibtiffDifferential, DamagedStripsStayInBounds) {
    // Rows per strip equal the height in each case, so strip 0 holds the whole image.
    const DiffCase cases[] = {
        {"LZW", stripLayout(700, 30, 3, 8, 30, COMPRESSION_LZW, 1, PHOTOMETRIC_RGB),
         Content::photo},
        {"PackBits", stripLayout(900, 40, 1, 8, 40, COMPRESSION_PACKBITS), Content::palette},
        {"modified Huffman", stripLayout(1237, 120, 1, 1, 120, rle, 1, white0), Content::text},
    };
    std::mt19937 rng(4242);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = makeContent(c.layout, c.content, 5);
        codectest::MemoryFile file = codectest::writeTiff(c.layout, image);
        const codectest::StripSet strips = codectest::readStrips(file);
        const Bytes& raw = strips.raw[0];
        const Bytes& good = strips.decoded[0];
        const int rows = c.layout.rowsInStrip(0);
        // Starts with an empty input and moves on by 1 to 97 bytes; the uncut strip is never
        // reached.
        for (size_t cut = 0; cut < raw.size(); cut += 1 + rng() % 97) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            // Whatever the buffer held, bytes the decoder does not reach come out zero.
            const uint8_t fill = 0x00;
            // The fill differs from the expected 0, so a byte that was merely left alone is told
            // apart from one that was cleared.
            GuardedOutput out(good.size(), 0x5A);
            const bool ok = decodeStrip(c.layout, Bytes(raw.begin(), raw.begin() + cut), rows, out);
            ASSERT_TRUE(out.canariesIntact());
            const Bytes got = out.bytes();
            // Success on a cut strip is accepted if the output is complete, as the lost bytes may
            // hold nothing the pixels need.
            if (ok && c.layout.compression != COMPRESSION_PACKBITS) { // PackBits reports nothing
                ASSERT_EQ(got, good) << "a cut strip reported as complete";
            }
            // A cut can end a row inside a byte, leaving a value that is neither the good one nor
            // 0, so the prefix test does not fit. Black pixels may be missing but not added: with
            // good 0x3C, 0x30 passes, while 0x40 leaves 0x40 after the mask and fails.
            if (c.layout.compression == rle) {
                for (size_t i = 0; i < got.size(); ++i)
                    ASSERT_EQ(got[i] & ~good[i], 0) << "byte " << i;
            } else {
                ASSERT_TRUE(codectest::isPrefixThenFill(got, good, fill));
            }
        }
        for (int i = 0; i < 300; ++i) {
            Bytes damaged = raw;
            // One to eight hits per round. The XOR value is 1 to 255, so each hit changes its
            // byte, though a later hit on the same byte can undo it.
            for (int f = 0; f < 1 + i % 8; ++f)
                damaged[rng() % damaged.size()] ^= uint8_t(1 + rng() % 255);
            GuardedOutput out(good.size());
            (void)decodeStrip(c.layout, damaged, rows, out);
            // Damaged data may still decode, to other pixels, so neither the result nor the
            // contents are checked, only that nothing outside the output was written.
            ASSERT_TRUE(out.canariesIntact());
        }
    }
}

} // namespace
