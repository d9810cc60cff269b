/*
 * Runs one import through the driver and sets up the host and thread count for it. Open fills the
 * slots that the import call, close and release then use, so the order is fixed; close and release
 * run even when open or the import fails.
 */
#include "timed_import.h"

#include <cstdlib>
#include <cstring>

namespace qvcli {

qvhost::HostOptions fastHostOptions(bool freshFrames) {
    qvhost::HostOptions options;
    options.relocateBlocks = false;
    options.recordCalls = false;
    options.keepCachedFrames = false;
    options.freshFillPixels = false;
    options.cacheMode = qvhost::HostOptions::CacheMode::countOnly;
    options.reuseBufferMemory = !freshFrames;
    return options;
}

ImportResult importOnce(qvhost::PluginDriver& driver, qvhost::ReferenceHost& host,
                        const std::string& path) {
    qvhost::FileSlots slots;
    ImportResult result = driver.open(path, slots);
    if (result == resultOk) {
        FrameBuffer outputSlot = nullptr;
        uint8_t record[0x40];
        // Fields not set below hold a fixed pattern instead of stack leftovers, so every run
        // passes the same bytes there.
        std::memset(record, 0xEE, sizeof record);
        FrameRequestRecord::PrivateData::set(record, slots.privateData);
        FrameRequestRecord::OutputFrameSlot::set(record, &outputSlot);
        result = driver.call(selImportFrame, slots.fileRef, reinterpret_cast<intptr_t>(record));
        // A failed import may leave a frame behind; it is disposed of only if the host still
        // counts it as live.
        if (result != resultOk && outputSlot && host.isLiveBuffer(outputSlot))
            host.disposeFrame(outputSlot);
    }
    (void)driver.close(slots); // close and release answer resultOk by contract
    (void)driver.release(slots);
    return result;
}

void setThreads(const char* value) {
#if defined(_WIN32)
    (void)_putenv_s("QUORVANE_THREADS", value ? value : "");
#else
    if (value)
        (void)setenv("QUORVANE_THREADS", value, 1);
    else
        (void)unsetenv("QUORVANE_THREADS");
#endif
}

} // namespace qvcli
