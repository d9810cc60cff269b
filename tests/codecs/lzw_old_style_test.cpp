// Old-style LZW strips (codes LSB first, each width one code longer): the plug-in's strip decode
// gives exactly what libtiff gives for them, and its new-style decoding is left alone. libtiff
// writes only the current form, so the old streams come from the encoder below.
#include "codecs/lzw.h"
#include "codecs/lzw_old_style.h"

#include "tests/codecs/codec_test_util.h"
#include "tests/codecs/content.h"
#include "tests/codecs/mem_tiff.h"
#include "tests/codecs/old_style_encoder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace {

using codectest::Bytes;
using codectest::ExactInput;
using codectest::GuardedOutput;
using codectest::oldStyle;
using codectest::StripLayout;

Bytes decodeThroughStrip(const StripLayout& l, const Bytes& raw, int rows, bool* ok) {
    ExactInput in(raw);
    GuardedOutput out(static_cast<size_t>(rows * l.rowBytes()), 0xA5);
    const StripDecodeResult r =
        decodeStrip(codectest::stripCoding(l), in.data(), in.size(), out.data(), out.size(), rows);
    EXPECT_TRUE(out.canariesIntact());
    *ok = r.decoded && r.predicted;
    return out.bytes();
}

struct Content {
    const char* name;
    int width, height, samples;
    Bytes rows;
};

std::vector<Content> contents() {
    std::mt19937 rng(11);
    Bytes noise(64 * 96);
    for (auto& b : noise)
        b = uint8_t(rng());
    Bytes runs;
    for (int i = 0; runs.size() < 200 * 60; ++i)
        runs.insert(runs.end(), 1 + (i * 11) % 97, uint8_t(i % 5));
    runs.resize(200 * 60);
    return {{"photo, RGB", 300, 40, 3, codectest::photoLike(300, 40, 3, 7)},
            {"palette-like", 257, 50, 1, codectest::paletteLike(257, 50, 3)},
            {"noise: the table fills", 64, 96, 1, noise},
            {"runs: codes that name the entry being added", 200, 60, 1, runs}};
}

// Strips of every content, table resets at each width and after a full table, through libtiff
// (TIFFReadEncodedStrip) and through the plug-in: the same bytes, which are the image's.
TEST(OldStyleLzw, StripsDecodeAsLibtiffDecodesThem) {
    codectest::QuietLibtiff quiet;
    struct Coding {
        const char* name;
        int clearEvery, fullCodes;
    } codings[] = {{"reset when full", 0, 0},
                   {"300 codes with a full table", 0, 300},
                   {"reset every 700 codes", 700, 0},
                   {"reset every 1500 codes", 1500, 0}};
    for (const Content& c : contents()) {
        for (const Coding& k : codings) {
            SCOPED_TRACE(std::string(c.name) + ", " + k.name);
            const int rowsPerStrip = c.height / 2;
            const StripLayout l = codectest::stripLayout(
                c.width, c.height, c.samples, 8, rowsPerStrip, COMPRESSION_LZW, PREDICTOR_NONE,
                c.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            std::vector<Bytes> strips;
            for (int s = 0; s < l.stripCount(); ++s) {
                const auto from = c.rows.begin() + s * rowsPerStrip * l.rowBytes();
                const Bytes rows(from, from + l.rowsInStrip(s) * l.rowBytes());
                strips.push_back(oldStyle(rows, k.clearEvery, k.fullCodes));
                ASSERT_TRUE(isOldStyleLzw(strips.back().data(),
                                          static_cast<int32_t>(strips.back().size())));
            }
            codectest::MemoryFile file = codectest::writeRawTiff(l, strips);
            const codectest::StripSet libtiff = codectest::readStrips(file);
            Bytes whole;
            for (int s = 0; s < l.stripCount(); ++s) {
                SCOPED_TRACE("strip " + std::to_string(s));
                bool ok = false;
                const Bytes ours = decodeThroughStrip(l, strips[size_t(s)], l.rowsInStrip(s), &ok);
                EXPECT_TRUE(ok);
                ASSERT_EQ(ours, libtiff.decoded[size_t(s)]);
                whole.insert(whole.end(), ours.begin(), ours.end());
            }
            // Guards the encoder above, not the decoders.
            EXPECT_EQ(whole, c.rows);
        }
    }
}

// Predictor 2 over old-style strips: the same bytes as libtiff's.
TEST(OldStyleLzw, PredictedStripsDecodeAsLibtiffDecodesThem) {
    codectest::QuietLibtiff quiet;
    const StripLayout l = codectest::stripLayout(120, 40, 3, 8, 10, COMPRESSION_LZW,
                                                 PREDICTOR_HORIZONTAL, PHOTOMETRIC_RGB);
    const Bytes image = codectest::photoLike(120, 40, 3, 9);
    std::vector<Bytes> strips;
    for (int s = 0; s < l.stripCount(); ++s) {
        const auto from = image.begin() + s * 10 * l.rowBytes();
        Bytes rows(from, from + 10 * l.rowBytes());
        // Horizontal differences, as a writer with predictor 2 stores them.
        for (int y = 0; y < 10; ++y)
            for (int64_t i = l.rowBytes() - 1; i >= 3; --i)
                rows[size_t(y * l.rowBytes() + i)] = uint8_t(
                    rows[size_t(y * l.rowBytes() + i)] - rows[size_t(y * l.rowBytes() + i - 3)]);
        strips.push_back(oldStyle(rows));
    }
    codectest::MemoryFile file = codectest::writeRawTiff(l, strips);
    const codectest::StripSet libtiff = codectest::readStrips(file);
    Bytes whole;
    for (int s = 0; s < l.stripCount(); ++s) {
        SCOPED_TRACE("strip " + std::to_string(s));
        bool ok = false;
        const Bytes ours = decodeThroughStrip(l, strips[size_t(s)], 10, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(ours, libtiff.decoded[size_t(s)]);
        whole.insert(whole.end(), ours.begin(), ours.end());
    }
    EXPECT_EQ(whole, image);
}

// Each strip is judged by its own first bytes. (libtiff keeps the old form for every strip
// after the first old-style one and fails on new-style strips there; no writer mixes them.)
TEST(OldStyleLzw, EachStripIsJudgedByItsOwnFirstBytes) {
    const StripLayout l =
        codectest::stripLayout(120, 40, 3, 8, 10, COMPRESSION_LZW, PREDICTOR_NONE, PHOTOMETRIC_RGB);
    const Bytes image = codectest::photoLike(120, 40, 3, 9);
    for (int s = 0; s < l.stripCount(); ++s) {
        SCOPED_TRACE("strip " + std::to_string(s));
        const auto from = image.begin() + s * 10 * l.rowBytes();
        const Bytes rows(from, from + 10 * l.rowBytes());
        const Bytes stream = s % 2 == 0 ? oldStyle(rows) : codectest::encodeLzwBytes(rows);
        EXPECT_EQ(isOldStyleLzw(stream.data(), int32_t(stream.size())), s % 2 == 0);
        bool ok = false;
        EXPECT_EQ(decodeThroughStrip(l, stream, 10, &ok), rows);
        EXPECT_TRUE(ok);
    }
}

// Outputs that end inside a string get its first bytes; cut and damaged streams stay inside
// their buffers and keep what was decoded before the fault.
TEST(OldStyleLzw, ShortOutputsCutAndDamagedStreams) {
    const Bytes input = codectest::photoLike(90, 30, 3, 5);
    const Bytes stream = oldStyle(input, 900);
    for (int32_t len = 1; len <= int32_t(input.size()); len += len < 300 ? 1 : 97) {
        GuardedOutput out{static_cast<size_t>(len)};
        const ExactInput in(stream);
        ASSERT_TRUE(decodeOldStyleLzw(in.data(), in.size(), out.data(), len));
        ASSERT_EQ(out.bytes(), Bytes(input.begin(), input.begin() + len)) << len;
        ASSERT_TRUE(out.canariesIntact());
    }
    for (size_t cut = 0; cut < stream.size(); cut += 13) {
        const ExactInput in(stream.data(), cut);
        GuardedOutput out(input.size(), 0x55);
        EXPECT_FALSE(decodeOldStyleLzw(in.data(), in.size(), out.data(), out.size())) << cut;
        ASSERT_TRUE(out.canariesIntact());
        // What came out before the cut is the image's beginning.
        const Bytes got = out.bytes();
        size_t same = 0;
        while (same < got.size() && got[same] == input[same])
            ++same;
        for (size_t i = same; i < got.size(); ++i)
            ASSERT_EQ(got[i], 0x55) << "cut " << cut << " byte " << i;
    }
    std::mt19937 rng(3);
    for (int i = 0; i < 400; ++i) {
        Bytes damaged = stream;
        for (int f = 0; f < 1 + i % 5; ++f)
            damaged[2 + rng() % (damaged.size() - 2)] ^= uint8_t(1u << (rng() % 8));
        const ExactInput in(damaged);
        GuardedOutput out{static_cast<size_t>(1 + rng() % (input.size() + 50))};
        (void)decodeOldStyleLzw(in.data(), in.size(), out.data(), out.size());
        ASSERT_TRUE(out.canariesIntact()) << i;
    }
}

} // namespace
