// The benchmark's libtiff baseline beside the peers' harness's libtiff-fast, in one process:
// per file, both run in every round, in alternating order, pinned where the caller pins, and the
// medians are printed with their ratio (harness / ours: 1 when the baseline is as fast).
// Built by tools/baseline-check.sh against the harness's own source.
#include "bench_libtiff.h"
#include "libtiff_fast.h"

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double timedMs(F run) {
    const auto begin = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
        .count();
}

} // namespace

int main(int argc, char** argv) {
    constexpr int rounds = 15;
    qvcli::bench::quietLibtiff();
    std::printf(
        "| file | ours (ms) | harness libtiff-fast (ms) | harness / ours |\n|---|---|---|---|\n");
    for (int a = 1; a < argc; ++a) {
        const std::string path = argv[a];
        uint32_t width = 0, height = 0;
        if (TIFF* t = TIFFOpen(path.c_str(), "r")) {
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
            TIFFClose(t);
        }
        if (width == 0 || height == 0) {
            std::printf("| %s | not read | | |\n", path.c_str());
            continue;
        }
        // Each its own frame of the same kind of memory, faulted in by the first round and
        // kept, as the harness keeps its own.
        qvcli::bench::FrameMemory ourFrame(true), theirMemory(true);
        uint8_t* const theirFrame = theirMemory.get(std::size_t(width) * height * 4);
        if (!theirFrame) {
            std::printf("| %s | out of memory | | |\n", path.c_str());
            continue;
        }
        std::vector<double> ours, theirs;
        std::string error;
        bool ok = true;
        for (int r = 0; r < rounds + 1 && ok; ++r) {
            // Which runs first alternates, so neither always finds the other's cache state.
            double o = 0, t = 0;
            const auto runOurs = [&] {
                o = timedMs([&] { ok = ok && qvcli::bench::libtiffStrips(path, ourFrame, error); });
            };
            const auto runTheirs = [&] {
                t = timedMs(
                    [&] { ok = ok && libtiffFastDecode(path, theirFrame, width, height, error); });
            };
            if (r % 2 == 0) {
                runOurs();
                runTheirs();
            } else {
                runTheirs();
                runOurs();
            }
            if (r > 0) { // the first round warms the caches
                ours.push_back(o);
                theirs.push_back(t);
            }
        }
        const std::string name = path.substr(path.find_last_of('/') + 1);
        if (!ok) {
            std::printf("| %s | %s | | |\n", name.c_str(), error.c_str());
            continue;
        }
        std::printf("| %s | %.3f | %.3f | %.3f |\n", name.c_str(), median(ours), median(theirs),
                    median(ours) > 0 ? median(theirs) / median(ours) : 0.0);
    }
    return 0;
}
