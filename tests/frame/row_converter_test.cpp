// convertRows: fixed cases with exact output bytes, and every layout against a plain bit-level
// model of the conversion rules, with canaries around every destination row.
#include "frame/row_converter.h"
#include "tests/helpers/image_info_block.h"
#include "tiff/tiff_image_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

namespace T = TiffImageInfo;

// A stray write that happens to store this same value goes unseen. The level of a 4-bit gray
// sample 12 is 12 × 17 = 0xCC too, but the 0xFF alpha byte beside it would still show.
constexpr uint8_t canary = 0xCC;

// Fields narrow to 16 bits, so widths must fit int16_t; the largest used here is 4960. The block
// must reach colorMapOffset + 768, since the colour map is written into it after the fields.
std::vector<uint8_t> makeInfo(int spp, int bps, int photometric, int width) {
    qvtest::ImageInfoBlock block;
    block.width = int16_t(width);
    block.samplesPerPixel = int16_t(spp);
    block.bitsPerSample = int16_t(bps);
    block.photometric = int16_t(photometric);
    std::vector<uint8_t> info = block.bytes();
    // A colour map whose three channels differ everywhere.
    for (int v = 0; v < 256; ++v) {
        // Red takes the first 256 entries, green the next and blue the last. For one index the
        // three values are never equal modulo 256, so swapping two channels always changes the
        // pixel. Index 5 gives red 36, green 67 and blue 250.
        info[T::colorMapOffset + v] = uint8_t(v * 7 + 1);
        info[T::colorMapOffset + 256 + v] = uint8_t(v * 13 + 2);
        info[T::colorMapOffset + 512 + v] = uint8_t(255 - v);
    }
    return info;
}

// Both buffers are kept because a conversion may change its source as well as write the
// destination.
struct Converted {
    std::vector<uint8_t> dst; // count × stride + a trailing canary row
    std::vector<uint8_t> src; // the source after the call
};

// Converts src (exactly count × rowBytes bytes, so ASan sees any over-read) into a destination
// pre-filled with canaries.
Converted convert(const std::vector<uint8_t>& info, std::vector<uint8_t> src, int32_t stride,
                  int32_t count, ConverterPath path = ConverterPath::fastest) {
    Converted out;
    // A negative count is taken as 0 here; cast to size_t as it stands it would ask for a huge
    // buffer. The extra 64 bytes catch writes past the last row.
    out.dst.assign(std::size_t(stride) * std::size_t(count > 0 ? count : 0) + 64, canary);
    // The source came in by value, so an in-place change touches this copy alone and the caller
    // can still compare with its own bytes.
    out.src = std::move(src);
    convertRowsWith(path, info.data(), out.src.data(), out.dst.data() + 0, stride, count);
    return out;
}

// The pixel written for source row `row` (image order), pixel j.
std::vector<uint8_t> pixelAt(const Converted& c, int32_t stride, int32_t count, int row, int j) {
    // Rows land bottom up, so image row 0 is the last one in the destination. With stride 20 and
    // count 2, pixel 1 of row 0 starts at (2 - 1 - 0) × 20 + 4 = 24.
    const std::size_t at = std::size_t(count - 1 - row) * std::size_t(stride) + std::size_t(4 * j);
    return {c.dst.begin() + long(at), c.dst.begin() + long(at) + 4};
}

// Every byte outside the first 4 × width bytes of each of the count rows is still a canary.
void expectCanaries(const Converted& c, int32_t stride, int32_t count, int width) {
    for (std::size_t i = 0; i < c.dst.size(); ++i) {
        // Two conditions, because the tail after the last row must stay untouched as well as the
        // gap in each stride. With width 1 and stride 16, bytes 0 to 3 of a row may change and 4
        // to 15 may not.
        const bool inRow = i < std::size_t(stride) * std::size_t(count) &&
                           i % std::size_t(stride) < std::size_t(4 * width);
        if (!inRow) {
            ASSERT_EQ(c.dst[i], canary) << "byte " << i << " outside the rows changed";
        }
    }
}

using Px = std::vector<uint8_t>;

// The source must be exactly one row long and pixels must hold width entries; the test asserts
// both before it converts.
struct FixedCase {
    const char* name;
    int spp, bps, photometric, width;
    std::vector<uint8_t> src; // one row
    std::vector<Px> pixels;   // expected B, G, R, A per pixel
};

const Px white{0xFF, 0xFF, 0xFF, 0xFF};
const Px black{0x00, 0x00, 0x00, 0xFF};

// Takes the list by value and returns it, so calls nest to spell out a row. Two whites, then 7
// blacks, then 1 white make the 10 pixels of 0xC0 0x40, whose last 6 bits are padding.
std::vector<Px> repeat(std::vector<Px> a, const Px& p, int n) {
    for (int i = 0; i < n; ++i)
        a.push_back(p);
    return a;
}

// Expected bytes are worked out by hand from the rules. Gray 0xC8 under photometric 0 is 255 - 200
// = 0x37; the 4-bit sample 8 is 8 × 17 = 0x88, or (15 - 8) × 17 = 0x77 when inverted; 4-bit
// palette byte 0x3A gives index 3, then index 10.
const std::vector<FixedCase>& fixedCases() {
    static const std::vector<FixedCase> cases = {
        {"3x8 samples to B G R", 3, 8, 2, 1, {0x10, 0x20, 0x30}, {{0x30, 0x20, 0x10, 0xFF}}},
        {"3x8 ignores photometric 0", 3, 8, 0, 1, {0x10, 0x20, 0x30}, {{0x30, 0x20, 0x10, 0xFF}}},
        {"4x8 fourth sample is alpha",
         4,
         8,
         2,
         1,
         {0x10, 0x20, 0x30, 0x40},
         {{0x30, 0x20, 0x10, 0x40}}},
        {"4x8 photometric 0", 4, 8, 0, 1, {0x10, 0x20, 0x30, 0x40}, {{0x30, 0x20, 0x10, 0x40}}},
        {"4x8 photometric 3", 4, 8, 3, 1, {0x10, 0x20, 0x30, 0x40}, {{0x30, 0x20, 0x10, 0x40}}},
        {"1x8 gray photometric 1",
         1,
         8,
         1,
         2,
         {0x00, 0xC8},
         {{0, 0, 0, 0xFF}, {0xC8, 0xC8, 0xC8, 0xFF}}},
        {"1x8 gray photometric 0",
         1,
         8,
         0,
         2,
         {0x00, 0xC8},
         {{0xFF, 0xFF, 0xFF, 0xFF}, {0x37, 0x37, 0x37, 0xFF}}},
        {"1x8 gray photometric 2",
         1,
         8,
         2,
         2,
         {0x00, 0xC8},
         {{0, 0, 0, 0xFF}, {0xC8, 0xC8, 0xC8, 0xFF}}},
        // colorMap[517], [261], [5] of the test map.
        {"1x8 palette index 5", 1, 8, 3, 1, {5}, {{250, 67, 36, 0xFF}}},
        {"1x4 palette high nibble first",
         1,
         4,
         3,
         2,
         {0x3A},
         {{252, 41, 22, 0xFF}, {245, 132, 71, 0xFF}}},
        {"1x4 gray scales by 17",
         1,
         4,
         1,
         3,
         {0x0F, 0x80},
         {{0, 0, 0, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, {0x88, 0x88, 0x88, 0xFF}}},
        {"1x4 gray photometric 0 inverts the level",
         1,
         4,
         0,
         3,
         {0x0F, 0x80},
         {{0xFF, 0xFF, 0xFF, 0xFF}, {0, 0, 0, 0xFF}, {0x77, 0x77, 0x77, 0xFF}}},
        {"1x4 gray photometric 2 as 1",
         1,
         4,
         2,
         2,
         {0x5A},
         {{0x55, 0x55, 0x55, 0xFF}, {0xAA, 0xAA, 0xAA, 0xFF}}},
        {"1x1 photometric 1 stops at the width",
         1,
         1,
         1,
         10,
         {0xC0, 0x40},
         repeat(repeat({white, white}, black, 7), white, 1)},
        {"1x1 photometric 0 inverts", 1, 1, 0, 8, {0x0F}, repeat(repeat({}, white, 4), black, 4)},
        {"1x1 photometric 3 takes colours 1 and 0 of the map",
         1,
         1,
         3,
         2,
         {0x80},
         {{0xFE, 0x0F, 0x08, 0xFF}, {0xFF, 0x02, 0x01, 0xFF}}},
        {"1x1 photometric 2 as 1", 1, 1, 2, 2, {0x40}, {black, white}},
        // 3x1: bits R G B | R G B | R G ... ; 0b101'011'10 then 0b0...
        {"3x1 samples to R G B",
         3,
         1,
         2,
         3,
         {0xAE, 0x00},
         {{0xFF, 0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0x00, 0xFF}, {0x00, 0x00, 0xFF, 0xFF}}},
        {"3x1 photometric 0 inverts",
         3,
         1,
         0,
         3,
         {0xAE, 0x00},
         {{0x00, 0xFF, 0x00, 0xFF}, {0x00, 0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0x00, 0xFF}}},
        // 4x1: file information answers no alpha for it, so every pixel is opaque whatever
        // the fourth bit holds.
        {"4x1 samples to R G B, opaque",
         4,
         1,
         2,
         3,
         {0x81, 0x70},
         {{0x00, 0x00, 0xFF, 0xFF}, {0x00, 0x00, 0x00, 0xFF}, {0xFF, 0xFF, 0x00, 0xFF}}},
        {"4x1 photometric 0 inverts, opaque",
         4,
         1,
         0,
         2,
         {0x81},
         {{0xFF, 0xFF, 0x00, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}}},
    };
    return cases;
}

TEST(ConvertRows, FixedCasesWriteExactBytes) {
    for (const auto& c : fixedCases()) {
        SCOPED_TRACE(c.name);
        const auto info = makeInfo(c.spp, c.bps, c.photometric, c.width);
        // Ties the hand-written source to the row length the block reports. A shorter vector would
        // make the converter read past its end.
        ASSERT_EQ(std::size_t(T::RowBytes::get(info.data())), c.src.size());
        ASSERT_EQ(c.pixels.size(), std::size_t(c.width));
        // Leaves 12 canary bytes after the pixels, so a vector store wider than the row is
        // noticed.
        const int32_t stride = 4 * c.width + 12;
        const auto out = convert(info, c.src, stride, 1);
        for (int j = 0; j < c.width; ++j)
            EXPECT_EQ(pixelAt(out, stride, 1, 0, j), c.pixels[std::size_t(j)]) << "pixel " << j;
        expectCanaries(out, stride, 1, c.width);
    }
}

// The conversion uses up its source in this layout: the bits are flipped in place, so converting
// the same buffer a second time would give the opposite colours.
TEST(ConvertRows, OneBitWhiteIsZeroLeavesTheSourceInverted) {
    struct Case {
        const char* name;
        int spp, photometric;
        // True where the source bytes must come back complemented, which at one bit per sample
        // goes with photometric 0 alone.
        bool inverted;
    } cases[] = {
        {"1x1 photometric 0", 1, 0, true},  {"3x1 photometric 0", 3, 0, true},
        {"4x1 photometric 0", 4, 0, true},  {"1x1 photometric 1", 1, 1, false},
        {"3x1 photometric 2", 3, 2, false}, {"4x1 photometric 3", 4, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int width = 5; // leaves padding bits in the last byte of every row
        const auto info = makeInfo(c.spp, 1, c.photometric, width);
        const int rowBytes = T::RowBytes::get(info.data());
        std::vector<uint8_t> src;
        // Neighbouring bytes differ (0x3C, 0x4D, 0x5E and so on), so a byte inverted from the
        // wrong place shows. Two rows are used because the inversion has to reach past the first.
        for (int i = 0; i < 2 * rowBytes; ++i)
            src.push_back(uint8_t(0x3C + 17 * i));
        const auto out = convert(info, src, 4 * width, 2);
        for (std::size_t i = 0; i < src.size(); ++i)
            EXPECT_EQ(out.src[i], c.inverted ? uint8_t(~src[i]) : src[i]) << "byte " << i;
    }
}

TEST(ConvertRows, RowsAreReversed) {
    // Palette width 3 from a b c d e f, and 4-bit palette width 3 from 0x12 0x30 0x45 0x60.
    struct Case {
        const char* name;
        int bps;
        std::vector<uint8_t> src;
        std::vector<std::vector<int>> indices; // per image row
    } cases[] = {
        {"1x8 palette rows", 8, {10, 11, 12, 13, 14, 15}, {{10, 11, 12}, {13, 14, 15}}},
        {"1x4 palette odd width", 4, {0x12, 0x30, 0x45, 0x60}, {{1, 2, 3}, {4, 5, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Palette images are used because each index has its own colour, so a pixel tells which
        // sample it came from. At 4 bits, width 3 leaves the low nibble of the second byte unused
        // and the next row starts on a new byte: 0x12 0x30 is 1, 2, 3.
        const auto info = makeInfo(1, c.bps, 3, 3);
        const int32_t stride = 20;
        const auto out = convert(info, c.src, stride, 2);
        for (int row = 0; row < 2; ++row)
            for (int j = 0; j < 3; ++j) {
                const int v = c.indices[std::size_t(row)][std::size_t(j)];
                // The map is stored red, green, blue while the pixel is written blue first, hence
                // the offsets in falling order.
                const Px want{info[T::colorMapOffset + 512 + v], info[T::colorMapOffset + 256 + v],
                              info[T::colorMapOffset + v], 0xFF};
                EXPECT_EQ(pixelAt(out, stride, 2, row, j), want) << row << "," << j;
            }
        expectCanaries(out, stride, 2, 3);
    }

    // Count 3 with stride S: row 0 lands at 2S, row 1 at S, row 2 at the destination.
    const auto info = makeInfo(1, 8, 1, 1);
    // Photometric 1 passes 8-bit gray through unchanged, so the first byte of each destination row
    // is enough to name its source row.
    const auto out = convert(info, {0x01, 0x02, 0x03}, 8, 3);
    EXPECT_EQ(out.dst[16], 0x01);
    EXPECT_EQ(out.dst[8], 0x02);
    EXPECT_EQ(out.dst[0], 0x03);
}

TEST(ConvertRows, CountZeroOrLessTouchesNothing) {
    for (int count : {0, -1}) {
        SCOPED_TRACE(count);
        // This layout inverts its source, so a converter that did any work before checking the
        // count would be caught by the source byte as well as by the destination.
        const auto info = makeInfo(1, 1, 0, 8);
        std::vector<uint8_t> src{0x0F};
        std::vector<uint8_t> dst(64, canary);
        convertRows(info.data(), src.data(), dst.data(), 32, count);
        EXPECT_EQ(src[0], 0x0F);
        EXPECT_EQ(dst, std::vector<uint8_t>(64, canary));
    }
}

// The rules, one pixel at a time, from the sample bits: an independent model of the converter.
Px modelPixel(const std::vector<uint8_t>& info, const uint8_t* row, int j) {
    // The model reads its fields from the same block as the converter. Its row pointer must be the
    // start of row j's own source row, with bits not yet inverted.
    const int spp = T::SamplesPerPixel::get(info.data());
    const int bps = T::BitsPerSample::get(info.data());
    const int photometric = T::Photometric::get(info.data());
    // Gathers sample k of pixel j bit by bit, highest bit first, with samples packed across byte
    // borders. For 4-bit gray 0x3A, pixel 1 starts at bit 4 and collects 1010, which is 10. It is
    // slow on purpose-free arithmetic alone, sharing no tables with the converter.
    auto sample = [&](int k) {
        int v = 0;
        for (int b = 0; b < bps; ++b) {
            const long bit = long(j * spp + k) * bps + b;
            v = v << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
        }
        return v;
    };
    // The index goes in unscaled and is never inverted: a 1-bit image uses entries 0 and 1, a
    // 4-bit one entries 0 to 15.
    auto mapped = [&](int v) {
        return Px{info[T::colorMapOffset + 512 + v], info[T::colorMapOffset + 256 + v],
                  info[T::colorMapOffset + v], 0xFF};
    };
    // Multiplying by 17 repeats the nibble in both halves of the byte, so 15 becomes 255 and 0
    // stays 0.
    auto level = [&](int v) { return uint8_t(bps == 1 ? v * 255 : bps == 4 ? v * 17 : v); };
    // Only photometric 0 inverts. Values 2 and 3 act like 1 here, and a 1-bit palette image has to
    // be handled before this is used.
    auto bitLevel = [&](int v) { return uint8_t((photometric == 0 ? 1 - v : v) * 255); };
    if (spp == 1 && bps == 1) {
        if (photometric == 3)
            return mapped(sample(0));
        const uint8_t g = bitLevel(sample(0));
        return {g, g, g, 0xFF};
    }
    if (spp == 1) {
        if (photometric == 3)
            return mapped(sample(0));
        // Inversion happens in the sample's own range, before scaling. For 4 bits the maximum is
        // 15, so sample 0 becomes 15 and then level 255.
        const int max = (1 << bps) - 1;
        const uint8_t g = level(photometric == 0 ? max - sample(0) : sample(0));
        return {g, g, g, 0xFF};
    }
    // Three or four samples reach this point. The fourth bit is left out and the pixel is opaque.
    if (bps == 1) {
        return {bitLevel(sample(2)), bitLevel(sample(1)), bitLevel(sample(0)), 0xFF};
    }
    // Eight-bit colour ignores photometric altogether; a fourth sample is copied to alpha as it
    // is.
    return {uint8_t(sample(2)), uint8_t(sample(1)), uint8_t(sample(0)),
            spp == 4 ? uint8_t(sample(3)) : uint8_t(0xFF)};
}

// Each form against the portable loops; where this CPU lacks a form it is skipped, saying so.
struct Form {
    ConverterPath path;
    const char* name;
    // CPU features named in the skip message; empty for the forms that run everywhere.
    const char* needs;
};
const Form forms[] = {
    {ConverterPath::portable, "portable", ""},
    {ConverterPath::ssse3, "ssse3", "SSSE3"},
    {ConverterPath::avx2, "avx2", "SSSE3 and AVX2"},
    {ConverterPath::avx512, "avx512", "AVX2, AVX-512 F, BW, VBMI and GFNI"},
    {ConverterPath::fastest, "fastest", ""},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Form.
// Without it a parameter would be printed as raw bytes.
void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

class ConverterForms : public ::testing::TestWithParam<Form> {
  protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running. An unsupported form would otherwise
        // fall back to a lower one, and the test would pass under the wrong name.
        if (!converterRuns(GetParam().path))
            GTEST_SKIP() << "this CPU lacks " << GetParam().needs << ": form " << GetParam().name
                         << " not run";
    }
};

// Source bytes in runs of 0x00, 0xFF and random bytes: paper, ink and noise for the 1-bit
// layouts' fills, and every value for the others.
std::vector<uint8_t> runsOfBytes(std::size_t n, std::mt19937& rng) {
    std::vector<uint8_t> out;
    while (out.size() < n) {
        // Runs of 1 to 40 bytes cover up to 320 one-bit pixels, long enough to fill whole 64-pixel
        // steps with one colour and short enough to change colour within a row.
        const std::size_t run = 1 + rng() % 40;
        const uint32_t kind = rng() % 3;
        const uint8_t fill = kind == 0 ? 0x00 : 0xFF;
        for (std::size_t i = 0; i < run && out.size() < n; ++i)
            out.push_back(kind == 2 ? uint8_t(rng()) : fill);
    }
    return out;
}

// Widths around the 16-, 32- and 64-pixel steps of the vector forms.
TEST_P(ConverterForms, EveryLayoutMatchesTheModel) {
    const int layouts[][2] = {{1, 1}, {1, 4}, {1, 8}, {3, 1}, {3, 8}, {4, 1}, {4, 8}};
    // A fixed seed, set anew for each form, gives every form the same sources and strides and
    // makes a failure repeatable.
    std::mt19937 rng(4242);
    for (const auto& layout : layouts) {
        for (int photometric = 0; photometric <= 3; ++photometric) {
            for (int width : {1,  2,  3,  5,  7,  8,  9,  15, 16,  17,  23,  31,
                              32, 33, 47, 48, 49, 63, 64, 65, 127, 128, 129, 200}) {
                for (int count : {1, 2, 7, 16}) {
                    const std::string name = std::to_string(layout[0]) + "x" +
                                             std::to_string(layout[1]) + " ph" +
                                             std::to_string(photometric) + " w" +
                                             std::to_string(width) + " n" + std::to_string(count);
                    SCOPED_TRACE(name);
                    const auto info = makeInfo(layout[0], layout[1], photometric, width);
                    const int rowBytes = T::RowBytes::get(info.data());
                    const std::vector<uint8_t> src =
                        runsOfBytes(std::size_t(rowBytes * count), rng);
                    // The gap is 0, 4 or 8 bytes. With no gap the rows touch and only the tail
                    // after the last row holds canaries; with one, an overrun between rows shows
                    // too.
                    const int32_t stride = 4 * width + 4 * int32_t(rng() % 3);
                    // The model below reads src, which stays as generated because convert works on
                    // its own copy. Reading out.src instead would see inverted bits in the
                    // photometric 0 layouts.
                    const auto out = convert(info, src, stride, count, GetParam().path);
                    for (int row = 0; row < count; ++row)
                        for (int j = 0; j < width; ++j)
                            ASSERT_EQ(pixelAt(out, stride, count, row, j),
                                      modelPixel(info, src.data() + row * rowBytes, j))
                                << "row " << row << " pixel " << j;
                    expectCanaries(out, stride, count, width);
                    // The whole buffer is compared, so padding bits at the row ends must be
                    // inverted too, and the other layouts must leave every source byte alone.
                    const bool inverts = layout[1] == 1 && photometric == 0;
                    for (std::size_t i = 0; i < src.size(); ++i)
                        ASSERT_EQ(out.src[i], inverts ? uint8_t(~src[i]) : src[i]);
                }
            }
        }
    }
}

// Long rows give the portable loops' bytes: every layout, every photometric value, widths with
// and without a partial last step, random bytes and runs of one value.
TEST_P(ConverterForms, LongRowsGiveThePortableBytes) {
    std::mt19937 rng(77);
    const int layouts[][2] = {{1, 1}, {1, 4}, {1, 8}, {3, 1}, {3, 8}, {4, 1}, {4, 8}};
    for (const auto& layout : layouts)
        for (int photometric = 0; photometric <= 3; ++photometric)
            for (int width : {3839, 3840, 4957, 4960})
                for (bool runs : {false, true}) {
                    SCOPED_TRACE(std::to_string(layout[0]) + " x " + std::to_string(layout[1]) +
                                 " ph" + std::to_string(photometric) + " w" +
                                 std::to_string(width) + (runs ? " runs" : " random"));
                    const auto info = makeInfo(layout[0], layout[1], photometric, width);
                    const std::size_t n = std::size_t(T::RowBytes::get(info.data())) * 3;
                    // This also sets the length; the random case then overwrites the bytes in
                    // place.
                    std::vector<uint8_t> src = runsOfBytes(n, rng);
                    if (!runs)
                        for (auto& b : src)
                            b = uint8_t(rng());
                    const int32_t stride = 4 * width + 16;
                    // Each call gets its own copy of src, so the inversion done by the first
                    // cannot reach the second.
                    const auto portable = convert(info, src, stride, 3, ConverterPath::portable);
                    const auto form = convert(info, src, stride, 3, GetParam().path);
                    // Whole buffers are compared, gaps and tail included, so a form that writes
                    // outside its pixels differs here without a separate canary check.
                    ASSERT_EQ(portable.dst, form.dst);
                    ASSERT_EQ(portable.src, form.src);
                }
}

INSTANTIATE_TEST_SUITE_P(Forms, ConverterForms, ::testing::ValuesIn(forms),
                         [](const ::testing::TestParamInfo<Form>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// A form the CPU does not run falls to the highest below it: the answer is still the same.
TEST(ConvertRows, FormsAreOrderedAndFastestAlwaysRuns) {
    EXPECT_TRUE(converterRuns(ConverterPath::portable));
    EXPECT_TRUE(converterRuns(ConverterPath::fastest));
    // Falling back to the next lower form relies on this chain: a CPU that runs one vector form
    // must run those below it.
    if (converterRuns(ConverterPath::avx512)) {
        EXPECT_TRUE(converterRuns(ConverterPath::avx2));
    }
    if (converterRuns(ConverterPath::avx2)) {
        EXPECT_TRUE(converterRuns(ConverterPath::ssse3));
    }
}

} // namespace
