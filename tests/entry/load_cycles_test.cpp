// A host may load, start, use, shut down and unload the plug-in as often as it likes in one
// process: hosts unload idle importers, rescan their plug-ins, open and close projects. After
// the last of many cycles the process holds what it held after the first few: the same next free
// thread-local-storage index and handle count (Windows), the same committed memory or resident
// set within one cycle's allowance, and every cycle's module answers as the first did.
#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/helpers/host_checks.h"
#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int cycles = 1200;
constexpr int warmUpCycles = 10;
// What one cycle may leave in use for a while: the heaps keep or give back their free top in
// steps of about 128 KiB (measured on both systems). Far below what even 450 bytes kept per
// cycle add up to over the cycles.
constexpr int64_t cycleAllowance = 512 * 1024;

// A sanitizer's quarantine and shadow keep freed memory: there its leak check stands in.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool memoryMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool memoryMeasurable = false;
#else
constexpr bool memoryMeasurable = true;
#endif
#else
constexpr bool memoryMeasurable = true;
#endif

struct ProcessState {
    int64_t memory = 0;  // private committed bytes (Windows) or the resident set (Linux)
    int64_t tlsSlot = 0; // the next free TLS index (Windows; 0 elsewhere)
    int64_t handles = 0; // open handles (Windows; 0 elsewhere)
};

ProcessState processState() {
    ProcessState s;
#if defined(_WIN32)
    const DWORD slot = TlsAlloc();
    s.tlsSlot = slot;
    if (slot != TLS_OUT_OF_INDEXES)
        TlsFree(slot);
    // Private committed memory, region by region (Wine's process counters leave it 0).
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            s.memory += int64_t(region.RegionSize);
    }
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles))
        s.handles = handles;
#else
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    s.memory = int64_t(resident) * sysconf(_SC_PAGESIZE);
#endif
    return s;
}

const uint8_t extensionList[] = {0x74, 0x69, 0x66, 0x00, 0x74, 0x69, 0x66, 0x66, 0x00, 0x00};

// One cycle as a host runs it; false (with the failure reported) when any step went wrong.
bool cycle(int n, const std::string& image) {
    SCOPED_TRACE("cycle " + std::to_string(n));
    qvhost::PluginModule module;
    if (!module.load(qvtest::modulePath())) {
        ADD_FAILURE() << module.error();
        return false;
    }
    qvhost::ReferenceHost host;
    qvhost::PluginDriver driver(module.entry(), host);
    bool ok = true;
    if (driver.call(selStartup, 0, 0) != 400) {
        ADD_FAILURE() << "startup";
        ok = false;
    }
    // Every cycle's module reads its resources: the module object is there after each startup.
    qvhost::FormatDescriptor descriptor;
    if (driver.formatDescriptor(0, descriptor) != resultOk ||
        descriptor.extensionList != std::vector<uint8_t>(extensionList, std::end(extensionList))) {
        ADD_FAILURE() << "no extension list";
        ok = false;
    }
    // Helpers in every other cycle: their threads and locks must keep nothing either.
    const qvtest::ThreadSetting threads(n % 2 == 0 ? "4" : nullptr);
    const qvtest::ImportRun run = qvtest::importAndRelease(driver, host, image);
    if (run.open != resultOk || run.import != resultOk || run.frame.width != 480) {
        ADD_FAILURE() << "import: open " << run.open << ", import " << run.import;
        ok = false;
    }
    if (driver.shutdown() != 100) {
        ADD_FAILURE() << "shutdown";
        ok = false;
    }
    module.unload();
    return ok;
}

TEST(LoadCycles, ManyCyclesInOneProcessKeepNothing) {
    const std::string image = QUORVANE_SAMPLE_TIFF;
    // The first cycles make what a process makes once (the system's first thread stacks, the C
    // library's heap arenas for threads): measured, they settle within a few cycles of each
    // kind (serial, with helpers). What is kept per cycle shows from then on.
    for (int n = 1; n <= warmUpCycles; ++n)
        ASSERT_TRUE(cycle(n, image));
    const ProcessState first = processState();
    for (int n = warmUpCycles + 1; n <= cycles; ++n)
        ASSERT_TRUE(cycle(n, image));
    const ProcessState last = processState();
    std::printf("after cycle %d and cycle %d: memory %lld and %lld bytes, next TLS index %lld and "
                "%lld, handles %lld and %lld\n",
                warmUpCycles, cycles, static_cast<long long>(first.memory),
                static_cast<long long>(last.memory), static_cast<long long>(first.tlsSlot),
                static_cast<long long>(last.tlsSlot), static_cast<long long>(first.handles),
                static_cast<long long>(last.handles));

    EXPECT_EQ(last.tlsSlot, first.tlsSlot) << "TLS indexes kept by unloaded modules";
    EXPECT_EQ(last.handles, first.handles);
    if (memoryMeasurable) {
        EXPECT_LE(last.memory - first.memory, cycleAllowance)
            << "after cycle " << warmUpCycles << ": " << first.memory << " bytes, after " << cycles
            << ": " << last.memory;
    }
}

} // namespace
