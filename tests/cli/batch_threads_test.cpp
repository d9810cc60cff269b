// Many imports at once through the host tool: `convert -j 15` over 120 frames of several LZW
// strips each, with helpers asked for by every import. The threads alive in the tool never
// exceed its own (the main thread and one per job) plus the helper budget (the hardware
// threads less one), and the frames are the serial import's.
#include "tests/cli/tool_runner.h"
#include "tests/helpers/libtiff_writer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace qvtest;

// A 480 x 320 RGB LZW image in strips of 4 rows: smooth shapes and noise, varied by seed.
void writeFrame(const std::string& path, uint32_t seed) {
    LibtiffStrips image;
    image.width = 480;
    image.height = 320;
    image.samples = 3;
    image.rowsPerStrip = 4;
    image.compression = COMPRESSION_LZW;
    image.photometric = PHOTOMETRIC_RGB;
    const uint32_t rowBytes = image.width * 3;
    std::vector<uint8_t> rows(std::size_t{rowBytes} * image.height);
    uint32_t noise = seed * 2654435761u + 1;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < rowBytes; ++x) {
            noise = noise * 1103515245u + 12345u;
            rows[y * rowBytes + x] = uint8_t((x / 3 + y * (seed + 1)) / 4 + ((noise >> 16) & 7));
        }
    writeStripFile(path, false, image, rows);
}

int threadsOf(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return 0;
    int n = 0;
    while (const dirent* e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

struct Sampled {
    int status = -1;
    int peakThreads = 0;
};

// Runs the tool with QUORVANE_THREADS=threads and counts its threads as often as it can.
Sampled runCounting(const std::vector<std::string>& args, const char* threads) {
    Sampled s;
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QUORVANE_THREADS", threads, 1);
        if (!std::freopen("/dev/null", "w", stdout))
            _exit(126);
        std::vector<char*> argv;
        std::string tool = QUORVANE_HOST_TOOL;
        argv.push_back(tool.data());
        std::vector<std::string> copies(args);
        for (std::string& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    if (pid < 0)
        return s;
    for (;;) {
        int wait = 0;
        const pid_t done = waitpid(pid, &wait, WNOHANG);
        if (done == pid) {
            s.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
            return s;
        }
        s.peakThreads = std::max(s.peakThreads, threadsOf(pid));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

TEST(BatchThreads, ManyImportsStayWithinTheBudget) {
    TempDir dir("batch-threads");
    std::vector<std::string> files;
    for (uint32_t i = 0; i < 120; ++i) {
        files.push_back(dir.path() + "/frame_" + std::to_string(1000 + i) + ".tif");
        writeFrame(files.back(), i % 7);
    }
    const int jobs = 15;
    const int hardware = int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::string> args{"convert", "--discard", "-j", std::to_string(jobs)};
    args.insert(args.end(), files.begin(), files.end());

    // Eight helpers asked for by every import: only the budget holds them back.
    const Sampled parallel = runCounting(args, "9");
    const Sampled serial = runCounting(args, "1");
    ASSERT_EQ(parallel.status, 0);
    ASSERT_EQ(serial.status, 0);
    std::printf("threads alive at most: %d with helpers, %d serially, %d hardware threads\n",
                parallel.peakThreads, serial.peakThreads, hardware);
    EXPECT_LE(parallel.peakThreads, 1 + jobs + (hardware - 1));
    EXPECT_LE(serial.peakThreads, 1 + jobs);

    // The same frames: written out as PAM by the same batch with helpers and serially.
    TempDir withHelpers("batch-helpers"), withoutHelpers("batch-serial");
    std::vector<std::string> convert{"convert", "--format",           "pam",
                                     "-j",      std::to_string(jobs), "--out-dir"};
    std::vector<std::string> a = convert, b = convert;
    a.push_back(withHelpers.path());
    b.push_back(withoutHelpers.path());
    a.insert(a.end(), files.begin(), files.end());
    b.insert(b.end(), files.begin(), files.end());
    ASSERT_EQ(runCounting(a, "9").status, 0);
    ASSERT_EQ(runCounting(b, "1").status, 0);
    for (uint32_t i = 0; i < 120; ++i) {
        const std::string name = "/frame_" + std::to_string(1000 + i) + ".pam";
        const std::string got = readFileBytes(withHelpers.path() + name);
        ASSERT_FALSE(got.empty()) << name;
        EXPECT_TRUE(got == readFileBytes(withoutHelpers.path() + name)) << name;
    }
}

} // namespace
