// Rows of decoded samples to B, G, R, A: the plug-in's converters (convertRows for the standard
// layouts, convertFormatRows and convertPlaneRows for the wider ones) beside the conversion a
// careful user of libtiff's strip interface writes, as the peers' harness writes it: 16-bit
// samples swapped to the machine's order when the file's differs (TIFFSwabArrayOfShort, as
// TIFFReadEncodedStrip does) and narrowed into a buffer as (v + 128) / 257, then the 8-bit
// loop. Both sides convert a 3840 x 2160 image in bands of 16 rows, alternated within every
// iteration so that both see the same machine state.
//
//   quorvane_row_convert_bench [--benchmark_filter=...]
//
// Counters: ours_MPps and rival_MPps (pixels per second, 1 MP = 10^6 pixels) and
// ratio = ours / rival.
#include "alternation.h"
#include "frame/extended_rows.h"
#include "frame/row_converter.h"
#include "tests/helpers/image_info_block.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int width = 3840, height = 2160, band = 16;

// Keeps the converted rows observable, so no store is optimised away.
volatile uint8_t sink;

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t bgra(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return b | g << 8 | r << 16 | a << 24;
}

// The rival's 8-bit loops, one row of 8-bit samples each.
void rivalRgb8(const uint8_t* s, uint8_t* d, int w) {
    int x = 0;
    for (; x + 1 < w; ++x, s += 3, d += 4) {
        const uint32_t v = load32(s);
        const uint32_t swapped =
            (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
        store32(d, (swapped >> 8) | 0xFF000000u);
    }
    store32(d, bgra(s[0], s[1], s[2], 255));
}
void rivalRgba8(const uint8_t* s, uint8_t* d, int w) {
    for (int x = 0; x < w; ++x, s += 4, d += 4) {
        const uint32_t v = load32(s);
        store32(d, (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16));
    }
}
void rivalGray8(const uint8_t* s, uint8_t* d, int w) {
    for (int x = 0; x < w; ++x)
        store32(d + 4 * x, uint32_t{s[x]} * 0x010101u | 0xFF000000u);
}
void rivalGrayAlpha8(const uint8_t* s, uint8_t* d, int w) {
    for (int x = 0; x < w; ++x)
        store32(d + 4 * x, uint32_t{s[2 * x]} * 0x010101u | uint32_t{s[2 * x + 1]} << 24);
}
void rivalCmyk8(const uint8_t* s, uint8_t* d, int w) {
    for (int x = 0; x < w; ++x, s += 4) {
        const uint32_t k = 255u - s[3];
        store32(d + 4 * x, bgra((255u - s[0]) * k / 255, (255u - s[1]) * k / 255,
                                (255u - s[2]) * k / 255, 255));
    }
}

struct Subject {
    const char* name;
    int photometric, bits, samples;
    AlphaKind alpha;
    bool bigEndian, planes;
    void (*rival8)(const uint8_t*, uint8_t*, int); // null for the planes: a loop of its own
    bool standard; // the standard converter's layout, through convertRows
};

const Subject subjects[] = {
    {"rgb16_II", 2, 16, 3, AlphaKind::none, false, false, rivalRgb8, false},
    {"rgb16_MM", 2, 16, 3, AlphaKind::none, true, false, rivalRgb8, false},
    {"rgba16_II", 2, 16, 4, AlphaKind::unassociated, false, false, rivalRgba8, false},
    {"gray16_II", 1, 16, 1, AlphaKind::none, false, false, rivalGray8, false},
    {"gray16_MM", 1, 16, 1, AlphaKind::none, true, false, rivalGray8, false},
    {"grayalpha8", 1, 8, 2, AlphaKind::unassociated, false, false, rivalGrayAlpha8, false},
    {"cmyk8", 5, 8, 4, AlphaKind::none, false, false, rivalCmyk8, false},
    {"rgb8_planes", 2, 8, 3, AlphaKind::none, false, true, nullptr, false},
    {"rgb8 (convertRows)", 2, 8, 3, AlphaKind::none, false, false, rivalRgb8, true},
};

void compare(benchmark::State& state, const Subject& s) {
    RowFormat f;
    f.width = width;
    f.bitsPerSample = s.bits;
    f.samplesPerPixel = s.samples;
    f.photometric = int16_t(s.photometric);
    f.alpha = s.alpha;
    f.bigEndian = s.bigEndian;
    const int planeCount = s.planes ? s.samples : 1;
    const int64_t rowBytes = s.planes ? planeRowBytes(f) : contiguousRowBytes(f);
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> planes(std::size_t(planeCount),
                                             std::vector<uint8_t>(std::size_t(rowBytes * height)));
    for (auto& p : planes)
        for (auto& b : p)
            b = uint8_t(rng());
    const int32_t stride = 4 * width;
    std::vector<uint8_t> bandBuffer(std::size_t(stride) * band);
    std::vector<uint8_t> narrowed(std::size_t(width) * std::size_t(s.samples));
    std::vector<uint8_t> swapped(static_cast<std::size_t>(rowBytes));
    qvtest::ImageInfoBlock block;
    block.width = int16_t(width);
    block.samplesPerPixel = int16_t(s.samples);
    block.bitsPerSample = int16_t(s.bits);
    block.photometric = int16_t(s.photometric);
    std::vector<uint8_t> info = block.bytes();

    auto ours = [&](int y0, int n) {
        if (s.standard) {
            convertRows(info.data(), planes[0].data() + y0 * rowBytes, bandBuffer.data(), stride,
                        n);
        } else if (s.planes) {
            PlaneRows rows[4];
            for (int k = 0; k < planeCount; ++k)
                rows[k] = {planes[std::size_t(k)].data() + y0 * rowBytes, n * rowBytes};
            convertPlaneRows(f, rows, planeCount, bandBuffer.data(), stride, n);
        } else {
            convertFormatRows(f, planes[0].data() + y0 * rowBytes, n * rowBytes, bandBuffer.data(),
                              stride, n);
        }
    };
    auto rival = [&](int y0, int n) {
        for (int r = 0; r < n; ++r) {
            uint8_t* d = bandBuffer.data() + (n - 1 - r) * stride;
            const int64_t at = (y0 + r) * rowBytes;
            if (s.planes) {
                const uint8_t *pr = planes[0].data() + at, *pg = planes[1].data() + at,
                              *pb = planes[2].data() + at;
                for (int x = 0; x < width; ++x)
                    store32(d + 4 * x, bgra(pr[x], pg[x], pb[x], 255));
                continue;
            }
            const uint8_t* src = planes[0].data() + at;
            if (s.bits == 16) {
                const uint8_t* words = src;
                if (s.bigEndian) {
                    std::memcpy(swapped.data(), src, swapped.size());
                    TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(swapped.data()),
                                         tmsize_t(swapped.size() / 2));
                    words = swapped.data();
                }
                const std::size_t count = narrowed.size();
                for (std::size_t i = 0; i < count; ++i) {
                    uint16_t v;
                    std::memcpy(&v, words + 2 * i, 2);
                    narrowed[i] = uint8_t((uint32_t{v} + 128) / 257);
                }
                src = narrowed.data();
            }
            s.rival8(src, d, width);
        }
    };

    auto runOurs = [&] {
        for (int y = 0; y < height; y += band)
            ours(y, std::min(band, height - y));
        sink = bandBuffer[0];
    };
    auto runRival = [&] {
        for (int y = 0; y < height; y += band)
            rival(y, std::min(band, height - y));
        sink = bandBuffer[0];
    };
    const auto times = benchsupport::alternate(state, runOurs, runRival);
    benchsupport::reportRates(state, double(width) * height * double(state.iterations()), times[0],
                              times[1], "ours_MPps", "rival_MPps");
}

} // namespace

int main(int argc, char** argv) {
    for (const Subject& s : subjects)
        benchmark::RegisterBenchmark(s.name, [&s](benchmark::State& st) {
            compare(st, s);
        })->Unit(benchmark::kMillisecond);
    return benchsupport::runBenchmarks(argc, argv);
}
