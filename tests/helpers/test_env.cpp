/*
 * Supplies the corpus and module paths and two scoped guards over settings that outlive a single
 * call: the thread-count variable and the processor affinity. Each guard saves the old state in
 * its constructor, changes it, and restores it in its destructor, so nested guards must end in
 * reverse order.
 */
#include "tests/helpers/test_env.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sched.h>
#endif

namespace qvtest {

std::string corpusDir() {
    // A variable set to an empty string counts as unset and gives the built-in default.
    if (const char* dir = std::getenv("QUORVANE_CORPUS"); dir && *dir)
        return dir;
    return QUORVANE_CORPUS_DEFAULT;
}

std::string modulePath() { return QUORVANE_MODULE_PATH; }
std::string probeModulePath() { return QUORVANE_PROBE_MODULE_PATH; }
std::string extendedModulePath() { return QUORVANE_EXTENDED_MODULE_PATH; }
std::string extendedProbeModulePath() { return QUORVANE_EXTENDED_PROBE_MODULE_PATH; }

void setThreadSetting(const char* value) {
#if defined(_WIN32)
    // _putenv_s also sets the process environment, which the module reads.
    (void)_putenv_s("QUORVANE_THREADS", value ? value : "");
#else
    if (value)
        (void)setenv("QUORVANE_THREADS", value, 1);
    else
        (void)unsetenv("QUORVANE_THREADS");
#endif
}

ThreadSetting::ThreadSetting(const char* value) {
    if (const char* old = std::getenv("QUORVANE_THREADS")) {
        // The text is copied before the change because setting the variable may invalidate
        // getenv's pointer; hadValue keeps unset distinct from empty.
        hadValue = true;
        oldValue = old;
    }
    setThreadSetting(value);
}

ThreadSetting::~ThreadSetting() { setThreadSetting(hadValue ? oldValue.c_str() : nullptr); }

#if defined(_WIN32)
OneProcessorAffinity::OneProcessorAffinity() {
    static_assert(sizeof(DWORD_PTR) <= sizeof old, "the mask fits");
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return;
    std::memcpy(old, &process, sizeof process);
    // A mask and its two's complement negation share only the lowest set bit: 1100 gives 0100.
    done = SetProcessAffinityMask(GetCurrentProcess(), process & (~process + 1)) != 0;
}

OneProcessorAffinity::~OneProcessorAffinity() {
    DWORD_PTR process = 0;
    std::memcpy(&process, old, sizeof process);
    // Restores only after a successful narrowing; otherwise old may still be all zeros.
    if (done)
        (void)SetProcessAffinityMask(GetCurrentProcess(), process);
}
#else
OneProcessorAffinity::OneProcessorAffinity() {
    static_assert(sizeof(cpu_set_t) <= sizeof old, "the mask fits");
    cpu_set_t set;
    CPU_ZERO(&set);
    // Thread id 0 means the calling thread, so the guard must be destroyed on the thread that
    // created it.
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return;
    std::memcpy(old, &set, sizeof set);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            // The first processor in the current set is tried and no other: from {2, 3} the thread
            // is narrowed to 2, and a refusal leaves done false.
            done = sched_setaffinity(0, sizeof one, &one) == 0;
            return;
        }
    }
}

OneProcessorAffinity::~OneProcessorAffinity() {
    cpu_set_t set;
    std::memcpy(&set, old, sizeof set);
    if (done)
        (void)sched_setaffinity(0, sizeof set, &set);
}
#endif

} // namespace qvtest
