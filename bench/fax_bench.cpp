// Output throughput of the fax decoders and of libtiff decoding the same strips, measured in
// alternation within every iteration so that both see the same machine state: a 600-dpi A4 text
// page and a 200-dpi fax page, in each coding libtiff writes.
//
//   quorvane_fax_bench [--benchmark_filter=...]
//
// Counters: ours_MBps and libtiff_MBps (decoded bytes per second, 1 MB = 10^6 bytes) and
// ratio = ours / libtiff.
#include "alternation.h"
#include "codecs/ccitt_fax.h"
#include "libtiff_rival.h"

#include "tests/codecs/content.h"
#include "tests/codecs/fax_pages.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using codectest::FaxPage;

// A benchmark name with the page that writeFax encodes for it.
struct Case {
    const char* name;
    FaxPage page;
};

constexpr int g3 = COMPRESSION_CCITTFAX3;
constexpr int g4 = COMPRESSION_CCITTFAX4;
constexpr uint32_t twoD = GROUP3OPT_2DENCODING;
// Fill bits pad each line so that its end-of-line code finishes on a byte boundary.
constexpr uint32_t fill = GROUP3OPT_FILLBITS;

// The page fields are width, height, rows per strip, compression, options and fill order, the last
// two left out where the defaults do. Rows per strip equals the height, so each page is a single
// strip.
const Case cases[] = {
    {"G4/text_600dpi_4960x7016", {4960, 7016, 7016, g4}},
    {"G4+FillOrder2/text_600dpi_4960x7016", {4960, 7016, 7016, g4, 0, FILLORDER_LSB2MSB}},
    {"G3-2D/text_600dpi_4960x7016", {4960, 7016, 7016, g3, twoD | fill}},
    {"G3-1D/text_600dpi_4960x7016", {4960, 7016, 7016, g3, fill}},
    {"G4/fax_200dpi_1728x2200", {1728, 2200, 2200, g4}},
    {"G3-2D/fax_200dpi_1728x2200", {1728, 2200, 2200, g3, twoD}},
};

struct Subject {
    FaxPage page;
    codectest::MemoryFile file;
    codectest::StripSet strips;
    int64_t outputBytes = 0;
};

// Builds a page on first use and keeps it. Cases the filter excludes cost nothing, and Google
// Benchmark may call the function several times while it settles the iteration count, without
// encoding the page again.
const Subject& subject(size_t index) {
    static std::unique_ptr<Subject> made[std::size(cases)];
    if (!made[index]) {
        auto s = std::make_unique<Subject>();
        s->page = cases[index].page;
        const FaxPage& p = s->page;
        s->file = codectest::writeFax(p, codectest::textPage(p.width, p.height, 3));
        s->strips = codectest::readStrips(s->file);
        for (const auto& d : s->strips.decoded)
            s->outputBytes += int64_t(d.size());
        made[index] = std::move(s);
    }
    return *made[index];
}

void compareWithLibtiff(benchmark::State& state, size_t index) {
    const Subject& s = subject(index);
    const FaxPage& p = s.page;
    const FaxCoding coding = codectest::codingOf(p.compression, p.options, p.fillOrder);
    // Bilevel rows are rounded up to whole bytes: 4960 pixels take 620 bytes, 1728 take 216.
    const int64_t stride = (p.width + 7) / 8;
    const size_t stripBytes = size_t(p.rowsPerStrip) * size_t(stride);
    benchsupport::LibtiffRival libtiff(state, s.file, stripBytes);
    if (!libtiff.opened())
        return;
    std::vector<uint8_t> ours(stripBytes);
    // The decoder's working memory depends only on the page width, so one allocation serves all
    // strips and stays out of the timing.
    std::vector<int32_t> scratch(size_t(faxScratchEntries(p.width)));
    const auto strips = s.strips.raw.size();
    // Succeeds only if the decoder reports exactly the rows asked for; a strip that stops early
    // counts as a failure even if the rows before it are right.
    auto decodeOurs = [&](size_t i) {
        const auto& raw = s.strips.raw[i];
        // Derived from the decoded length, so a last strip shorter than rowsPerStrip asks for its
        // own rows only.
        const auto rows = int32_t(s.strips.decoded[i].size() / size_t(stride));
        return decodeFax(raw.data(), int64_t(raw.size()), ours.data(), int64_t(ours.size()), rows,
                         p.width, coding, scratch.data(), int64_t(scratch.size())) == rows;
    };
    // Runs before timing, so a wrong decoder ends with an error instead of a rate.
    for (size_t i = 0; i < strips; ++i) {
        const auto& d = s.strips.decoded[i];
        if (!decodeOurs(i) || std::memcmp(ours.data(), d.data(), d.size()) != 0) {
            state.SkipWithError("decoders disagree");
            return;
        }
    }

    auto runOurs = benchsupport::stripRun(strips, decodeOurs, ours.data());
    auto runLibtiff = [&] { libtiff.decodeStrips(strips); };
    // The order of the runs fixes the indexes below: 0 is ours, 1 is libtiff.
    const auto times = benchsupport::alternate(state, runOurs, runLibtiff);

    benchsupport::reportRates(state, double(s.outputBytes) * double(state.iterations()), times[0],
                              times[1], "ours_MBps", "libtiff_MBps");
    state.counters["input_KB"] = double(s.file.bytes.size()) / 1e3;
}

} // namespace

int main(int argc, char** argv) {
    codectest::QuietLibtiff quiet;
    // The index is captured by value because the benchmarks run after this loop has ended; the
    // page itself is built only when its benchmark runs.
    for (size_t i = 0; i < std::size(cases); ++i)
        benchmark::RegisterBenchmark(cases[i].name, [i](benchmark::State& st) {
            compareWithLibtiff(st, i);
        })->Unit(benchmark::kMillisecond);
    return benchsupport::runBenchmarks(argc, argv);
}
