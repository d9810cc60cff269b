/*
 * Runs a file through a plugin's open, import, close and release, then checks that the reference
 * host has no live handles, pixel buffers or noted problems. Modules are loaded on first use and
 * shared across calls, while importRecorded builds a fresh host and driver each time.
 */
#include "tests/helpers/host_checks.h"

#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>

namespace qvtest {

void expectHostClean(qvhost::ReferenceHost& host) {
    EXPECT_EQ(host.liveHandles(), 0u) << "host blocks left undisposed";
    EXPECT_EQ(host.livePixelBuffers(), 0u) << "a band or frame was not given back";
    std::string problems;
    for (const auto& p : host.problems())
        problems += p + "; ";
    EXPECT_EQ(problems, "");
    // Reported problems are dropped so that they don't fail the next check on the same host.
    host.clearProblems();
}

ImportRun importAndRelease(qvhost::PluginDriver& driver, qvhost::ReferenceHost& host,
                           const std::string& path, bool import) {
    ImportRun r;
    qvhost::FileSlots slots;
    r.open = driver.open(path, slots);
    if (r.open == resultOk) {
        if (import)
            r.import = driver.importFrame(slots, r.frame);
        // Reached even when the import failed; after a failed open both calls are skipped, yet the
        // host must still be clean.
        EXPECT_EQ(driver.close(slots), resultOk);
        EXPECT_EQ(driver.release(slots), resultOk);
    }
    expectHostClean(host);
    return r;
}

namespace {

qvhost::PluginModule& loadedOnce(qvhost::PluginModule& module, const std::string& path) {
    // While loaded() is false, each call tries the load again.
    if (!module.loaded())
        module.load(path);
    return module;
}

} // namespace

qvhost::PluginModule& shippedModule() {
    static qvhost::PluginModule module;
    return loadedOnce(module, modulePath());
}

qvhost::PluginModule& shippedExtendedModule() {
    static qvhost::PluginModule module;
    return loadedOnce(module, extendedModulePath());
}

qvhost::PluginModule& probeModule() {
    static qvhost::PluginModule module;
    return loadedOnce(module, probeModulePath());
}

qvhost::PluginModule& extendedProbeModule() {
    static qvhost::PluginModule module;
    return loadedOnce(module, extendedProbeModulePath());
}

ImportRun importRecorded(ImportEntryFn entry, const std::string& path) {
    qvhost::HostOptions options;
    options.recordCalls = true;
    qvhost::ReferenceHost host(options);
    qvhost::PluginDriver driver(entry, host);
    ImportRun r = importAndRelease(driver, host, path);
    // Taken after close and release, so the log can cover them too.
    r.calls = host.callLog();
    return r;
}

} // namespace qvtest
