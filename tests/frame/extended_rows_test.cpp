// The wider layouts' converter: fixed cases with exact output bytes through both entries (one
// buffer, one plane per sample) and both byte orders, the row order and the bytes it may
// write, and the descriptions and sources it refuses. Against libtiff: extended_rows_matrix_test.
#include "frame/extended_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds rows from lists of native sample values, runs them through the converter and compares the
// output bytes. Format is the short form of a layout that rowFormat expands; pack turns samples
// into stored bytes, and convertBoth feeds them to one entry or the other and hands back a
// Converted, which expectRowsAndCanaries checks pixel by pixel. Output buffers there start filled
// with this value, so a byte that no longer holds it outside the pixels shows a stray write. The
// last two tests call convertFormatRows directly to choose its path.
constexpr uint8_t canary = 0xCC;
using Px = std::vector<uint8_t>; // B, G, R, A

// The defaults let a table write {1, 16} for a plain layout. Samples per pixel is left out because
// rowFormat derives it, so a layout cannot contradict itself unless a test changes the RowFormat
// afterwards.
struct Format {
    int photometric, bits;
    AlphaKind alpha = AlphaKind::none;
    int skipped = 0;
};

// Anything but 2 and 5 counts as one sample, including the values 4 and 6 that the refusal test
// passes, so those layouts still get a consistent sample count and are refused for their
// photometric value.
int colourSamples(int photometric) { return photometric == 2 ? 3 : photometric == 5 ? 4 : 1; }

// Four palette entries whose channels differ, then 252 more.
std::vector<uint8_t> testPalette(int entries) {
    // Stored as three runs, all reds, then all greens, then all blues. Entry 3 is red 40, green
    // 80, blue 120, which appears as {120, 80, 40, 255} in the expected pixels. With 256 entries
    // the levels wrap at 8 bits: red of entry 25 is 260, stored as 4.
    std::vector<uint8_t> p(std::size_t(3 * entries));
    for (int v = 0; v < entries; ++v) {
        p[std::size_t(v)] = uint8_t(10 + 10 * v);
        p[std::size_t(entries + v)] = uint8_t(50 + 10 * v);
        p[std::size_t(2 * entries + v)] = uint8_t(90 + 10 * v);
    }
    return p;
}

// The result points into pal without copying it, so the palette vector must outlive the RowFormat
// and must not be resized while it is in use.
RowFormat rowFormat(const Format& f, int width, bool bigEndian, const std::vector<uint8_t>& pal) {
    RowFormat r;
    r.width = width;
    r.bitsPerSample = f.bits;
    r.photometric = int16_t(f.photometric);
    r.alpha = f.alpha;
    r.skippedSamples = f.skipped;
    // Colour, alpha and skipped samples must add up to this count; the refusal test breaks the sum
    // on purpose and expects the layout to be turned down.
    r.samplesPerPixel =
        colourSamples(f.photometric) + (f.alpha != AlphaKind::none ? 1 : 0) + f.skipped;
    r.bigEndian = bigEndian;
    r.palette = pal.data();
    // Entries per channel, not bytes. An empty vector gives 0, which suits the layouts that use no
    // palette.
    r.paletteEntries = int32_t(pal.size() / 3);
    return r;
}

// Samples packed into rows: every sample of a pixel (step 1 from `first`, n per pixel) most
// significant bit first, 16-bit ones in the byte order asked.
std::vector<uint8_t> pack(const std::vector<uint32_t>& samples, int spp, int first, int n, int bits,
                          bool bigEndian, int width, int rows) {
    // Each row is rounded up to whole bytes, so the next one starts on a byte boundary. Five 2-bit
    // samples are 10 bits and take 2 bytes, the last 6 bits staying zero.
    const std::size_t rowBytes = (std::size_t(width) * std::size_t(n * bits) + 7) / 8;
    std::vector<uint8_t> out(rowBytes * std::size_t(rows));
    for (int y = 0; y < rows; ++y)
        for (int j = 0; j < width; ++j)
            for (int k = 0; k < n; ++k) {
                // The input is interleaved by pixel with spp samples each, whatever is being
                // packed. first = 0 with n = spp gives the one-buffer form; first = k with n = 1
                // picks out plane k.
                const uint32_t s = samples[std::size_t((y * width + j) * spp + first + k)];
                uint8_t* row = out.data() + std::size_t(y) * rowBytes;
                const std::size_t index = std::size_t(j * n + k);
                if (bits == 16) {
                    // The conversion to uint8_t keeps the low byte. 0x1234 becomes 12 34 in
                    // big-endian order and 34 12 otherwise, whatever the byte order of the machine
                    // running the test.
                    row[2 * index] = uint8_t(bigEndian ? s >> 8 : s);
                    row[2 * index + 1] = uint8_t(bigEndian ? s : s >> 8);
                    continue;
                }
                // Only set bits are written, which relies on the buffer starting at zero. The
                // 2-bit sample 2 at index 1 sets bit 2 of the row, 0x80 >> 2 = 0x20, and leaves
                // bit 3 clear.
                for (int b = 0; b < bits; ++b)
                    if ((s >> (bits - 1 - b)) & 1) {
                        const std::size_t bit = index * std::size_t(bits) + std::size_t(b);
                        row[bit / 8] = uint8_t(row[bit / 8] | 0x80 >> (bit % 8));
                    }
            }
    return out;
}

// Keeps the entry's return value beside its output, because a refused call is expected to write
// too and both have to be checked.
struct Converted {
    bool ok = false;
    std::vector<uint8_t> dst; // count × stride and a canary tail
};

// Both entries on the same samples: all in one buffer, and one exactly sized buffer per plane.
Converted convertBoth(const RowFormat& f, const std::vector<uint32_t>& samples, bool planes,
                      int32_t stride, int32_t count) {
    Converted out;
    // The 64 extra bytes catch writes past the last row, and with a count of 0 they are the whole
    // buffer.
    out.dst.assign(std::size_t(stride) * std::size_t(count) + 64, canary);
    const int spp = f.samplesPerPixel;
    if (!planes) {
        const auto rows = pack(samples, spp, 0, spp, f.bitsPerSample, f.bigEndian, f.width, count);
        out.ok =
            convertFormatRows(f, rows.data(), int64_t(rows.size()), out.dst.data(), stride, count);
        return out;
    }
    // Owns the bytes that the PlaneRows below point into, so it has to live until convertPlaneRows
    // returns. Exact sizes mean that a read past a plane leaves its allocation, where a memory
    // checker can report it.
    std::vector<std::vector<uint8_t>> parts;
    std::vector<PlaneRows> rows;
    for (int k = 0; k < spp; ++k)
        parts.push_back(pack(samples, spp, k, 1, f.bitsPerSample, f.bigEndian, f.width, count));
    for (const auto& p : parts)
        rows.push_back({p.data(), int64_t(p.size())});
    out.ok = convertPlaneRows(f, rows.data(), int32_t(rows.size()), out.dst.data(), stride, count);
    return out;
}

// The ASSERT macros need a function returning void and leave only this helper when they fail; the
// calling test goes on to its next statement.
void expectRowsAndCanaries(const Converted& c, int32_t stride, int32_t count, int width,
                           const std::vector<Px>& sourceRowsPixels) {
    for (int row = 0; row < count; ++row)
        for (int j = 0; j < width; ++j) {
            // Source row 0 is expected in the last output row. With a count of 3 and a stride of
            // 28, rows 0, 1 and 2 start at bytes 56, 28 and 0.
            const std::size_t at =
                std::size_t(count - 1 - row) * std::size_t(stride) + std::size_t(4 * j);
            ASSERT_EQ(Px(c.dst.begin() + long(at), c.dst.begin() + long(at) + 4),
                      sourceRowsPixels[std::size_t(row * width + j)])
                << "row " << row << " pixel " << j;
        }
    // Covers the tail after the last row and the gap between the pixels and the stride. When the
    // stride is exactly 4 × width there is no gap and only the tail is tested.
    for (std::size_t i = 0; i < c.dst.size(); ++i)
        if (i >= std::size_t(stride) * std::size_t(count) ||
            i % std::size_t(stride) >= std::size_t(4 * width)) {
            ASSERT_EQ(c.dst[i], canary) << "byte " << i << " outside the rows changed";
        }
}

// The number of pixels sets the row width, so samples must hold that many times the samples per
// pixel; pack indexes the list without checking its length.
struct FixedCase {
    const char* name;
    Format format;
    std::vector<uint32_t> samples; // one row, in stored order
    std::vector<Px> pixels;
};

// Pairs on either side of a rounding step: 128 gives 256 / 257 = 0 and 129 gives 257 / 257 = 1;
// 65406 gives 65534 / 257 = 254 and 65407 gives 255. Must stay defined before fixedCases, which
// copies it during initialization in order of definition.
const std::vector<uint32_t> wideEdges = {128, 129, 385, 386, 32767, 32768, 65406, 65407};

// For CMYK, each ink and the black are inverted, multiplied and divided by 255, rounding down.
// Inks 100, 50, 200 with black 30 give red 155 × 225 / 255 = 136, green 205 × 225 / 255 = 180 and
// blue 55 × 225 / 255 = 48. The 16-bit case uses the same inks times 257, so it must end in the
// same pixel.
const FixedCase fixedCases[] = {
    {"16-bit gray narrows as (v + 128) / 257",
     {1, 16},
     wideEdges,
     {{0, 0, 0, 255},
      {1, 1, 1, 255},
      {1, 1, 1, 255},
      {2, 2, 2, 255},
      {127, 127, 127, 255},
      {128, 128, 128, 255},
      {254, 254, 254, 255},
      {255, 255, 255, 255}}},
    {"16-bit min-is-white is 255 minus the narrowed level",
     {0, 16},
     wideEdges,
     {{255, 255, 255, 255},
      {254, 254, 254, 255},
      {254, 254, 254, 255},
      {253, 253, 253, 255},
      {128, 128, 128, 255},
      {127, 127, 127, 255},
      {1, 1, 1, 255},
      {0, 0, 0, 255}}},
    {"8-bit gray + alpha, the sample after the alpha skipped",
     {1, 8, AlphaKind::unassociated, 1},
     {10, 200, 99, 255, 0, 7},
     {{10, 10, 10, 200}, {255, 255, 255, 0}}},
    {"16-bit min-is-white gray + associated alpha: the alpha not inverted",
     {0, 16, AlphaKind::associated},
     {0, 65535, 65535, 32768},
     {{255, 255, 255, 255}, {0, 0, 0, 128}}},
    {"16-bit RGB",
     {2, 16},
     {65535, 32768, 1000, 255, 127, 129},
     {{4, 128, 255, 255}, {1, 0, 1, 255}}},
    {"16-bit RGBA, one more extra sample skipped",
     {2, 16, AlphaKind::unassociated, 1},
     {1000, 2000, 3000, 32768, 9999},
     {{12, 8, 4, 128}}},
    {"8-bit RGB with an extra sample that is not alpha",
     {2, 8, AlphaKind::none, 1},
     {1, 2, 3, 4, 5, 6, 7, 8},
     {{3, 2, 1, 255}, {7, 6, 5, 255}}},
    // Values from libtiff's RGBA reader: products rounded down.
    {"8-bit CMYK",
     {5, 8},
     {100, 50, 200, 30, 1, 2, 3, 128, 0, 0, 0, 0, 0, 0, 0, 255},
     {{48, 180, 136, 255}, {125, 126, 126, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}}},
    {"8-bit CMYK + alpha",
     {5, 8, AlphaKind::unassociated},
     {100, 50, 200, 30, 77},
     {{48, 180, 136, 77}}},
    {"16-bit CMYK narrows each ink first",
     {5, 16},
     {25700, 12850, 51400, 7710},
     {{48, 180, 136, 255}}},
    {"2-bit gray is 85 x v",
     {1, 2},
     {0, 1, 2, 3, 2},
     {{0, 0, 0, 255},
      {85, 85, 85, 255},
      {170, 170, 170, 255},
      {255, 255, 255, 255},
      {170, 170, 170, 255}}},
    {"2-bit min-is-white",
     {0, 2},
     {0, 1, 2, 3, 2},
     {{255, 255, 255, 255},
      {170, 170, 170, 255},
      {85, 85, 85, 255},
      {0, 0, 0, 255},
      {85, 85, 85, 255}}},
    {"2-bit palette",
     {3, 2},
     {3, 0, 1, 2, 3},
     {{120, 80, 40, 255},
      {90, 50, 10, 255},
      {100, 60, 20, 255},
      {110, 70, 30, 255},
      {120, 80, 40, 255}}},
    {"4-bit gray is 17 x v",
     {1, 4},
     {0, 15, 7},
     {{0, 0, 0, 255}, {255, 255, 255, 255}, {119, 119, 119, 255}}},
    {"8-bit palette", {3, 8}, {1, 0}, {{100, 60, 20, 255}, {90, 50, 10, 255}}},
};

TEST(ExtendedRows, FixedCasesThroughBothEntriesAndByteOrders) {
    for (const FixedCase& c : fixedCases) {
        const int width = int(c.pixels.size());
        // A palette needs an entry for each possible index or the layout is refused: 256 for 8-bit
        // samples, 4 for the 2-bit ones. The other layouts here do not look anything up in it.
        const std::vector<uint8_t> palette = testPalette(c.format.bits == 8 ? 256 : 4);
        for (bool big : {false, true})
            for (bool planes : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (big ? " MM" : " II") +
                             (planes ? " planes" : " one buffer"));
                const RowFormat f = rowFormat(c.format, width, big, palette);
                // Stops here if the layout is refused, since comparing the pixels would then only
                // report black.
                ASSERT_TRUE(rowFormatSupported(f));
                const Converted out = convertBoth(f, c.samples, planes, 4 * width, 1);
                EXPECT_TRUE(out.ok);
                expectRowsAndCanaries(out, 4 * width, 1, width, c.pixels);
            }
    }
}

// Three distinct rows: the first lands last, the stride is kept, nothing else is written.
TEST(ExtendedRows, RowsReversedWithinTheStride) {
    const std::vector<uint8_t> palette = testPalette(4);
    // One layout of 16-bit samples with alpha, one whose rows end inside a byte and one with four
    // inks combined into three colours, so row stepping is tried at different source row lengths.
    for (const Format& format : {Format{2, 16, AlphaKind::associated}, Format{1, 2}, Format{5, 8}})
        for (bool planes : {false, true}) {
            SCOPED_TRACE(std::to_string(format.photometric) + " x " + std::to_string(format.bits) +
                         (planes ? " planes" : ""));
            const int width = 5, count = 3;
            const RowFormat f = rowFormat(format, width, true, palette);
            const int spp = f.samplesPerPixel;
            std::vector<uint32_t> samples;
            // 2570 is 10 × 257, so the 16-bit samples narrow to 0, 10, 20 and so on up to 250
            // before the product wraps at 65536.
            for (int i = 0; i < width * spp * count; ++i)
                samples.push_back(format.bits == 16 ? uint32_t(i * 2570) % 65536 : uint32_t(i % 4));
            // The expected rows, each converted alone.
            std::vector<Px> pixels;
            for (int row = 0; row < count; ++row) {
                const std::vector<uint32_t> one(samples.begin() + row * width * spp,
                                                samples.begin() + (row + 1) * width * spp);
                // The expected pixels come from the one-buffer entry on a single row, even when
                // planes are tested. This test therefore checks placement and agreement between
                // the entries; the levels themselves are checked by the fixed cases.
                const Converted alone = convertBoth(f, one, false, 4 * width, 1);
                for (int j = 0; j < width; ++j)
                    pixels.emplace_back(alone.dst.begin() + 4 * j, alone.dst.begin() + 4 * j + 4);
            }
            // Leaves an 8-byte gap after the 20 bytes of pixels in each row, which must keep its
            // canaries.
            const int32_t stride = 4 * width + 8;
            const Converted out = convertBoth(f, samples, planes, stride, count);
            EXPECT_TRUE(out.ok);
            expectRowsAndCanaries(out, stride, count, width, pixels);
            // count 0 writes nothing.
            const Converted none = convertBoth(f, {}, planes, stride, 0);
            // Zero rows count as success although the sources are empty; the output is then just
            // the 64-byte tail.
            EXPECT_TRUE(none.ok);
            for (uint8_t b : none.dst)
                ASSERT_EQ(b, canary);
        }
}

// A description the converter does not handle, or rows shorter than the count, leave opaque
// black in every row and nothing outside them.
TEST(ExtendedRows, RefusalsWriteOpaqueBlack) {
    // Four entries on purpose: enough for 2-bit indices, so that the null pointer alone spoils
    // that case, but too few for the 16 indices of the 4-bit palette case.
    const std::vector<uint8_t> palette = testPalette(4);
    // change edits the finished RowFormat, for faults that Format cannot express or that rowFormat
    // would even out; null leaves the layout as built.
    struct Refused {
        const char* name;
        Format format;
        void (*change)(RowFormat&);
    };
    const Refused refused[] = {
        {"2-bit gray with alpha", {1, 2, AlphaKind::associated}, nullptr},
        {"2-bit RGB", {2, 2}, nullptr},
        {"16-bit palette", {3, 16}, nullptr},
        {"12-bit gray", {1, 12}, nullptr},
        {"photometric 4", {4, 8}, nullptr},
        {"YCbCr", {6, 8}, nullptr},
        {"samples per pixel other than colour + alpha + skipped",
         {2, 8},
         [](RowFormat& f) { f.samplesPerPixel = 4; }},
        {"skipped samples negative", {1, 8}, [](RowFormat& f) { f.skippedSamples = -1; }},
        {"palette of fewer entries than indices", {3, 4}, nullptr},
        {"no palette", {3, 2}, [](RowFormat& f) { f.palette = nullptr; }},
        {"alpha kind out of range", {1, 8}, [](RowFormat& f) { f.alpha = AlphaKind(7); }},
    };
    const int width = 3, count = 2;
    const int32_t stride = 4 * width + 4;
    // In B, G, R, A order, black with alpha 255. The buffer is filled with canaries first, so a
    // refusal that writes nothing fails as well.
    const std::vector<Px> black(std::size_t(width * count), Px{0, 0, 0, 255});
    for (const Refused& r : refused)
        for (bool planes : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (planes ? " planes" : ""));
            RowFormat f = rowFormat(r.format, width, false, palette);
            f.samplesPerPixel = std::max(1, f.samplesPerPixel);
            if (r.change)
                r.change(f);
            EXPECT_FALSE(rowFormatSupported(f));
            const std::vector<uint32_t> samples(std::size_t(width * count * 8), 1);
            Converted out;
            out.dst.assign(std::size_t(stride) * count + 64, canary);
            // Larger than two rows of 3 pixels need in any of these layouts, so the refusal comes
            // from the description and not from a short source. The eight plane entries share this
            // one buffer.
            const std::vector<uint8_t> rows(64, 0x55);
            std::vector<PlaneRows> p(8, PlaneRows{rows.data(), int64_t(rows.size())});
            out.ok = planes ? convertPlaneRows(f, p.data(), f.samplesPerPixel, out.dst.data(),
                                               stride, count)
                            : convertFormatRows(f, rows.data(), int64_t(rows.size()),
                                                out.dst.data(), stride, count);
            EXPECT_FALSE(out.ok);
            expectRowsAndCanaries(out, stride, count, width, black);
        }

    // Sources one byte short of the rows, in one buffer or in any plane that is read; the plane
    // of a skipped sample is not read and may be empty.
    const RowFormat rgba = rowFormat({2, 16, AlphaKind::unassociated, 1}, width, false, palette);
    // 40000 narrows to 156, so a pixel converted by mistake cannot pass for black.
    std::vector<uint32_t> samples(std::size_t(width * count * 5), 40000);
    const auto all = pack(samples, 5, 0, 5, 16, false, width, count);
    Converted out;
    out.dst.assign(std::size_t(stride) * count + 64, canary);
    // 59 bytes instead of 60. The first row is complete, yet both rows must be black: the length
    // is judged for the whole call, not row by row.
    EXPECT_FALSE(convertFormatRows(rgba, all.data(), int64_t(all.size()) - 1, out.dst.data(),
                                   stride, count));
    expectRowsAndCanaries(out, stride, count, width, black);
    // All samples are equal, so one packed plane of 12 bytes can stand for each of the five.
    const auto plane = pack(samples, 5, 0, 1, 16, false, width, count);
    // Planes 0 to 2 are the colours and 3 is the alpha, each refused when a byte short. Plane 4
    // holds the skipped sample; it is replaced by an empty PlaneRows and the call must still
    // succeed.
    for (int shortPlane = 0; shortPlane <= 4; ++shortPlane) {
        SCOPED_TRACE("plane " + std::to_string(shortPlane) + " short");
        std::vector<PlaneRows> p(5, PlaneRows{plane.data(), int64_t(plane.size())});
        p[std::size_t(shortPlane)].length -= 1;
        if (shortPlane == 4)
            p[4] = PlaneRows{};
        // Refilled for each plane, or the black left by the previous refusal would satisfy the
        // check.
        out.dst.assign(std::size_t(stride) * count + 64, canary);
        const bool ok = convertPlaneRows(rgba, p.data(), 5, out.dst.data(), stride, count);
        EXPECT_EQ(ok, shortPlane == 4);
        if (!ok)
            expectRowsAndCanaries(out, stride, count, width, black);
    }
    // A null plane list has to be refused without being read, even though the count says five.
    EXPECT_FALSE(convertPlaneRows(rgba, nullptr, 5, out.dst.data(), stride, count));
}

// Every 16-bit value, through both paths, in RGB (where the fastest path narrows eight samples
// at a time) and in gray, either byte order: (v + 128) / 257 each.
TEST(ExtendedRows, EverySixteenBitValueNarrowsAsTheRuleSays) {
    // 65536 is not a multiple of 3, so two more values, wrapping to 0 and 1, complete the last RGB
    // pixel.
    std::vector<uint32_t> values(65536 + 2); // 21846 RGB pixels
    for (uint32_t v = 0; v < values.size(); ++v)
        values[v] = v % 65536;
    const std::vector<uint8_t> palette;
    for (const Format& format : {Format{2, 16}, Format{1, 16}})
        for (bool big : {false, true})
            for (ConverterPath path : {ConverterPath::portable, ConverterPath::fastest}) {
                SCOPED_TRACE(std::to_string(format.photometric) + (big ? " MM" : " II") +
                             (path == ConverterPath::fastest ? " fastest" : " portable"));
                const int spp = colourSamples(format.photometric);
                const int width = int(values.size()) / spp;
                const RowFormat f = rowFormat(format, width, big, palette);
                const auto row = pack(values, spp, 0, spp, 16, big, width, 1);
                std::vector<uint8_t> dst(std::size_t(4 * width));
                ASSERT_TRUE(convertFormatRows(f, row.data(), int64_t(row.size()), dst.data(),
                                              4 * width, 1, path));
                for (int j = 0; j < width; ++j)
                    for (int k = 0; k < spp; ++k) {
                        const uint32_t v = values[std::size_t(j * spp + k)];
                        // Output is B, G, R, A, so RGB sample k lands in byte 2 - k. Gray repeats
                        // one level in the three colour bytes, and only the first is compared
                        // here.
                        const std::size_t channel = spp == 1 ? 0 : std::size_t(2 - k);
                        ASSERT_EQ(dst[std::size_t(4 * j) + channel], (v + 128) / 257)
                            << "value " << v;
                    }
            }
}

// Rows long enough for the vector steps and their tails give the same bytes through both paths.
TEST(ExtendedRows, FastAndPortablePathsGiveTheSameBytes) {
    // A fixed seed gives the same samples on each run, so a failing width and layout can be
    // reproduced.
    std::mt19937 rng(28);
    const std::vector<uint8_t> palette;
    const Format formats[] = {{2, 16},
                              {2, 16, AlphaKind::associated},
                              {2, 16, AlphaKind::unassociated, 1},
                              {1, 16, AlphaKind::unassociated},
                              {5, 16}};
    // Widths 15, 16 and 17 sit around a multiple of 16, and 1003 is 62 × 16 + 11, a long run with
    // a remainder.
    for (const Format& format : formats)
        for (bool big : {false, true})
            for (int width : {15, 16, 17, 1003}) {
                SCOPED_TRACE(std::to_string(format.photometric) + " spp " +
                             std::to_string(format.skipped) + (big ? " MM" : " II") + " w" +
                             std::to_string(width));
                const RowFormat f = rowFormat(format, width, big, palette);
                std::vector<uint32_t> samples(std::size_t(width * f.samplesPerPixel * 3));
                for (auto& v : samples)
                    v = rng() % 65536;
                const auto rows =
                    pack(samples, f.samplesPerPixel, 0, f.samplesPerPixel, 16, big, width, 3);
                const int32_t stride = 4 * width + 4;
                // Both buffers must start out identical, canaries included, because the final
                // comparison takes in the 4-byte gap after each row as well as the pixels.
                std::vector<uint8_t> portable(std::size_t(stride) * 3, canary), fastest = portable;
                ASSERT_TRUE(convertFormatRows(f, rows.data(), int64_t(rows.size()), portable.data(),
                                              stride, 3, ConverterPath::portable));
                ASSERT_TRUE(convertFormatRows(f, rows.data(), int64_t(rows.size()), fastest.data(),
                                              stride, 3, ConverterPath::fastest));
                // Shows only that the two paths agree; whether the levels are right is left to the
                // tests above.
                EXPECT_EQ(portable, fastest);
            }
}

} // namespace
