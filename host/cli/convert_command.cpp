// convert: import files through the plug-in and write the frames as PNG or PAM, one file or a
// batch on several threads.
#include "commands.h"
#include "image_writer.h"
#include "plugin_driver.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace qvcli {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ConvertOptions {
    std::string plugin;
    std::string outDir;
    std::string format;
    unsigned threads = 0;
    bool discard = false;
    int slowSuiteBrokerMs = 0;
    std::vector<std::string> files;
};

struct Outcome {
    bool done = false;
    ImportResult result = resultOk; // the plug-in's answer to open or import
    int32_t width = 0, height = 0;
    std::string error; // set when the frame was imported but could not be written
};

qvhost::HostOptions converterHostOptions() {
    qvhost::HostOptions options;
    options.keepCachedFrames = false; // long batches keep only the newest frame
    return options;
}

// --discard: a host that takes each frame over as it is (guards checked, nothing copied out),
// with frame memory from its pool, and no relocation or fill of new pixels.
qvhost::HostOptions discardHostOptions() {
    qvhost::HostOptions options;
    options.relocateBlocks = false;
    options.keepCachedFrames = false;
    options.freshFillPixels = false;
    options.cacheMode = qvhost::HostOptions::CacheMode::countOnly;
    options.reuseBufferMemory = true;
    return options;
}

// Open, import, close, release; then write the cached frame, or with an empty out path (a
// discarding batch) write nothing. Runs on the calling thread's host.
Outcome convertFile(qvhost::PluginDriver& driver, qvhost::ReferenceHost& host,
                    const std::string& in, const std::string& out, ImageFormat format) {
    Outcome o;
    qvhost::FileSlots slots;
    qvhost::CachedFrame frame;
    int32_t width = 0, height = 0;
    o.result = driver.open(in, slots);
    if (o.result == resultOk && out.empty()) (void)driver.frameSize(slots, width, height);
    if (o.result == resultOk) o.result = driver.importFrame(slots, frame);
    (void)driver.close(slots); // close and release answer resultOk by contract
    (void)driver.release(slots);
    host.clearCachedFrames();
    const std::vector<std::string> problems = host.problems();
    if (!problems.empty()) {
        o.error = "the reference host caught the plug-in: " + problems.front();
        host.clearProblems();
        return o;
    }
    if (o.result != resultOk) return o;
    if (out.empty()) { // the host took the frame over without a copy
        o.width = width;
        o.height = height;
        return o;
    }
    o.width = frame.width;
    o.height = frame.height;
    std::vector<uint8_t> bytes;
    std::string why;
    if (!encodeImage(format, frame.width, frame.height, frame.bgra, bytes, why) ||
        !writeFile(out, bytes, why))
        o.error = "cannot write " + out + ": " + why;
    return o;
}

std::string outcomeLine(const std::string& in, const std::string& out, const Outcome& o) {
    if (!o.error.empty()) return in + ": " + o.error;
    if (o.result != resultOk) return in + ": refused, " + describeResult(o.result);
    if (out.empty()) return in + ": imported";
    return in + " -> " + out + " (" + std::to_string(o.width) + " x " +
           std::to_string(o.height) + ")";
}

int convertOne(const ConvertOptions& o) {
    if (o.files.size() != 2) {
        std::fprintf(stderr, "quorvane-host convert: give IN.tif OUT.png (or OUT.pam), or "
                             "--out-dir DIR FILE... for many files\n");
        return exitUsage;
    }
    if (!o.format.empty() || o.threads) {
        std::fprintf(stderr, "quorvane-host convert: --format and -j go with --out-dir; for one "
                             "file the output's extension chooses the format\n");
        return exitUsage;
    }
    const std::string& in = o.files[0];
    const std::string& out = o.files[1];
    ImageFormat format;
    if (!formatFromPath(out, format)) {
        std::fprintf(stderr, "quorvane-host convert: cannot tell the format of '%s': name the "
                             "output .%s%s\n",
                     out.c_str(), formatAvailable(ImageFormat::png) ? "png or ." : "", "pam");
        return exitUsage;
    }
    if (!formatAvailable(format)) {
        std::fprintf(stderr, "quorvane-host convert: this build writes no PNG (libpng was not "
                             "found); name the output .pam\n");
        return exitUsage;
    }
    qvhost::PluginModule module;
    if (!loadPlugin(o.plugin, module)) return exitUsage;
    qvhost::HostOptions options = converterHostOptions();
    options.slowSuiteBrokerMs = o.slowSuiteBrokerMs;
    qvhost::ReferenceHost host(options);
    qvhost::PluginDriver driver(module.entry(), host);
    const Outcome outcome = convertFile(driver, host, in, out, format);
    (void)driver.shutdown(); // the module's fixed answer; nothing to act on
    const std::string line = outcomeLine(in, out, outcome);
    const bool ok = outcome.result == resultOk && outcome.error.empty();
    std::fprintf(ok ? stdout : stderr, "%s\n", line.c_str());
    return ok ? exitOk : exitRefused;
}

// Progress of a batch: counts and the terminal's bar, all under one lock.
class Progress {
public:
    Progress(std::size_t total, bool terminal) : total(total), terminal(terminal) {}

    // Called once per finished file, in any order.
    void finished(std::size_t index, const std::vector<std::string>& ins,
                  const std::vector<std::string>& outs, std::vector<Outcome>& outcomes,
                  Outcome outcome) {
        std::lock_guard<std::mutex> lock(mutex);
        const bool ok = outcome.result == resultOk && outcome.error.empty();
        megapixels += double(outcome.width) * outcome.height / 1e6;
        ++done;
        outcomes[index] = std::move(outcome);
        outcomes[index].done = true;
        if (terminal) {
            if (!ok) printAboveBar(outcomeLine(ins[index], outs[index], outcomes[index]));
            drawBar(false);
            return;
        }
        // Without a terminal, one line per file in the order given, whatever the threads did.
        while (printed < total && outcomes[printed].done) {
            std::printf("%s\n", outcomeLine(ins[printed], outs[printed], outcomes[printed]).c_str());
            ++printed;
        }
        std::fflush(stdout);
    }

    void end() {
        std::lock_guard<std::mutex> lock(mutex);
        if (terminal) {
            drawBar(true);
            std::printf("\n");
        }
    }

    double seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
    double totalMegapixels() const { return megapixels; }

private:
    void printAboveBar(const std::string& line) {
        std::printf("\r%-*s\n", int(barWidth), line.c_str());
        barWidth = 0;
    }

    void drawBar(bool force) {
        const Clock::time_point now = Clock::now();
        if (!force && now - lastDraw < std::chrono::milliseconds(100) && done < total) return;
        lastDraw = now;
        const double elapsed = std::max(seconds(), 1e-6);
        const double rate = double(done) / elapsed;
        const int filled = total ? int(30 * done / total) : 30;
        std::string bar = "[" + std::string(std::size_t(filled), '#') +
                          std::string(std::size_t(30 - filled), '.') + "]";
        char text[200];
        const double left = rate > 0 ? double(total - done) / rate : 0;
        std::snprintf(text, sizeof text, "%s %zu/%zu files  %.1f files/s  %.1f MP/s  %.0f s left",
                      bar.c_str(), done, total, rate, megapixels / elapsed, left);
        const std::size_t width = std::strlen(text);
        std::printf("\r%-*s", int(std::max(width, barWidth)), text);
        barWidth = width;
        std::fflush(stdout);
    }

    std::mutex mutex;
    const std::size_t total;
    const bool terminal;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastDraw{};
    std::size_t done = 0, printed = 0, barWidth = 0;
    double megapixels = 0;
};

// "resultBadFile", or "result 17" for a value without a name.
std::string refusalName(ImportResult result) {
    return *resultName(result) ? resultName(result) : describeResult(result);
}

int convertBatch(const ConvertOptions& o) {
    if (o.discard && (!o.outDir.empty() || !o.format.empty())) {
        std::fprintf(stderr, "quorvane-host convert: --discard writes nothing; it takes no "
                             "--out-dir or --format\n");
        return exitUsage;
    }
    ImageFormat format = formatAvailable(ImageFormat::png) ? ImageFormat::png : ImageFormat::pam;
    if (!o.format.empty() && !formatFromName(o.format, format)) {
        std::fprintf(stderr, "quorvane-host convert: unknown --format '%s': use png or pam\n",
                     o.format.c_str());
        return exitUsage;
    }
    if (!formatAvailable(format)) {
        std::fprintf(stderr, "quorvane-host convert: this build has no PNG support (libpng was "
                             "not found); use --format pam\n");
        return exitUsage;
    }
    std::error_code ec;
    const fs::path dir = fs::u8path(o.outDir);
    if (!o.discard) fs::create_directories(dir, ec);
    if (!o.discard && (ec || !fs::is_directory(dir))) {
        std::fprintf(stderr, "quorvane-host convert: cannot make the output directory %s: %s\n",
                     o.outDir.c_str(), ec ? ec.message().c_str() : "not a directory");
        return exitUsage;
    }
    // Same base names under DIR; two inputs must not race for one output.
    std::vector<std::string> outs(o.discard ? o.files.size() : 0);
    std::map<std::string, std::size_t> taken;
    for (std::size_t i = 0; !o.discard && i < o.files.size(); ++i) {
        fs::path out = dir / fs::u8path(o.files[i]).stem();
        out += std::string(".") + extensionOf(format);
        outs.push_back(out.u8string());
        const auto [it, fresh] = taken.emplace(outs.back(), i);
        if (!fresh) {
            std::fprintf(stderr, "quorvane-host convert: %s and %s would both write %s; convert "
                                 "them in separate runs\n",
                         o.files[it->second].c_str(), o.files[i].c_str(), outs.back().c_str());
            return exitUsage;
        }
    }

    qvhost::PluginModule module;
    if (!loadPlugin(o.plugin, module)) return exitUsage;
    const ImportEntryFn entry = module.entry();

    const std::size_t total = o.files.size();
    unsigned threads = o.threads ? o.threads : std::max(1u, std::thread::hardware_concurrency());
    threads = unsigned(std::min<std::size_t>(threads, total));
    std::vector<Outcome> outcomes(total);
    Progress progress(total, stdoutIsTerminal());
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // Host functions find their host through the thread's current one.
        qvhost::HostOptions options = o.discard ? discardHostOptions() : converterHostOptions();
        options.slowSuiteBrokerMs = o.slowSuiteBrokerMs;
        qvhost::ReferenceHost host(options);
        qvhost::PluginDriver driver(entry, host);
        for (std::size_t i; (i = next.fetch_add(1)) < total;)
            progress.finished(i, o.files, outs, outcomes,
                              convertFile(driver, host, o.files[i], outs[i], format));
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    progress.end();

    {
        qvhost::ReferenceHost host;
        (void)qvhost::PluginDriver(entry, host).shutdown(); // a fixed answer; nothing to act on
    }

    std::size_t converted = 0, failed = 0;
    std::map<std::string, std::size_t> refused;
    for (const Outcome& r : outcomes) {
        if (!r.error.empty()) ++failed;
        else if (r.result != resultOk) ++refused[refusalName(r.result)];
        else ++converted;
    }
    const double seconds = progress.seconds();
    std::printf("converted %zu of %zu files in %.2f s (%.1f files/s, %.1f MP/s) on %u thread%s\n",
                converted, total, seconds, double(total) / std::max(seconds, 1e-6),
                progress.totalMegapixels() / std::max(seconds, 1e-6), threads,
                threads == 1 ? "" : "s");
    if (!refused.empty()) {
        std::size_t count = 0;
        std::string names;
        for (const auto& [name, n] : refused) {
            count += n;
            names += (names.empty() ? "" : ", ") + std::to_string(n) + " " + name;
        }
        std::printf("refused %zu: %s\n", count, names.c_str());
    }
    if (failed) std::printf("not written %zu\n", failed);
    return converted == total ? exitOk : exitRefused;
}

} // namespace

Command addConvertCommand(CLI::App& program) {
    auto o = std::make_shared<ConvertOptions>();
    CLI::App* app = program.add_subcommand(
        "convert",
        "Import TIFF files through the plug-in and write each frame top-down as 8-bit RGBA.\n"
        "  convert IN.tif OUT.png|OUT.pam            one file; the extension picks the format\n"
        "  convert --out-dir DIR [-j N] FILE...      many files, same base names under DIR\n"
        "  convert --discard [-j N] FILE...          many files imported, nothing written: the\n"
        "                                            import's own speed (a file may repeat)\n"
        "On a terminal a batch shows a progress bar and a summary; otherwise it prints one line "
        "per file, in the order given.\n"
        "Exit status: 0 when every file was converted, 1 when any was refused or not written, "
        "2 for a usage error.");
    addPluginOption(*app, o->plugin);
    app->add_option("--out-dir", o->outDir, "Convert every FILE into this directory (made if "
                                            "missing)");
    app->add_option("-j,--jobs", o->threads, "Threads for a batch (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u));
    app->add_option("--format", o->format, "Output format of a batch: png or pam (default png where PNG is built in)");
    app->add_flag("--discard", o->discard,
                  "Import a batch and write nothing; the host takes each frame over without a "
                  "copy, from its frame pool");
    app->add_option("--slow-suite-broker", o->slowSuiteBrokerMs,
                    "Make every suite acquisition of the host take MS milliseconds, as a busy "
                    "host's broker may")
        ->check(CLI::Range(0, 10000));
    app->add_option("FILE", o->files, "IN.tif OUT.png, or the inputs of a batch")->required();
    return {app, [o] {
                return o->outDir.empty() && !o->discard ? convertOne(*o) : convertBatch(*o);
            }};
}

} // namespace qvcli
