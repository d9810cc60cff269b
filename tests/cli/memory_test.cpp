// quorvane-host's memory: a batch of files that claim large frames in a few bytes stays within
// its budget (by the tool's own accounting and by the peak resident memory of the process),
// each such file is named in a warning, and memory that cannot be had is named for what it was
// for, with nothing left behind.
#include "memory_budget.h"
#include "tests/cli/tool_runner.h"
#include "tests/helpers/tiff_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZED_TOOL 1 // its heap and shadow memory make resident and virtual sizes moot
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_SANITIZED_TOOL 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

// A file of about a hundred bytes claiming a width x height 8-bit gray image in one PackBits
// strip of four no-op bytes: it imports as an empty (black) frame.
void writeClaim(const fs::path& path, uint32_t width, uint32_t height) {
    using namespace qvtest;
    TiffBuilder b;
    b.entry(tagImageWidth, LONG, 1, width)
        .entry(tagImageLength, LONG, 1, height)
        .entry(tagBitsPerSample, SHORT, 1, 8)
        .entry(tagCompression, SHORT, 1, 32773)
        .entry(tagPhotometric, SHORT, 1, 1)
        .entry(tagRowsPerStrip, LONG, 1, height)
        .strips({{0x80, 0x80, 0x80, 0x80}});
    const std::vector<uint8_t> bytes = b.build();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

struct MeasuredRun {
    int status = -1;
    std::string err;
    long peakKiB = 0; // the process's peak resident set
};

// Runs the tool (through sh when a shell prefix such as "ulimit -v N;" is given) and reads its
// peak resident memory from the kernel's account of the child.
MeasuredRun runMeasured(const std::vector<std::string>& args, const std::string& shellPrefix = "") {
    const std::string errPath =
        (fs::temp_directory_path() / ("quorvane-memory-" + std::to_string(getpid()) + ".err"))
            .string();
    std::vector<std::string> argv;
    if (shellPrefix.empty()) {
        argv.push_back(QUORVANE_HOST_TOOL);
    } else {
        argv = {"/bin/sh", "-c", shellPrefix + " exec \"$0\" \"$@\"", QUORVANE_HOST_TOOL};
    }
    argv.insert(argv.end(), args.begin(), args.end());
    MeasuredRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(devNull, 1);
        dup2(err, 2);
        std::vector<char*> cargs;
        for (std::string& a : argv)
            cargs.push_back(a.data());
        cargs.push_back(nullptr);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    int wstatus = 0;
    struct rusage usage {};
    if (pid > 0 && wait4(pid, &wstatus, 0, &usage) == pid) {
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        run.peakKiB = usage.ru_maxrss;
    }
    run.err = qvtest::readFileBytes(errPath);
    fs::remove(errPath);
    return run;
}

// The figure in MiB after `key` in text, -1 when absent.
double mibAfter(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::stod(text.substr(at + key.size()));
}

} // namespace

// The budget's rules: a job fits beside those in flight or runs alone; a share is exchanged at
// once only when nobody waits, so a waiting job is not passed over; a wait ends on stop.
TEST(MemoryBudget, JobsFitBesideTheOthersOrRunAloneInTurn) {
    qvcli::MemoryBudget budget(100);
    const auto never = [] { return false; };
    ASSERT_TRUE(budget.acquire(60, never));
    EXPECT_TRUE(budget.exchange(60, 90)) << "in place of 60";
    EXPECT_TRUE(budget.exchange(90, 120)) << "over the budget, alone";
    EXPECT_TRUE(budget.exchange(120, 60));
    EXPECT_FALSE(budget.acquire(50, [] { return true; })) << "does not fit: stops on request";
    // A job of 80 waits while 60 are in flight; from then on no exchange passes it.
    std::thread waiter([&] { EXPECT_TRUE(budget.acquire(80, never)); });
    while (budget.exchange(60, 60))
        std::this_thread::yield();
    EXPECT_FALSE(budget.exchange(60, 10));
    budget.release(60);
    waiter.join();
    EXPECT_FALSE(budget.exchange(0, 30)) << "80 in flight";
    budget.release(80);
    const qvcli::MemoryBudget::Figures f = budget.figures();
    EXPECT_EQ(f.budget, 100u);
    EXPECT_EQ(f.peak, 120u);
    EXPECT_EQ(f.waited, 1u);
    EXPECT_EQ(f.alone, 1u);
}

// Six files of 126 bytes each claim a 64 MiB frame; a budget of 200 MiB lets two jobs of the
// four threads run at once, written or discarded (whose host keeps pixel memory for reuse).
// Without the budget the four would hold about 340 MiB.
TEST(CliMemory, ABatchOfClaimsStaysWithinItsBudget) {
    const qvtest::TempDir t("memory-budget");
    const fs::path dir = t.path();
    constexpr int files = 6;
    constexpr double budgetMiB = 200, frameMiB = 64.1; // a frame's padded rows included
    std::vector<std::string> inputs;
    for (int i = 0; i < files; ++i) {
        inputs.push_back((dir / ("claim" + std::to_string(i) + ".tif")).string());
        writeClaim(inputs.back(), 4096, 4096);
    }
    for (const bool discard : {true, false}) {
        SCOPED_TRACE(discard ? "discarded" : "written");
        std::vector<std::string> args = {"convert", "-j", "4", "--memory-mib", "200"};
        if (discard)
            args.emplace_back("--discard");
        else
            args.insert(args.end(), {"--out-dir", (dir / "out").string()});
        args.insert(args.end(), inputs.begin(), inputs.end());
        const MeasuredRun run = runMeasured(args);
        ASSERT_EQ(run.status, 0) << run.err;
        for (int i = 0; i < files; ++i) {
            EXPECT_NE(run.err.find(inputs[std::size_t(i)] +
                                   ": warning: a frame of 4096 x 4096 pixels (64.0 MiB) from a "
                                   "file of "),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(fs::exists(dir / "out" / ("claim" + std::to_string(i) + ".png")), !discard);
        }
        const double inFlight = mibAfter(run.err, "memory: at most ");
        EXPECT_GT(inFlight, frameMiB) << run.err;
        EXPECT_LE(inFlight, budgetMiB) << run.err;
        EXPECT_NE(run.err.find(" in flight of a 200.0 MiB budget (--memory-mib)"),
                  std::string::npos)
            << run.err;
#ifndef QV_SANITIZED_TOOL
        std::printf("peak resident memory: %.1f MiB (budget %.0f MiB, a frame %.1f MiB)\n",
                    double(run.peakKiB) / 1024, budgetMiB, frameMiB);
        EXPECT_LE(double(run.peakKiB) / 1024, budgetMiB + frameMiB);
#endif
    }
}

// A frame larger than the budget runs alone, and the summary says so.
TEST(CliMemory, AFrameOverTheBudgetRunsAlone) {
    const qvtest::TempDir t("memory-alone");
    const fs::path dir = t.path();
    std::vector<std::string> args = {"convert", "--discard", "-j", "3", "--memory-mib", "16"};
    for (int i = 0; i < 3; ++i) {
        const fs::path file = dir / ("claim" + std::to_string(i) + ".tif");
        writeClaim(file, 4096, 4096);
        args.push_back(file.string());
    }
    const qvtest::ToolRun run = qvtest::runTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("; 3 files over the budget ran alone"), std::string::npos) << run.err;
    // One at a time: the most in flight is one frame and its buffers.
    EXPECT_LT(mibAfter(run.err, "memory: at most "), 100) << run.err;
}

// Under an address-space limit the frame cannot be had: the file is named with what the memory
// was for (not as the plug-in's refusal or fault), exit status 1, and no output or temporary
// is left. The same limit converts a small file.
TEST(CliMemory, MemoryThatCannotBeHadIsNamedAndLeavesNothing) {
#ifdef QV_SANITIZED_TOOL
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#else
    const qvtest::TempDir t("memory-short");
    const fs::path dir = t.path();
    writeClaim(dir / "large.tif", 8192, 8192); // a 256 MiB frame
    writeClaim(dir / "small.tif", 64, 64);
    const std::string limit = "ulimit -v 163840;"; // 160 MiB of address space
    MeasuredRun run =
        runMeasured({"convert", (dir / "small.tif").string(), (dir / "small.png").string()}, limit);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* format : {"png", "pam"}) {
        SCOPED_TRACE(format);
        const fs::path out = dir / (std::string("large.") + format);
        run = runMeasured({"convert", (dir / "large.tif").string(), out.string()}, limit);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("large.tif: not enough memory for the frame of 8192 x 8192 pixels "
                               "(256.1 MiB)"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find("plug-in"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("refused"), std::string::npos) << run.err;
    }
    std::size_t entries = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 3u) << "the two inputs and small.png only";
#endif
}
