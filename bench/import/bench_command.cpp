// bench: the whole import through the real plug-in beside libtiff on the same files, in one
// process, single-threaded, interleaved round by round with the order rotated (and reversed
// every other round).
#include "alloc_counter.h"
#include "bench_commands.h"
#include "bench_libtiff.h"
#include "commands.h"
#include "plugin_driver.h"
#include "timed_import.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>

namespace qvcli {

namespace {

using Clock = std::chrono::steady_clock;

struct BenchOptions {
    std::string plugin;
    std::string decodeThreads; // --threads
    int rounds = 7;
    bool freshFrames = false;
    std::vector<std::string> files;
};

struct HostPeak {
    int64_t bytes = 0; // memory blocks and band buffers held at once, at most
};

// Replays the host's call log: memory blocks by their byte counts, band buffers by their
// rectangles (each fbufDispose ends the newest band still held). The frame is not counted.
HostPeak hostPeak(const std::vector<std::string>& log) {
    HostPeak peak;
    int64_t held = 0;
    std::vector<int64_t> bands;
    for (const std::string& line : log) {
        std::istringstream in(line);
        // The first word of a log line names the call. Lines that match no branch, or whose
        // numbers do not parse, leave the held total as it was.
        std::string call;
        in >> call;
        int64_t n = 0;
        if (call == "newHandle" && in >> n)
            held += n;
        else if (call == "disposeHandle" && in >> n)
            held -= n;
        else if (call == "fbufNew") {
            int l = 0, t = 0, r = 0, b = 0;
            if (std::sscanf(line.c_str(), "fbufNew (%d,%d,%d,%d)", &l, &t, &r, &b) == 4) {
                // Four bytes per pixel, widened to 64 bits before the multiplication: (0,0,100,16)
                // gives 100 * 16 * 4 = 6400 bytes. The size is stacked because fbufDispose is
                // matched by order alone, without reading a rectangle from its line.
                bands.push_back(int64_t(r - l) * (b - t) * 4);
                held += bands.back();
            }
        } else if (call == "fbufDispose" && !bands.empty()) {
            held -= bands.back();
            bands.pop_back();
        }
        peak.bytes = std::max(peak.bytes, held);
    }
    return peak;
}

// Timings of one kind of run in milliseconds, in the order they were taken. median(), min() and
// max() need at least one entry, so callers check for failure or emptiness first.
struct Series {
    std::vector<double> ms;
    bool failed = false;
    std::string error;

    // Sorts a copy, so ms keeps its order. An even count averages the two middle values: 1, 2, 4,
    // 9 gives (2 + 4) / 2 = 3.
    double median() const {
        std::vector<double> s = ms;
        std::sort(s.begin(), s.end());
        const std::size_t n = s.size();
        return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
    }
    double min() const { return *std::min_element(ms.begin(), ms.end()); }
    double max() const { return *std::max_element(ms.begin(), ms.end()); }
};

template <class Run>
void timeOnce(Series& series, Run&& run) {
    // Failure is sticky: after the first one the run is not called again, so the error text of
    // that failure is the one reported.
    if (series.failed)
        return;
    const Clock::time_point start = Clock::now();
    const bool ok = run(series.error);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ok)
        series.ms.push_back(ms);
    else
        series.failed = true;
}

std::string bytesText(int64_t bytes) {
    char text[32];
    // Each unit starts at its own size: 1023 prints as "1023 B", 1536 as "1.5 KiB" and 1048576 as
    // "1.00 MiB".
    if (bytes >= (int64_t{1} << 20))
        std::snprintf(text, sizeof text, "%.2f MiB", bytes / 1048576.0);
    else if (bytes >= 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    else
        std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
    return text;
}

int runBench(const BenchOptions& o) {
    // Applied before the module is loaded; an empty option leaves the setting alone.
    if (!o.decodeThreads.empty() && !setDecodeThreads(o.decodeThreads))
        return exitUsage;
    const char* userThreads = std::getenv("QUORVANE_THREADS");
    // Copied, because the pointer from getenv may go stale once the environment changes. A null
    // helpers keeps an unset variable apart from one set to an empty string.
    const std::string helperSetting = userThreads ? userThreads : "";
    const char* const helpers = userThreads ? helperSetting.c_str() : nullptr;
    qvhost::PluginModule module;
    if (!loadPlugin(o.plugin, module))
        return exitUsage;
    bench::quietLibtiff();
    qvhost::HostOptions hostOptions = fastHostOptions(o.freshFrames);
    hostOptions.timeCallbacks = true; // the plug-in's share of (a) apart from the host's
    qvhost::ReferenceHost host(hostOptions);
    qvhost::PluginDriver driver(module.entry(), host);
    const bool counted =
        alloc::available() && alloc::watchModuleOf(reinterpret_cast<const void*>(module.entry()));

    std::printf("quorvane-bench bench: %d rounds, one frame at a time, median and min-max of each\n"
                "  (a) import through the plug-in   (b) libtiff strips + B,G,R,A\n"
                "  (c) libtiff RGBA image           (d) memcpy of the frame\n"
                "  (h) import with decode helpers (QUORVANE_THREADS=%s; (a) is serial)\n"
                "  frames: %s\n",
                o.rounds, helpers ? helpers : "unset",
                o.freshFrames ? "a fresh malloc for every run" : "memory reused from run to run");
    // (b), (c) and (d) write one frame, as the peers of a harness that keeps one output frame
    // do: memory the caches still partly hold from the previous run.
    bench::FrameMemory rivalsFrame(!o.freshFrames);
    // Collected over all files and printed after the last one, where they also decide the exit
    // code.
    std::vector<std::string> problems;
    int status = exitOk;
    for (const std::string& path : o.files) {
        // An untimed first import: it warms the caches, measures the working memory and keeps
        // the frame for its size.
        host.options().recordCalls = true;
        // The frame has to be kept here because its width and height are read from the cached copy
        // below; the timed runs go back to countOnly.
        host.options().cacheMode = qvhost::HostOptions::CacheMode::keepCopy;
        host.clearCallLog();
        // The import with helpers goes first and yields only its heap figures. Its log and frames
        // are dropped before the serial import, whose figures would otherwise include them.
        setThreads(helpers);
        alloc::start();
        (void)importOnce(driver, host, path);
        const alloc::Stats helperHeap = alloc::stop();
        host.clearCallLog();
        host.clearCachedFrames();
        setThreads("1");
        alloc::start();
        const ImportResult first = importOnce(driver, host, path);
        const alloc::Stats heap = alloc::stop();
        // The log must be replayed before clearCallLog() empties it a few lines further on.
        const HostPeak blocks = hostPeak(host.callLog());
        host.options().recordCalls = false;
        host.options().cacheMode = qvhost::HostOptions::CacheMode::countOnly;
        host.clearCallLog();
        // A refused file gets no timings, but the remaining files are still run; the status set
        // here lasts to the end.
        if (first != resultOk || host.cachedFrames().empty()) {
            std::printf("\n%s: refused, %s\n", path.c_str(), describeResult(first).c_str());
            status = exitRefused;
            continue;
        }
        const int32_t width = host.cachedFrames().back().width;
        const int32_t height = host.cachedFrames().back().height;
        host.clearCachedFrames();
        // Widened before multiplying, so a large frame does not overflow 32 bits: 40000 x 30000
        // pixels take 4.8 billion bytes.
        const std::size_t frameBytes = std::size_t(width) * std::size_t(height) * 4;
        const double megapixels = double(width) * height / 1e6;

        // The source of the memcpy run. Filling it here writes every byte once, outside the
        // timings.
        std::vector<uint8_t> from(frameBytes, 1);
        // The same index stands for the same run in series, runs and names: 0 to 3 are (a) to (d),
        // and 4 is (h).
        Series series[5];
        Series hostShare, copyShare; // of each (a), in ms
        const std::function<bool(std::string&)> runs[5] = {
            [&](std::string& error) {
                // Set on every run, not once per file, because the rotation mixes serial imports
                // with those that use helpers. Each import therefore chooses its own thread
                // setting.
                setThreads("1");
                // Cleared so that the times read after the import belong to this run alone.
                host.clearCallbackTimes();
                const ImportResult r = importOnce(driver, host, path);
                const qvhost::CallbackTimes t = host.callbackTimes();
                // Recorded even when the import is refused; the report uses these shares only if
                // series[0] has not failed, and then they have one entry per timed import.
                hostShare.ms.push_back(t.allNanoseconds / 1e6);
                copyShare.ms.push_back(t.frameCopyNanoseconds / 1e6);
                if (r != resultOk)
                    error = "refused " + describeResult(r);
                return r == resultOk;
            },
            [&](std::string& error) { return bench::libtiffStrips(path, rivalsFrame, error); },
            [&](std::string& error) { return bench::libtiffRgbaImage(path, rivalsFrame, error); },
            [&](std::string& error) {
                uint8_t* const to = rivalsFrame.get(frameBytes);
                if (!to) {
                    error = "out of memory";
                    return false;
                }
                std::memcpy(to, from.data(), frameBytes);
                return true;
            },
            [&](std::string& error) {
                // A null helpers is passed on as it is, as the setting of a user who has not
                // defined the variable.
                setThreads(helpers);
                const ImportResult r = importOnce(driver, host, path);
                if (r != resultOk)
                    error = "refused " + describeResult(r);
                return r == resultOk;
            },
        };
        // The rivals' untimed first runs, as the import's: file cache and frame memory warm.
        std::string ignored;
        (void)runs[1](ignored);
        (void)runs[2](ignored);
        // Rotated, and backwards every other round: in a fixed cycle each run would always
        // follow the same one, and a run after the memcpy of a whole frame pays for it (the
        // helpers' run of a bilevel page 40 % slower than the serial one, helpers or not).
        for (int round = 0; round < o.rounds; ++round)
            for (int k = 0; k < 5; ++k) {
                // Even rounds step forwards from the round number and odd ones step back to it:
                // round 0 runs 0 1 2 3 4, round 1 runs 0 4 3 2 1, round 2 runs 2 3 4 0 1. Five
                // consecutive values modulo 5 are all different, so each run occurs once per
                // round.
                const int run = (round + (round % 2 == 0 ? k : 4 - k)) % 5;
                timeOnce(series[run], runs[run]);
            }
        for (std::string& p : host.problems())
            problems.push_back(path + ": " + p);
        // Cleared once copied, or the next file would report these problems again under its own
        // path.
        host.clearProblems();

        std::printf("\n%s: %d x %d, %.2f MP\n", path.c_str(), width, height, megapixels);
        const char* names[5] = {"(a) import", "(b) libtiff strips", "(c) libtiff RGBA",
                                "(d) memcpy", "(h) import, helpers"};
        // Throughput divides megapixels by the median in seconds: 12 MP at a median of 6 ms is 12
        // / 0.006 = 2000 MP/s. A series that failed in any round prints its error instead, even if
        // earlier rounds gave timings.
        for (int k = 0; k < 5; ++k) {
            const Series& s = series[k];
            if (s.failed || s.ms.empty())
                std::printf("  %-20s  n/a: %s\n", names[k], s.error.c_str());
            else
                std::printf("  %-20s %9.3f ms  [%.3f - %.3f]  %9.1f MP/s\n", names[k], s.median(),
                            s.min(), s.max(), megapixels / (s.median() / 1000));
        }
        // Divides the medians of two runs. Checking for failure is enough here: --rounds is at
        // least 1, so a series that has not failed holds a timing and median() has something to
        // work on.
        const auto ratio = [&](int p, int q) -> std::string {
            if (series[p].failed || series[q].failed)
                return "n/a";
            char text[32];
            std::snprintf(text, sizeof text, "%.2f", series[p].median() / series[q].median());
            return text;
        };
        // The plug-in's part is a difference of two medians, not the median of per-run
        // differences: 20 ms for the import and 5 ms in host functions print as 15 ms. The medians
        // may come from different rounds, so the split is approximate.
        if (!series[0].failed && !hostShare.ms.empty())
            std::printf("  (a) of it: plug-in %.3f ms, host functions %.3f ms (fbufCopy %.3f ms); "
                        "medians\n",
                        series[0].median() - hostShare.median(), hostShare.median(),
                        copyShare.median());
        // The divisor is the run being judged in (b)/(a) and (a)/(h), so a value above 1 favours
        // it: 30 ms for (b) against 20 ms for (a) prints 1.50. The ratios to (d) show how many
        // frame copies an import costs.
        std::printf("  (b)/(a) %s   (a)/(d) %s   (a)/(h) %s   (h)/(d) %s\n", ratio(1, 0).c_str(),
                    ratio(0, 3).c_str(), ratio(0, 4).c_str(), ratio(4, 3).c_str());
        if (counted)
            std::printf("  working memory apart from the frame: at most %s (plug-in heap peak %s "
                        "in %lld allocations, host blocks and bands peak %s)\n",
                        bytesText(heap.peakBytes + blocks.bytes).c_str(),
                        bytesText(heap.peakBytes).c_str(), static_cast<long long>(heap.allocations),
                        bytesText(blocks.bytes).c_str());
        if (counted)
            std::printf("  with helpers: plug-in heap peak %s in %lld allocations\n",
                        bytesText(helperHeap.peakBytes).c_str(),
                        static_cast<long long>(helperHeap.allocations));
        // The host's part comes from its call log and needs no allocation hook, so it can be
        // printed in any build.
        if (!counted)
            std::printf("  working memory apart from the frame: host blocks and bands peak %s "
                        "(plug-in heap not counted in this build)\n",
                        bytesText(blocks.bytes).c_str());
    }
    // The rotation may have ended on a serial import, so the user's own setting is put back before
    // the plug-in is shut down.
    setThreads(helpers);
    (void)driver.shutdown(); // the module's fixed answer; nothing to act on
    // A timing of a plug-in that broke the host's rules means nothing.
    for (const std::string& p : problems)
        std::printf("the reference host caught: %s\n", p.c_str());
    // A caught problem overrides the status, so the command fails even when every file was
    // imported and timed.
    return problems.empty() ? status : exitRefused;
}

} // namespace

Command addBenchCommand(CLI::App& program) {
    // CLI11 keeps references to these fields and fills them during parsing, after this function
    // has returned. The returned lambda holds a copy of the shared pointer, which keeps the
    // options alive until the command runs.
    auto o = std::make_shared<BenchOptions>();
    CLI::App* app = program.add_subcommand(
        "bench",
        "Time the whole import through the plug-in beside libtiff on the same files.\n"
        "In one process, single-threaded, interleaved round by round with the order rotated\n"
        "(and reversed every other round):\n"
        "  (a) open, import (frame created, painted and cached), close, release through the\n"
        "      real module; the host checks every guard but does not relocate blocks, log calls,\n"
        "      fill new pixels or copy the cached frame out\n"
        "  (b) libtiff: open, TIFFReadEncodedStrip for every strip, the conversion to B,G,R,A\n"
        "      a careful user writes (a table of finished pixels for 8-bit gray and palette,\n"
        "      8 pixels per table step for 1-bit rows, a word per pixel for RGB and RGBA;\n"
        "      PackBits prediction undone by hand), close\n"
        "  (c) libtiff: open, TIFFReadRGBAImageOriented, close\n"
        "  (d) memcpy of one frame's bytes: the limit\n"
        "Frame memory of (a), (b) and (c) is kept from run to run (the host's frame pool), or\n"
        "with --fresh-frames allocated by malloc for every run.\n"
        "Each of (a), (b) and (c) runs once untimed first. Prints per file the median and\n"
        "min-max in ms, MP/s, (b)/(a) and (a)/(d), and the part of (a) spent in the host's\n"
        "functions (the band-to-frame copies, fbufCopy, apart) beside the plug-in's own.\n"
        "Working memory apart from the frame, from one untimed import: the plug-in's heap peak\n"
        "(malloc/calloc/realloc/free called from the module's own code, counted by a hook in\n"
        "this program; not available under sanitizers) plus the peak of the host memory blocks\n"
        "and band buffers it held (from the host's call log). The two peaks are added, so the\n"
        "figure is an upper bound; the output frame and the host's copy of it are left out.");
    addPluginOption(*app, o->plugin);
    addDecodeThreadsOption(*app, o->decodeThreads);
    // The lower bound matters to the report: with no rounds the series would be empty, and the
    // median of an empty series is undefined.
    app->add_option("--rounds", o->rounds, "Timed rounds per file (default 7)")
        ->check(CLI::Range(1, 100000));
    app->add_flag("--fresh-frames", o->freshFrames,
                  "Allocate every frame afresh (page faults included) instead of reusing it");
    app->add_option("FILE", o->files, "TIFF files")->required();
    return {app, [o] { return runBench(*o); }};
}

} // namespace qvcli
