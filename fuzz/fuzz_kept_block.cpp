// A private-data block that the host hands back at open (it may have kept it in a saved
// project, where its bytes can change). The input is both the block (its first bytes, as long
// as the block's own strip count makes it) and the file. The plug-in must refuse a block that
// breaks the reader's invariants with resultBadFile and import from any block it accepts
// without harm: nothing read outside the block or the read buffers, nothing left alive. Each
// input is tried a second time with the mark of the extended reader's layout set in the block:
// that block the standard module must always refuse with resultBadFile.
#include "fuzz_common.h"
#include "memory_file.h"
#include "plugin_driver.h"
#include "reference_host.h"
#include "tiff/extended_image_info.h"
#include "tiff/tiff_image_info.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" ImportResult xImportEntry(ImportSelector selector, void* stdParms, intptr_t param1,
                                     intptr_t param2);

namespace {
namespace Info = TiffImageInfo;

[[noreturn]] void finding(const char* what, long value) {
    std::fprintf(stderr, "fuzz_kept_block: %s (%ld)\n", what, value);
    std::abort();
}

void keptBlockRun(const uint8_t* data, size_t size, bool marked) {
    uint8_t head[Info::minimumBlockSize] = {};
    std::memcpy(head, data, std::min(size, sizeof head));
    const int16_t strips = Info::StripCount::get(head);
    // The block is as large as its strip count says: the host keeps what it was given.
    const std::size_t blockBytes = Info::blockSize(std::max<int16_t>(strips, 1));

    const std::string path = fuzz::serveAsFile(data, size);
    qvhost::HostOptions options;
    options.maxFrameBytes = int64_t{4} << 20;
    options.keepCachedFrames = false;
    {
        qvhost::ReferenceHost host(options);
        qvhost::PluginDriver driver(&xImportEntry, host);
        const void* memory =
            HostSuites::MemoryCallbacks::get(StdParms::Suites::get(host.stdParms()));
        MemoryHandle block =
            HostMemoryCallbacks::NewHandle::get(memory)(static_cast<int32_t>(blockBytes));
        std::memset(*block, 0, blockBytes);
        std::memcpy(*block, data, std::min(size, blockBytes));
        if (marked)
            ExtendedImageInfo::Mark::set(*block, ExtendedImageInfo::markValue);

        qvhost::FileSlots slots;
        slots.privateData = block;
        const ImportResult open = driver.open(path, slots, 0, 0x77);
        if (open != resultOk && open != resultBadFile)
            finding("a kept block gave an open result other than 0 or 29", open);
        if (marked && open != resultBadFile)
            finding("a block of the extended layout was not refused", open);
        if (open == resultOk) {
            qvhost::FileInfo info;
            int32_t w = 0, h = 0;
            std::string text;
            qvhost::CachedFrame frame;
            driver.fileInfo(slots, info);
            driver.frameSize(slots, w, h);
            driver.describe(slots, text);
            const ImportResult r = driver.importFrame(slots, frame);
            if (r != resultOk && r != resultGeneralError && r != resultCannotCreateFrame)
                finding("import result outside the table", r);
            fuzz::consume(frame.bgra.data(), frame.bgra.size());
            driver.close(slots);
        }
        // The block stays the host's on a refusal; release gives it back either way.
        driver.release(slots);
        if (!host.problems().empty()) {
            std::fprintf(stderr, "fuzz_kept_block: %s\n", host.problems().front().c_str());
            std::abort();
        }
        if (host.liveHandles() != 0 || host.livePixelBuffers() != 0)
            finding("left alive", static_cast<long>(host.liveHandles() + host.livePixelBuffers()));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    keptBlockRun(data, size, false);
    keptBlockRun(data, size, true);
    return 0;
}
