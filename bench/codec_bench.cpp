// Output throughput of each strip decoder and of libtiff decoding the same strips, measured in
// alternation within every iteration so that both see the same machine state.
//
//   quorvane_codec_bench [--benchmark_filter=...]
//
// Counters: ours_MBps and libtiff_MBps (decoded bytes per second, 1 MB = 10^6 bytes) and
// ratio = ours / libtiff.
#include "codec_subjects.h"

#include "codecs/strip_codecs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace {

using codecbench::Subject;
using codectest::StripLayout;
using Clock = std::chrono::steady_clock;

const Subject& subject(size_t index) {
    static std::unique_ptr<Subject> made[std::size(codecbench::cases)];
    if (!made[index])
        made[index] = std::make_unique<Subject>(codecbench::makeSubject(codecbench::cases[index]));
    return *made[index];
}

void compareWithLibtiff(benchmark::State& state, size_t index) {
    const Subject& s = subject(index);
    const StripLayout& l = s.layout;
    codectest::MemoryFile file = s.file; // libtiff maps its own copy
    TIFF* tif = codectest::openMemoryTiff(file, "r");
    if (tif == nullptr) {
        state.SkipWithError("libtiff cannot open the image");
        return;
    }
    const size_t stripBytes = size_t(l.rowsPerStrip) * size_t(l.rowBytes());
    // Ours with the slack a strip buffer of the import keeps past its rows.
    std::vector<uint8_t> ours(stripBytes + stripDecodeSlack), theirs(stripBytes);
    const int strips = l.stripCount();
    for (int i = 0; i < strips; ++i) {
        const size_t n = s.strips.decoded[size_t(i)].size();
        codecbench::decodeOurs(l, s.strips.raw[size_t(i)], l.rowsInStrip(i), ours.data(),
                               int32_t(n + stripDecodeSlack));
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
            codecbench::decodeOurs(l, s.strips.raw[size_t(i)], l.rowsInStrip(i), ours.data(),
                                   int32_t(s.strips.decoded[size_t(i)].size() + stripDecodeSlack));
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

} // namespace

int main(int argc, char** argv) {
    codectest::QuietLibtiff quiet;
    for (size_t i = 0; i < std::size(codecbench::cases); ++i)
        benchmark::RegisterBenchmark(codecbench::cases[i].name, [i](benchmark::State& st) {
            compareWithLibtiff(st, i);
        })->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
