// Output throughput of each strip decoder and of libtiff decoding the same strips, measured in
// alternation within every iteration so that both see the same machine state.
//
//   quorvane_codec_bench [--benchmark_filter=...]
//
// Counters: ours_MBps and libtiff_MBps (decoded bytes per second, 1 MB = 10^6 bytes) and
// ratio = ours / libtiff.
#include "codecs/lzw.h"
#include "codecs/modified_huffman.h"
#include "codecs/packbits.h"
#include "codecs/predictor.h"

#include "codecs/content.h"
#include "codecs/mem_tiff.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using codectest::StripLayout;
using Clock = std::chrono::steady_clock;

struct Subject {
    StripLayout layout;
    codectest::MemoryFile file;
    codectest::StripSet strips;
    int64_t outputBytes = 0;
};

enum class Content { photo, palette, text };

StripLayout layout(int width, int height, int samples, int bits, int rowsPerStrip, int compression,
                   int predictor, int photometric) {
    StripLayout l;
    l.width = width;
    l.height = height;
    l.samples = samples;
    l.bitsPerSample = bits;
    l.rowsPerStrip = rowsPerStrip;
    l.compression = compression;
    l.predictor = predictor;
    l.photometric = photometric;
    return l;
}

const Subject& subject(const std::string& key, const StripLayout& l, Content content) {
    static std::map<std::string, std::unique_ptr<Subject>> made;
    auto& slot = made[key];
    if (!slot) {
        slot = std::make_unique<Subject>();
        slot->layout = l;
        const std::vector<uint8_t> image =
            content == Content::photo     ? codectest::photoLike(l.width, l.height, l.samples, 1)
            : content == Content::palette ? codectest::paletteLike(l.width, l.height, 2)
                                          : codectest::textPage(l.width, l.height, 3);
        slot->file = codectest::writeTiff(l, image);
        slot->strips = codectest::readStrips(slot->file);
        for (const auto& d : slot->strips.decoded)
            slot->outputBytes += int64_t(d.size());
    }
    return *slot;
}

void decodeOurs(const StripLayout& l, const std::vector<uint8_t>& raw, int rows, uint8_t* out,
                int32_t outLen) {
    const auto rawLen = static_cast<int32_t>(raw.size());
    switch (l.compression) {
    case COMPRESSION_LZW:
        (void)decodeLzw(raw.data(), rawLen, out, outLen);
        break;
    case COMPRESSION_PACKBITS:
        decodePackBits(raw.data(), rawLen, out, outLen);
        break;
    default:
        (void)decodeModifiedHuffman(raw.data(), rawLen, out, outLen, static_cast<int16_t>(rows),
                                    static_cast<int16_t>(l.width));
        break;
    }
    if (l.predictor == PREDICTOR_HORIZONTAL)
        (void)undoHorizontalPrediction(out, outLen, l.samples, l.width, rows);
}

void compareWithLibtiff(benchmark::State& state, const std::string& key, const StripLayout& l,
                        Content content) {
    const Subject& s = subject(key, l, content);
    codectest::MemoryFile file = s.file; // libtiff maps its own copy
    TIFF* tif = codectest::openMemoryTiff(file, "r");
    if (tif == nullptr) {
        state.SkipWithError("libtiff cannot open the image");
        return;
    }
    const size_t stripBytes = size_t(l.rowsPerStrip) * size_t(l.rowBytes());
    std::vector<uint8_t> ours(stripBytes), theirs(stripBytes);
    const int strips = l.stripCount();
    for (int i = 0; i < strips; ++i) {
        const size_t n = s.strips.decoded[size_t(i)].size();
        decodeOurs(l, s.strips.raw[size_t(i)], l.rowsInStrip(i), ours.data(), int32_t(n));
        if (std::memcmp(ours.data(), s.strips.decoded[size_t(i)].data(), n) != 0) {
            state.SkipWithError("decoders disagree");
            TIFFClose(tif);
            return;
        }
    }

    Clock::duration oursTime{}, theirsTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int i = 0; i < strips; ++i) {
            decodeOurs(l, s.strips.raw[size_t(i)], l.rowsInStrip(i), ours.data(),
                       int32_t(s.strips.decoded[size_t(i)].size()));
            benchmark::DoNotOptimize(ours.data());
        }
        const auto t1 = Clock::now();
        for (int i = 0; i < strips; ++i) {
            TIFFReadEncodedStrip(tif, uint32_t(i), theirs.data(), tmsize_t(stripBytes));
            benchmark::DoNotOptimize(theirs.data());
        }
        const auto t2 = Clock::now();
        oursTime += t1 - t0;
        theirsTime += t2 - t1;
        benchmark::ClobberMemory();
    }
    TIFFClose(tif);

    const double bytes = double(s.outputBytes) * double(state.iterations());
    const double oursMBps = bytes / std::chrono::duration<double>(oursTime).count() / 1e6;
    const double theirsMBps = bytes / std::chrono::duration<double>(theirsTime).count() / 1e6;
    state.counters["ours_MBps"] = oursMBps;
    state.counters["libtiff_MBps"] = theirsMBps;
    state.counters["ratio"] = oursMBps / theirsMBps;
    state.counters["strips"] = strips;
}

// A 3840 × 2160 frame at typical strip heights, and a 600-dpi A4 fax page.
void lzwPhoto(benchmark::State& st) {
    compareWithLibtiff(st, "lzw", layout(3840, 2160, 3, 8, 16, COMPRESSION_LZW, 1, PHOTOMETRIC_RGB),
                       Content::photo);
}
void lzwPredictedPhoto(benchmark::State& st) {
    compareWithLibtiff(st, "lzw2",
                       layout(3840, 2160, 3, 8, 16, COMPRESSION_LZW, 2, PHOTOMETRIC_RGB),
                       Content::photo);
}
void packBitsPalette(benchmark::State& st) {
    compareWithLibtiff(st, "pbpal",
                       layout(3840, 2160, 1, 8, 16, COMPRESSION_PACKBITS, 1, PHOTOMETRIC_PALETTE),
                       Content::palette);
}
void packBitsBilevel(benchmark::State& st) {
    compareWithLibtiff(
        st, "pbbw", layout(3840, 2160, 1, 1, 128, COMPRESSION_PACKBITS, 1, PHOTOMETRIC_MINISWHITE),
        Content::text);
}
void huffmanPage(benchmark::State& st) {
    compareWithLibtiff(
        st, "mh", layout(4960, 7016, 1, 1, 128, COMPRESSION_CCITTRLE, 1, PHOTOMETRIC_MINISWHITE),
        Content::text);
}

BENCHMARK(lzwPhoto)->Name("LZW/RGB_photo_3840x2160")->Unit(benchmark::kMillisecond);
BENCHMARK(lzwPredictedPhoto)
    ->Name("LZW+predictor/RGB_photo_3840x2160")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(packBitsPalette)->Name("PackBits/palette_3840x2160")->Unit(benchmark::kMillisecond);
BENCHMARK(packBitsBilevel)->Name("PackBits/bilevel_3840x2160")->Unit(benchmark::kMillisecond);
BENCHMARK(huffmanPage)
    ->Name("ModifiedHuffman/text_600dpi_4960x7016")
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    codectest::QuietLibtiff quiet;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
