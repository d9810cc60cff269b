// convert: import files through the plug-in and write the frames as PNG or PAM, one file or a
// batch on several threads.
#include "commands.h"
#include "file_diagnosis.h"
#include "image_writer.h"
#include "inputs.h"
#include "interrupt.h"
#include "memory_budget.h"
#include "output_paths.h"
#include "plugin_driver.h"
#include "strip_check.h"
#include "terminal_text.h"
#include "tool_path.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

namespace qvcli {

namespace {

using Clock = std::chrono::steady_clock;

// 16 GiB: any frame of 16-bit width and height at 4 bytes a pixel.
constexpr uint64_t defaultMaxFrameMiB = 16384;

// What the host could not give: a buffer over its limit, or memory it could not have.
std::string frameRefusalReason(const qvhost::FrameRefusal& r, uint64_t limitMiB) {
    using Buffer = qvhost::FrameRefusal::Buffer;
    const std::string size = std::to_string(r.width) + " x " + std::to_string(r.height) +
                             " pixels (" + mebibytes(uint64_t(r.bytes)) + ")";
    if (r.overLimit)
        return "the host could not make a frame of " + size + ": over its limit of " +
               std::to_string(limitMiB) + " MiB (--max-frame-mib)";
    switch (r.buffer) {
    case Buffer::frame:
        return "not enough memory for the frame of " + size;
    case Buffer::band:
        return "not enough memory for the host's band buffer of " + size;
    case Buffer::frameCopy:
        return "not enough memory for the host's copy of the frame of " + size;
    case Buffer::memoryBlock:
        break;
    }
    return "not enough memory for a host memory block of " + std::to_string(r.bytes) + " bytes";
}

struct ConvertOptions {
    std::string plugin;
    std::string outDir;
    std::string format;
    std::string frames;
    unsigned threads = 0;
    std::string decodeThreads; // --threads: QUORVANE_THREADS for the plug-in
    int pngLevel = defaultPngLevel;
    bool keepPremultiplied = false;
    uint64_t maxFrameMiB = defaultMaxFrameMiB;
    uint64_t memoryMiB = 0; // --memory-mib; 0: defaultMemoryBudget()
    bool discard = false;
    bool recursive = false;
    bool noClobber = false;
    bool print0 = false; // the outputs' names on standard output, each ended by a NUL
    bool check = false;
    int slowSuiteBrokerMs = 0;
    std::vector<std::string> files;
};

struct Job {
    InputFile in;
    fs::path out;        // empty for a discarding batch
    std::string outName; // as printed
};

// notStarted: a job that an interrupt stopped while it waited for memory; it prints nothing.
enum class Fate { refused, failed, converted, skipped, notStarted };

struct Outcome {
    bool done = false;
    int listingToken = -1; // the line an abrupt end prints until it is printed here
    Fate fate = Fate::failed;
    ImportResult result = resultOk; // the plug-in's answer to open or import
    int32_t width = 0, height = 0;
    std::string why;     // the refusal's reason, or what went wrong writing
    std::string warning; // printed before the file's line
    StripCheck check;    // of a converted file
};

// The line of a converted file.
std::string convertedLine(const Job& job, int32_t width, int32_t height) {
    if (job.out.empty())
        return job.in.name + ": imported";
    return job.in.name + " -> " + job.outName + " (" + std::to_string(width) + " x " +
           std::to_string(height) + ")";
}

// What the writer needs besides the frame.
struct WriteSettings {
    ImageFormat format = ImageFormat::png;
    int pngLevel = defaultPngLevel;
    bool keepPremultiplied = false;
    bool noClobber = false;
    bool listed = false; // converted files are listed on standard output
    bool print0 = false; // as NUL-ended names
    uint64_t maxFrameMiB = defaultMaxFrameMiB;
    bool check = false;                       // --check: damaged strips fail the file
    ModuleKind module = ModuleKind::standard; // the loaded one, whose rules word a refusal
};

// The cache takes the frame over as it is, so the frame exists once: the writer reads its rows
// where the plug-in painted them.
qvhost::HostOptions converterHostOptions() {
    qvhost::HostOptions options;
    options.keepCachedFrames = false; // long batches keep only the newest frame
    options.cacheMode = qvhost::HostOptions::CacheMode::keepFrame;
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

// Closes and releases an opened file on every way out.
class OpenedFile {
  public:
    OpenedFile(qvhost::PluginDriver& driver, qvhost::FileSlots& slots)
        : driver(driver), slots(slots) {}
    ~OpenedFile() { end(); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    void end() {
        if (done)
            return;
        done = true;
        (void)driver.close(slots); // close and release answer resultOk by contract
        (void)driver.release(slots);
    }

  private:
    qvhost::PluginDriver& driver;
    qvhost::FileSlots& slots;
    bool done = false;
};

// A worker's share of the batch's budget: what its job holds, and between jobs the pixel
// memory its host keeps for reuse (a discarding host's frame pool), given back at the end.
class BudgetShare {
  public:
    BudgetShare(MemoryBudget& budget, qvhost::ReferenceHost& host) : budget(budget), host(host) {}
    ~BudgetShare() { budget.release(bytes); }
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;

    // Holds n bytes for a job beside what the host keeps, at once when that fits; else gives
    // the host's kept memory and its share back first and waits its turn. False when an
    // interrupt came meanwhile.
    bool take(uint64_t n) {
        if (bytes > 0 && budget.exchange(bytes, bytes + n)) {
            bytes += n;
            return true;
        }
        host.releasePooledMemory();
        budget.release(bytes);
        bytes = 0;
        if (!budget.acquire(n, interruptRequested))
            return false;
        bytes = n;
        return true;
    }
    // After a job: holds what the host still keeps (or gives that memory back where it does
    // not fit beside the jobs in flight).
    void jobDone() {
        uint64_t kept = host.pooledBytes();
        if (kept > bytes) {
            if (budget.exchange(bytes, kept, false)) {
                bytes = kept;
                return;
            }
            host.releasePooledMemory();
            kept = 0;
        }
        budget.release(bytes - kept);
        bytes = kept;
    }

  private:
    MemoryBudget& budget;
    qvhost::ReferenceHost& host;
    uint64_t bytes = 0;
};

// Open; once the job's memory fits the budget, import, close, release; then write the frame
// the host kept, or with an empty out path (a discarding batch) write nothing. Runs on the
// calling thread's host.
Outcome convertFile(qvhost::PluginDriver& driver, qvhost::ReferenceHost& host, const Job& job,
                    const WriteSettings& w, BudgetShare& share) {
    Outcome o;
    std::error_code ec;
    if (w.noClobber && !job.out.empty() &&
        fs::symlink_status(job.out, ec).type() != fs::file_type::not_found) {
        o.fate = Fate::skipped;
        return o;
    }
    qvhost::FileSlots slots;
    int32_t width = 0, height = 0;
    host.clearFrameRefusal();
    o.result = openThroughPlugin(driver, job.in.path, slots);
    const bool opened = o.result == resultOk;
    qvhost::FrameRefusal refusal = host.lastFrameRefusal();
    qvhost::HeldFrame frame;
    bool associatedAlpha = false;
    if (opened) {
        OpenedFile file(driver, slots);
        (void)driver.frameSize(slots, width, height);
        const DirectoryFacts facts = readDirectoryFacts(job.in.path);
        // A file that only the extended module reads has its ExtraSamples from that module's
        // reader; the budget's estimates read the standard block only.
        associatedAlpha = w.module == ModuleKind::extended && facts.result != resultOk
                              ? readDirectoryFacts(job.in.path, w.module).associatedAlpha()
                              : facts.associatedAlpha();
        const uint64_t writer = job.out.empty() ? 0 : writerMemoryBytes(w.format, width);
        if (!share.take(jobMemoryBytes(width, height, facts, writer))) {
            o.fate = Fate::notStarted;
            return o;
        }
        o.warning = claimWarning(width, height, facts);
        qvhost::CachedFrame unused; // the host keeps the frame itself
        o.result = driver.importFrame(slots, unused);
        refusal = host.lastFrameRefusal();
        file.end();
        frame = host.takeHeldFrame();
    }
    host.clearCachedFrames();
    const std::vector<std::string> problems = host.problems();
    if (!problems.empty()) {
        o.why = "the reference host caught the plug-in: " + problems.front();
        host.clearProblems();
        return o;
    }
    // Memory the host could not have explains the plug-in's answer; a frame over the host's
    // limit is the host's refusal, as before.
    if (refusal.bytes > 0 && !refusal.overLimit) {
        o.why = frameRefusalReason(refusal, w.maxFrameMiB);
        return o;
    }
    if (o.result != resultOk) {
        o.fate = Fate::refused;
        if (o.result == resultCannotCreateFrame && refusal.bytes > 0)
            o.why = frameRefusalReason(refusal, w.maxFrameMiB);
        else
            o.why = refusalReason(job.in.path, o.result, opened ? Stage::import : Stage::open,
                                  w.module);
        return o;
    }
    o.width = width;
    o.height = height;
    // Without --check, as a warning where the check costs little beside the conversion (and
    // never in --discard, which times the import).
    const CheckScope scope = w.check                        ? CheckScope::all
                             : w.format == ImageFormat::png ? CheckScope::cheapBesidePng
                                                            : CheckScope::cheapBesidePam;
    if (w.check || !job.out.empty())
        o.check = checkStrips(job.in.path, scope, w.module);
    if (job.out.empty()) { // the host took the frame over without a copy
        o.fate = Fate::converted;
        return o;
    }
    if (frame.empty()) {
        o.why = "the host kept no frame";
        return o;
    }
    o.width = frame.width();
    o.height = frame.height();
    // A frame of no rows has no top row to point at.
    const FrameRows rows{frame.width(), frame.height(),
                         frame.height() > 0 ? frame.rowFromTop(0) : nullptr, frame.rowStep()};
    // Only a frame with alpha below 255 has colour to straighten.
    if (!w.keepPremultiplied && associatedAlpha && !isOpaque(rows))
        unpremultiply(rows);
    const std::string listing = !w.listed  ? std::string()
                                : w.print0 ? fromPath(job.out) + '\0'
                                           : convertedLine(job, o.width, o.height) + '\n';
    const OutputProducer produce = [&](const ByteSink& sink, std::string& error) {
        return writeImage(w.format, rows, sink, error, w.pngLevel);
    };
    std::string why;
    switch (writeOutput(job.out, produce, w.noClobber, why, listing, &o.listingToken)) {
    case WriteResult::written:
        o.fate = Fate::converted;
        break;
    case WriteResult::exists:
        o.fate = Fate::skipped;
        break;
    case WriteResult::failed:
        o.why = "cannot write " + job.outName + ": " + why;
        break;
    }
    return o;
}

// A finished file's line and whether it is a result (standard output) or not.
std::string outcomeLine(const Job& job, const Outcome& o, bool& result) {
    result = o.fate == Fate::converted;
    switch (o.fate) {
    case Fate::refused:
        return refusalLine(job.in.name, o.result, o.why);
    case Fate::failed:
        return job.in.name + ": " + o.why;
    case Fate::skipped:
        return job.in.name + ": skipped, " + job.outName + " exists";
    case Fate::notStarted:
        return {};
    case Fate::converted:
        break;
    }
    return convertedLine(job, o.width, o.height);
}

// A converted file's damaged strips: errors with --check, else a warning (the file still counts
// as converted).
void printDamage(const std::string& name, const StripCheck& check, bool failing) {
    if (!check.damaged())
        return;
    const std::string head = name + (failing ? ": " : ": warning: ") + checkSummary(check) +
                             " (imported as zero samples)";
    const auto print = failing ? printError : printDiagnostic;
    print(head);
    for (const std::string& line : damageLines(check))
        print("  " + line);
}

// Progress of a batch: counts, the lines in the order given, and the terminal's bar, all
// under one lock. The bar is drawn on standard error when it is a terminal.
class Progress {
  public:
    Progress(const std::vector<Job>& jobs, bool bar, bool printResults, bool print0,
             bool failDamaged)
        : jobs(jobs), outcomes(jobs.size()), bar(bar), printResults(printResults), print0(print0),
          failDamaged(failDamaged) {}

    // Called once per finished file, in any order.
    void finished(std::size_t index, Outcome outcome) {
        std::lock_guard<std::mutex> lock(mutex);
        if (outcome.fate == Fate::converted) {
            megapixels += double(outcome.width) * outcome.height / 1e6;
            ++converted;
        }
        ++done;
        outcomes[index] = std::move(outcome);
        outcomes[index].done = true;
        // One line per file in the order given, whatever the threads did.
        bool any = false;
        while (printed < jobs.size() && outcomes[printed].done) {
            bool result = false;
            const std::string line = outcomeLine(jobs[printed], outcomes[printed], result);
            // An abrupt end may have listed it already.
            const bool ours = claimListing(outcomes[printed].listingToken);
            const Outcome& o = outcomes[printed];
            ++printed;
            if (!o.warning.empty()) {
                if (!any)
                    clearBar();
                any = true;
                printDiagnostic(jobs[printed - 1].in.name + ": " + o.warning);
            }
            const bool listed = !line.empty() && (!result || (printResults && ours));
            if (!listed && !o.check.damaged())
                continue;
            if (!any)
                clearBar();
            any = true;
            if (listed && result && print0)
                printRecord(fromPath(jobs[printed - 1].out) + '\0');
            else if (listed && result)
                printResult(line);
            else if (listed && o.fate == Fate::skipped)
                printDiagnostic(line);
            else if (listed)
                printError(line);
            printDamage(jobs[printed - 1].in.name, o.check, failDamaged);
        }
        drawBar(any);
    }

    // Draws the final count and closes the bar's line.
    void end() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!bar || done == 0)
            return;
        drawBar(true);
        std::fprintf(stderr, "\n");
        drawn = false;
    }

    double seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
    double totalMegapixels() const { return megapixels; }
    std::size_t convertedCount() const { return converted; }
    const std::vector<Outcome>& results() const { return outcomes; }

  private:
    void clearBar() {
        if (!bar || !drawn)
            return;
        std::fprintf(stderr, "\r%*s\r", terminalColumns() - 1, "");
        drawn = false;
    }

    void drawBar(bool force) {
        if (!bar)
            return;
        const Clock::time_point now = Clock::now();
        if (!force && drawn && now - lastDraw < std::chrono::milliseconds(100) &&
            done < jobs.size())
            return;
        lastDraw = now;
        const double elapsed = std::max(seconds(), 1e-6);
        const double rate = double(converted) / elapsed;
        const double left = done ? double(jobs.size() - done) * elapsed / double(done) : 0;
        char text[200];
        std::snprintf(text, sizeof text, " %zu/%zu files  %.1f files/s  %.1f MP/s  %.0f s left",
                      done, jobs.size(), rate, megapixels / elapsed, left);
        // The bar takes what the text leaves of the terminal's width, less one column so that
        // the cursor never wraps.
        const int columns = terminalColumns() - 1;
        std::string line = text;
        const int room = columns - int(line.size()) - 2;
        if (room >= 10) {
            const std::size_t filled =
                jobs.empty() ? std::size_t(room) : std::size_t(room) * done / jobs.size();
            line = "[" + std::string(filled, '#') + std::string(std::size_t(room) - filled, '.') +
                   "]" + line;
        }
        if (int(line.size()) > columns)
            line.resize(std::size_t(std::max(columns, 0)));
        // Padded to the width: a shorter line leaves nothing of the one before.
        std::fprintf(stderr, "\r%-*s", columns, line.c_str());
        std::fflush(stderr);
        drawn = true;
    }

    std::mutex mutex;
    const std::vector<Job>& jobs;
    std::vector<Outcome> outcomes;
    const bool bar, printResults, print0, failDamaged;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastDraw{};
    std::size_t done = 0, printed = 0, converted = 0;
    bool drawn = false;
    double megapixels = 0;
};

// The batch's memory as the budget saw it.
std::string memoryLine(const MemoryBudget::Figures& m) {
    std::string line = "memory: at most " + mebibytes(m.peak) + " in flight of a " +
                       mebibytes(m.budget) + " budget (--memory-mib)";
    if (m.waited)
        line += "; " + std::to_string(m.waited) + (m.waited == 1 ? " file" : " files") +
                " waited for room";
    if (m.alone)
        line += "; " + std::to_string(m.alone) + (m.alone == 1 ? " file" : " files") +
                " over the budget ran alone";
    return line;
}

// "resultBadFile", or "result 17" for a value without a name.
std::string refusalName(ImportResult result) {
    return *resultName(result) ? resultName(result) : describeResult(result);
}

int usage(const std::string& message) {
    printError("quorvane-host convert: " + message);
    return exitUsage;
}

// Runs the jobs on threads; prints lines, progress and (for a batch) the summary.
int runJobs(const ConvertOptions& o, ImportEntryFn entry, ModuleKind module,
            const std::vector<Job>& jobs, ImageFormat format, bool batch) {
    const std::size_t total = jobs.size();
    unsigned threads = o.threads ? o.threads : availableCpus();
    threads = unsigned(std::max<std::size_t>(1, std::min<std::size_t>(threads, total)));
    const bool bar = batch && !settings().quiet && stderrIsTerminal();
    // On one terminal the bar stands for the results; elsewhere every converted file is listed.
    const bool printResults = o.print0 || (!settings().quiet && !(bar && stdoutIsTerminal()));
    Progress progress(jobs, bar, printResults, o.print0, o.check);
    WriteSettings write;
    write.format = format;
    write.pngLevel = o.pngLevel;
    write.keepPremultiplied = o.keepPremultiplied;
    write.noClobber = o.noClobber;
    write.listed = printResults;
    write.print0 = o.print0;
    write.maxFrameMiB = o.maxFrameMiB;
    write.check = o.check;
    write.module = module;
    MemoryBudget budget(o.memoryMiB ? o.memoryMiB << 20 : defaultMemoryBudget());
    installInterruptHandlers();
    std::atomic<std::size_t> next{0};
    WorkerGate gate(threads);
    auto worker = [&] {
        // The host and its share of the budget go before the worker waits at the gate: the
        // others may be waiting for that memory.
        {
            // Host functions find their host through the thread's current one.
            qvhost::HostOptions options = o.discard ? discardHostOptions() : converterHostOptions();
            options.slowSuiteBrokerMs = o.slowSuiteBrokerMs;
            options.maxFrameBytes = int64_t(o.maxFrameMiB) << 20;
            qvhost::ReferenceHost host(options);
            qvhost::PluginDriver driver(entry, host);
            BudgetShare share(budget, host);
            // Frames in flight are finished when an interrupt comes; no new file is started.
            for (std::size_t i; !interruptRequested() && (i = next.fetch_add(1)) < total;) {
                Outcome outcome;
                const FileInFlight inFlight;
                try {
                    outcome = convertFile(driver, host, jobs[i], write, share);
                } catch (const std::bad_alloc&) {
                    outcome = Outcome{};
                    outcome.why = "not enough memory for the tool's own work on it";
                } catch (const std::exception& e) {
                    outcome = Outcome{};
                    outcome.why = std::string("failed: ") + e.what();
                }
                share.jobDone(); // the job's frame is gone
                progress.finished(i, std::move(outcome));
            }
        }
        gate.arrive();
    };
    // The workers do not take Ctrl-C: its handler runs on this thread, which only waits.
    std::vector<std::thread> pool;
    {
        const SignalsHeld held;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back(worker);
    }
    for (std::thread& t : pool)
        t.join();
    progress.end();

    {
        qvhost::ReferenceHost host;
        (void)qvhost::PluginDriver(entry, host).shutdown(); // a fixed answer; nothing to act on
    }

    const std::size_t converted = progress.convertedCount();
    if (interruptRequested()) {
        printError("interrupted: " + std::to_string(converted) + " of " + std::to_string(total) +
                   (o.discard ? " imported" : " written"));
        return exitInterrupted;
    }
    std::size_t failed = 0, skipped = 0, damaged = 0;
    std::map<std::string, std::size_t> refused;
    for (const Outcome& r : progress.results()) {
        if (r.fate == Fate::failed)
            ++failed;
        else if (r.fate == Fate::refused)
            ++refused[refusalName(r.result)];
        else if (r.fate == Fate::skipped)
            ++skipped;
        damaged += r.check.damaged() ? 1 : 0;
    }
    if (batch) {
        // Rates are those of the files converted: refusals and skips take next to no time.
        const double seconds = std::max(progress.seconds(), 1e-6);
        char text[200];
        std::snprintf(text, sizeof text,
                      "converted %zu of %zu files in %.2f s (%.1f files/s, %.1f MP/s) on %u "
                      "thread%s",
                      converted, total, seconds, double(converted) / seconds,
                      progress.totalMegapixels() / seconds, threads, threads == 1 ? "" : "s");
        printDiagnostic(text);
        if (skipped)
            printDiagnostic("skipped " + std::to_string(skipped) +
                            ": the output exists (--no-clobber)");
        if (!refused.empty()) {
            std::size_t count = 0;
            std::string names;
            for (const auto& [name, n] : refused) {
                count += n;
                names += (names.empty() ? "" : ", ") + std::to_string(n) + " " + name;
            }
            printDiagnostic("refused " + std::to_string(count) + ": " + names);
        }
        if (failed)
            printDiagnostic("not written " + std::to_string(failed));
        if (damaged)
            printDiagnostic("damaged " + std::to_string(damaged) +
                            (o.check ? "" : " (written; --check counts them as failures)"));
        const MemoryBudget::Figures memory = budget.figures();
        if (o.memoryMiB || memory.waited || memory.alone)
            printDiagnostic(memoryLine(memory));
    }
    if (o.check && damaged)
        return exitRefused;
    return converted + skipped == total ? exitOk : exitRefused;
}

// The name of a batch output for an input: its stem (and folders below a --recursive folder)
// under the output directory.
fs::path batchOutput(const fs::path& dir, const InputFile& in, ImageFormat format) {
    fs::path out = dir / in.outputStem;
    out += std::string(".") + extensionOf(format);
    return out;
}

int runConvert(ConvertOptions o) {
    restoreLiterals(o.files);
    const bool single = o.outDir.empty() && !o.discard;
    if (single && o.files.size() != 2)
        return usage("give IN.tif OUT.png (or OUT.pam), or --out-dir DIR FILE... for many "
                     "files");
    if (single && (!o.format.empty() || o.threads))
        return usage("--format and -j go with --out-dir; for one file the output's extension "
                     "chooses the format");
    if (o.discard && (!o.outDir.empty() || !o.format.empty() || o.print0))
        return usage("--discard writes nothing; it takes no --out-dir, --format or --print0");
    ImageFormat format = ImageFormat::png;
    if (single && !formatFromPath(toPath(o.files[1]), format))
        return usage("cannot tell the format of '" + o.files[1] +
                     "': name the output .png or "
                     ".pam");
    if (!o.format.empty() && !formatFromName(o.format, format))
        return usage("unknown --format '" + o.format + "': use png or pam");

    if (!o.decodeThreads.empty() && !setDecodeThreads(o.decodeThreads))
        return exitUsage;
    qvhost::PluginModule module;
    ModuleIdentity identity;
    if (!loadPlugin(o.plugin, module, &identity))
        return exitUsage;
    const ImportEntryFn entry = module.entry();
    InputOptions inputOptions{o.frames, o.recursive, {}};
    {
        qvhost::ReferenceHost host;
        qvhost::PluginDriver driver(entry, host);
        inputOptions.extensions = pluginExtensions(driver);
    }
    std::vector<InputFile> inputs;
    std::string error;
    std::vector<std::string> notes;
    const std::vector<std::string> inArgs(o.files.begin(), o.files.end() - (single ? 1 : 0));
    if (!expandInputs(inArgs, inputOptions, inputs, error, &notes))
        return usage(error);
    for (const std::string& note : notes)
        printDiagnostic("quorvane-host convert: " + note);

    std::vector<Job> jobs;
    bool batch = !single;
    if (single) {
        FramePattern outPattern;
        const bool sequence = inputs.size() != 1 || inputs[0].frame >= 0;
        const bool numbered = findFramePattern(o.files[1], outPattern);
        if (sequence && !numbered)
            return usage("a sequence needs an output pattern too (e.g. out/shot_%04d.png), or "
                         "--out-dir DIR");
        for (const InputFile& in : inputs) {
            const std::string outName =
                numbered ? frameName(outPattern, sequence ? in.frame : trailingFrameNumber(in.path))
                         : o.files[1];
            jobs.push_back({in, toPath(outName), outName});
        }
        batch = sequence;
    } else {
        const fs::path dir = toPath(o.outDir);
        for (const InputFile& in : inputs) {
            const fs::path out = o.discard ? fs::path() : batchOutput(dir, in, format);
            jobs.push_back({in, out, fromPath(out)});
        }
    }
    // Names reach the terminal and the listing shown, never raw.
    for (Job& job : jobs) {
        job.in.name = shownName(job.in.name);
        job.outName = shownName(job.outName);
    }
    // No output may replace an input, and two inputs must not race for one output.
    if (!o.discard) {
        std::vector<PathJob> paths;
        for (const Job& job : jobs)
            paths.push_back({job.in.path, job.out, job.in.name, job.outName});
        if (const std::string clash = findOutputClash(paths); !clash.empty())
            return usage(clash);
    }
    if (!single && !o.discard) { // made once the run is known to be sound
        std::error_code ec;
        const fs::path dir = toPath(o.outDir);
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir))
            return usage("cannot make the output directory " + o.outDir + ": " +
                         (ec ? ec.message() : "not a directory"));
    }
    // Folders below a --recursive input get the same folders under the output directory.
    std::set<fs::path> made;
    for (const Job& job : jobs) {
        std::error_code ec;
        if (!job.out.empty() && job.out.has_parent_path() &&
            made.insert(job.out.parent_path()).second)
            fs::create_directories(job.out.parent_path(), ec);
    }
    return runJobs(o, entry, identity.kind, jobs, format, batch);
}

} // namespace

Command addConvertCommand(CLI::App& program) {
    auto o = std::make_shared<ConvertOptions>();
    CLI::App* app = program.add_subcommand(
        "convert",
        "Import TIFF files through the plug-in and write each frame top-down, 8 bits a sample, "
        "as PNG (gray, RGB or RGBA: the fewest channels that keep every pixel) or PAM (RGBA).\n"
        "  convert IN.tif OUT.png|OUT.pam            one file; the extension picks the format\n"
        "  convert --out-dir DIR [-j N] FILE...      many files, same base names under DIR\n"
        "  convert shot_%04d.tif out/shot_%04d.png --frames 1-240\n"
        "                                            a sequence (also shot_####.tif); without\n"
        "                                            --frames, the frames that exist\n"
        "  convert --out-dir DIR --recursive FOLDER  the TIFF files under FOLDER, its folders\n"
        "                                            kept under DIR\n"
        "  convert --discard [-j N] FILE...          many files imported, nothing written: the\n"
        "                                            import's own speed (a file may repeat)\n"
        "Each output is written under a temporary name beside it and renamed when complete. "
        "Ctrl-C stops a batch after the frames in flight.\n"
        "On a terminal a batch shows a progress bar; converted files are listed on standard "
        "output, refusals and the summary on standard error, in the order given.\n"
        "Exit status: 0 when every file was converted (or skipped), 1 when any was refused or "
        "not written (or, with --check, damaged), 2 for a usage error, 130 when interrupted.");
    addPluginOption(*app, o->plugin);
    app->add_option("--out-dir", o->outDir,
                    "Convert every FILE into this directory (made if "
                    "missing)")
        ->type_name("DIR");
    app->add_option("-j,--jobs", o->threads,
                    "Files converted at once in a batch (default: the CPUs this process may run "
                    "on)")
        ->type_name("N")
        ->check(CLI::Range(1u, 1024u));
    addDecodeThreadsOption(*app, o->decodeThreads);
    app->add_option("--png-level", o->pngLevel,
                    "zlib compression level of PNG output, 0 (none) to 9 (smallest); default " +
                        std::to_string(defaultPngLevel))
        ->type_name("LEVEL")
        ->check(CLI::Range(0, 9));
    app->add_flag("--keep-premultiplied", o->keepPremultiplied,
                  "Write colour as the file stores it when its alpha is associated "
                  "(premultiplied); by default PNG and PAM get straight colour");
    app->add_option("--max-frame-mib", o->maxFrameMiB,
                    "The largest frame the host makes, in MiB of 4-byte pixels (default " +
                        std::to_string(defaultMaxFrameMiB) +
                        ": any frame the plug-in can describe)")
        ->type_name("MIB")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 24));
    app->add_option("--memory-mib", o->memoryMiB,
                    "Memory for the files in flight in a batch, in MiB: a file starts when its "
                    "frame and buffers fit beside those in flight, one larger than this runs "
                    "alone (default: half the physical memory)")
        ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 24));
    app->add_option("--format", o->format, "Output format of a batch: png (default) or pam")
        ->type_name("png|pam");
    app->add_option("--frames", o->frames, "The frames A-B of each sequence pattern")
        ->type_name("A-B");
    app->add_flag("-r,--recursive", o->recursive, "Convert the TIFF files under each folder given");
    app->add_flag("-n,--no-clobber", o->noClobber,
                  "Keep outputs that exist: skip their inputs (counted in the summary)");
    app->add_flag("--print0", o->print0,
                  "List each output written on standard output as its bare name ended by a NUL "
                  "byte (for xargs -0), in place of the per-file lines; even with -q");
    app->add_flag("--check", o->check,
                  "Count a file with damaged strips (rows its data does not deliver, which the "
                  "import leaves as zero samples) as a failure; without it they are a warning");
    app->add_flag("--discard", o->discard,
                  "Import a batch and write nothing; the host takes each frame over without a "
                  "copy, from its frame pool");
    app->add_option("--slow-suite-broker", o->slowSuiteBrokerMs,
                    "Make every suite acquisition of the host take MS milliseconds, as a busy "
                    "host's broker may")
        ->type_name("MS")
        ->check(CLI::Range(0, 10000))
        ->group(""); // for the tests: taken, not shown
    app->add_option("FILE", o->files, "IN.tif OUT.png, or the inputs of a batch")->required();
    return {app, [o] { return runConvert(*o); }};
}

} // namespace qvcli
