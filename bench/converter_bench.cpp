// The row converter's forms on bands of 16 rows of a 4K gray or palette image and an A4 page at
// 600 dpi, each form the CPU runs; forms it lacks are skipped with the reason.
//
//   quorvane_converter_bench [--benchmark_filter=...]
//
// Counter: MPps, megapixels converted per second.
#include "frame/row_converter.h"
#include "tests/helpers/image_info_block.h"
#include "tiff/tiff_image_info.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

namespace T = TiffImageInfo;

struct Image {
    const char* name;
    int spp, bps, photometric, width;
};
const Image images[] = {
    {"gray8", 1, 8, 1, 3840},
    {"palette8", 1, 8, 3, 3840},
    {"bilevel", 1, 1, 0, 4960},
};

struct Form {
    const char* name;
    ConverterPath path;
};
const Form forms[] = {{"portable", ConverterPath::portable},
                      {"ssse3", ConverterPath::ssse3},
                      {"avx2", ConverterPath::avx2},
                      {"avx512", ConverterPath::avx512}};

constexpr int32_t rows = 16;

// Gray and palette: a smooth ramp with noise. The page: paper with lines of strokes, as
// WhiteIsZero bytes (0x00 is paper), about a tenth of the bytes ink.
std::vector<uint8_t> content(const Image& image, int64_t rowBytes) {
    std::mt19937 rng(7);
    std::vector<uint8_t> out(std::size_t(rowBytes * rows));
    for (int32_t r = 0; r < rows; ++r)
        for (int64_t i = 0; i < rowBytes; ++i) {
            uint8_t& b = out[std::size_t(r * rowBytes + i)];
            if (image.bps == 8)
                b = uint8_t(i / 16 + rng() % 8);
            else
                b = (r % 8 < 5 && rng() % 4 == 0) ? uint8_t(rng()) : 0x00;
        }
    return out;
}

void convertBand(benchmark::State& state, const Image& image, const Form& form) {
    if (!converterRuns(form.path)) {
        state.SkipWithError("this CPU lacks the form's instructions");
        return;
    }
    qvtest::ImageInfoBlock block;
    block.width = int16_t(image.width);
    block.samplesPerPixel = int16_t(image.spp);
    block.bitsPerSample = int16_t(image.bps);
    block.photometric = int16_t(image.photometric);
    std::vector<uint8_t> info = block.bytes();
    for (int v = 0; v < 768; ++v)
        info[T::colorMapOffset + std::size_t(v)] = uint8_t(v * 37 + 11);
    const int64_t rowBytes = T::RowBytes::get(info.data());
    const std::vector<uint8_t> source = content(image, rowBytes);
    std::vector<uint8_t> src = source;
    const int32_t stride = 4 * image.width;
    std::vector<uint8_t> band(std::size_t(stride) * rows);
    for (auto _ : state) {
        // WhiteIsZero pages are inverted in place: converting twice restores the source.
        convertRowsWith(form.path, info.data(), src.data(), band.data(), stride, rows);
        benchmark::DoNotOptimize(band.data());
        benchmark::ClobberMemory();
    }
    state.counters["MPps"] = benchmark::Counter(double(image.width) * rows / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

const bool registered = [] {
    for (const Image& image : images)
        for (const Form& form : forms)
            benchmark::RegisterBenchmark(
                (std::string("convert/") + image.name + "/" + form.name).c_str(),
                [&image, &form](benchmark::State& state) { convertBand(state, image, form); });
    return true;
}();

} // namespace

BENCHMARK_MAIN();
