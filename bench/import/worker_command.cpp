// worker: the plug-in behind a line protocol on stdin and stdout, so that a benchmark harness in
// another process can time the whole import beside other decoders. One request per line, one
// reply line for each:
//   hello          ok <what this is>
//   decode PATH    ok <ns> plugin_ms=<ms> host_ms=<ms> copy_ms=<ms>, unsupported, or err <text>
//   check PATH     as decode, plus crc=<CRC-32 of the frame as top-down B,G,R,A rows>
//   quit           no reply; the program ends
// ns is open, frame import, close and release through the entry point; host_ms the part of it
// spent in the host's functions, copy_ms the part in fbufCopy alone, plugin_ms the rest.
#include "bench_commands.h"
#include "commands.h"
#include "plugin_driver.h"
#include "timed_import.h"

#include "support/test_seams.h"

#include <CLI/CLI.hpp>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

namespace qvcli {

namespace {

// The host the way bench runs it, its frame memory kept in the pool from file to file and its
// callbacks timed.
qvhost::HostOptions workerHostOptions() {
    qvhost::HostOptions options = fastHostOptions(false);
    options.timeCallbacks = true;
    return options;
}

// A harness times single-threaded decoders: the import is serial unless QUORVANE_THREADS
// says otherwise (imports read it at every call). The setting in force, for hello.
std::string serialUnlessSet() {
    const char* set = std::getenv("QUORVANE_THREADS");
    if (set && *set)
        return set;
    setThreads("1");
    return "1";
}

// QUORVANE_BENCH_CONVERTER=portable|ssse3|avx2|avx512 holds the row converter of the probe
// module (--plugin .../libquorvane_probe.so) to that form through its test seam, for figures
// per processor feature set; the shipped module has no seam and ignores it.
int64_t forcedConverterForm() {
    static const int64_t form = [] {
        const char* set = std::getenv("QUORVANE_BENCH_CONVERTER");
        const std::string_view names[] = {"portable", "ssse3", "avx2", "avx512"};
        for (int64_t i = 0; set != nullptr && i < 4; ++i)
            if (names[i] == set)
                return i;
        return int64_t{-1};
    }();
    return form;
}

bool converterSeam(void*, int32_t op, uint64_t, int64_t* value) {
    if (op != seamConverterPath || forcedConverterForm() < 0)
        return false;
    *value = forcedConverterForm();
    return true;
}

} // namespace

std::string& decodeThreads() {
    static std::string value;
    return value;
}

namespace {

int runWorker(const std::string& pluginPath) {
    if (!decodeThreads().empty() && !setDecodeThreads(decodeThreads()))
        return exitUsage;
    const std::string threads = serialUnlessSet();
    qvhost::PluginModule module;
    if (!loadPlugin(pluginPath, module))
        return exitUsage;
    qvhost::ReferenceHost host(workerHostOptions());
    qvhost::PluginDriver driver(module.entry(), host);
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::string command = line.substr(0, line.find(' '));
        const std::string path =
            line.size() > command.size() ? line.substr(command.size() + 1) : "";
        if (command == "quit")
            break;
        if (command == "hello") {
            const char* forms[] = {"portable", "ssse3", "avx2", "avx512"};
            const int64_t form = forcedConverterForm();
            std::printf("ok quorvane plug-in through the reference host, QUORVANE_THREADS=%s"
                        "%s%s\n",
                        threads.c_str(), form >= 0 ? ", converter held to " : "",
                        form >= 0 ? forms[form] : "");
        } else if (command == "decode" || command == "check") {
            const bool check = command == "check";
            // A check first imports untimed with the frame copied out by the cache, for its
            // CRC; the timed import that follows finds the file and the memory warm, so that
            // the figures of the reply are those of any later decode.
            std::string crc = "-";
            if (check) {
                host.options().cacheMode = qvhost::HostOptions::CacheMode::keepCopy;
                host.clearCachedFrames();
                const ImportResult result = importOnce(driver, host, path);
                host.options().cacheMode = qvhost::HostOptions::CacheMode::countOnly;
                const std::vector<qvhost::CachedFrame>& frames = host.cachedFrames();
                if (result == resultOk && !frames.empty()) {
                    const std::vector<uint8_t>& bgra = frames.back().bgra;
                    char text[16];
                    std::snprintf(text, sizeof text, "%08lx",
                                  crc32_z(0L, bgra.data(), bgra.size()));
                    crc = text;
                }
                host.clearCachedFrames();
            }
            host.clearCallbackTimes();
            const auto start = std::chrono::steady_clock::now();
            const ImportResult result = importOnce(driver, host, path);
            const auto end = std::chrono::steady_clock::now();
            const qvhost::CallbackTimes times = host.callbackTimes();
            const std::vector<std::string> problems = host.problems();
            host.clearProblems();
            if (result == resultUnsupportedEncoding || result == resultUnsupportedDepth) {
                std::printf("unsupported\n");
            } else if (result != resultOk) {
                std::printf("err %s\n", describeResult(result).c_str());
            } else if (!problems.empty()) {
                std::printf("err the reference host caught: %s\n", problems.front().c_str());
            } else {
                const int64_t ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count();
                std::printf("ok %lld plugin_ms=%.2f host_ms=%.2f copy_ms=%.2f",
                            static_cast<long long>(ns), (ns - times.allNanoseconds) / 1e6,
                            times.allNanoseconds / 1e6, times.frameCopyNanoseconds / 1e6);
                if (check)
                    std::printf(" crc=%s", crc.c_str());
                std::printf("\n");
            }
        } else {
            std::printf("err unknown command\n");
        }
        std::fflush(stdout);
    }
    (void)driver.shutdown(); // the module's fixed answer; nothing to act on
    return exitOk;
}

} // namespace

Command addWorkerCommand(CLI::App& program) {
    auto pluginPath = std::make_shared<std::string>();
    CLI::App* app = program.add_subcommand(
        "worker",
        "Answer a benchmark harness's requests on stdin, one reply line each on stdout:\n"
        "  hello         ok <what this is>\n"
        "  decode PATH   ok <ns> plugin_ms=<ms> host_ms=<ms> copy_ms=<ms>, unsupported, or\n"
        "                err <text>\n"
        "  check PATH    as decode, plus crc=<8 hex digits>: CRC-32 of the frame as top-down\n"
        "                B,G,R,A rows\n"
        "  quit          end\n"
        "ns times open, frame import, close and release through the loaded module (loaded once,\n"
        "at start); host_ms is the part spent in the host's functions, copy_ms the part in the\n"
        "band-to-frame copies (fbufCopy), plugin_ms the rest. A check imports once more before,\n"
        "untimed, for the CRC. The host checks every guard but relocates, logs and fills\n"
        "nothing, and keeps frame memory from file to file. Imports are serial\n"
        "(QUORVANE_THREADS=1) unless QUORVANE_THREADS is set.");
    addPluginOption(*app, *pluginPath);
    addDecodeThreadsOption(*app, decodeThreads());
    return {app, [pluginPath] { return runWorker(*pluginPath); }};
}

} // namespace qvcli

// Found by the probe module at run time (the program's symbols are exported).
#if defined(_WIN32)
#define QVBENCH_EXPORT __declspec(dllexport)
#else
#define QVBENCH_EXPORT __attribute__((visibility("default")))
#endif
extern "C" {
QVBENCH_EXPORT QuorvaneTestSeams quorvaneTestSeams = {1, nullptr, &qvcli::converterSeam, nullptr,
                                                      nullptr};
}
