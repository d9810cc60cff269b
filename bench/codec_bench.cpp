// Output throughput of each strip decoder and of libtiff decoding the same strips, measured in
// alternation within every iteration so that both see the same machine state.
//
//   quorvane_codec_bench [--benchmark_filter=...]
//
// Counters: ours_MBps and libtiff_MBps (decoded bytes per second, 1 MB = 10^6 bytes) and
// ratio = ours / libtiff.
#include "alternation.h"
#include "codec_subjects.h"
#include "libtiff_rival.h"

#include "codecs/strip_codecs.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using codecbench::Subject;
using codectest::StripLayout;

const Subject& subject(size_t index) {
    static std::unique_ptr<Subject> made[std::size(codecbench::cases)];
    if (!made[index])
        made[index] = std::make_unique<Subject>(codecbench::makeSubject(codecbench::cases[index]));
    return *made[index];
}

void compareWithLibtiff(benchmark::State& state, size_t index) {
    const Subject& s = subject(index);
    const StripLayout& l = s.layout;
    const size_t stripBytes = size_t(l.rowsPerStrip) * size_t(l.rowBytes());
    benchsupport::LibtiffRival libtiff(state, s.file, stripBytes);
    if (!libtiff.opened())
        return;
    // Ours with the slack a strip buffer of the import keeps past its rows.
    std::vector<uint8_t> ours(stripBytes + stripDecodeSlack);
    const int strips = l.stripCount();
    for (int i = 0; i < strips; ++i) {
        const size_t n = s.strips.decoded[size_t(i)].size();
        codecbench::decodeOurs(l, s.strips.raw[size_t(i)], l.rowsInStrip(i), ours.data(),
                               int32_t(n + stripDecodeSlack));
        if (std::memcmp(ours.data(), s.strips.decoded[size_t(i)].data(), n) != 0) {
            state.SkipWithError("decoders disagree");
            return;
        }
    }

    auto runOurs = [&] {
        for (int i = 0; i < strips; ++i) {
            codecbench::decodeOurs(l, s.strips.raw[size_t(i)], l.rowsInStrip(i), ours.data(),
                                   int32_t(s.strips.decoded[size_t(i)].size() + stripDecodeSlack));
            benchmark::DoNotOptimize(ours.data());
        }
    };
    auto runLibtiff = [&] { libtiff.decodeStrips(size_t(strips)); };
    const auto times = benchsupport::alternate(state, runOurs, runLibtiff);

    benchsupport::reportRates(state, double(s.outputBytes) * double(state.iterations()), times[0],
                              times[1], "ours_MBps", "libtiff_MBps");
    state.counters["strips"] = strips;
}

} // namespace

int main(int argc, char** argv) {
    codectest::QuietLibtiff quiet;
    for (size_t i = 0; i < std::size(codecbench::cases); ++i)
        benchmark::RegisterBenchmark(codecbench::cases[i].name, [i](benchmark::State& st) {
            compareWithLibtiff(st, i);
        })->Unit(benchmark::kMillisecond);
    return benchsupport::runBenchmarks(argc, argv);
}
