// The whole plug-in through its entry point, driven like the host drives it: open, file
// information, frame size, describe, import, close, release, in an order and under a fault
// plan that the last bytes of the input choose. The rest of the input is the file.
#include "fuzz_common.h"
#include "memory_file.h"
#include "plugin_driver.h"
#include "reference_host.h"
#include "support/test_seams.h"

#include <cstdlib>

extern "C" ImportResult xImportEntry(ImportSelector selector, void* stdParms, intptr_t param1,
                                     intptr_t param2);

namespace {
struct FaultPlan {
    int32_t op = -1;     // seam operation to fail, or -1
    uint32_t nth = 0;    // which occurrence (1-based)
    int64_t shortBy = 0; // for reads: deliver count − shortBy bytes (0: deliver nothing)
    uint32_t seen = 0;
};
FaultPlan plan;

bool shouldFail(void*, int32_t op, uint64_t arg, int64_t* shortCount) {
    if (op != plan.op || ++plan.seen != plan.nth) return false;
    if (op == seamFileRead && shortCount) {
        const int64_t count = static_cast<int64_t>(arg);
        *shortCount = plan.shortBy >= count ? 0 : count - plan.shortBy;
    }
    return true;
}
} // namespace

extern "C" {
QuorvaneTestSeams quorvaneTestSeams = {1, nullptr, &shouldFail, nullptr, nullptr};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Trailer t(data, size);
    const uint8_t faultKind = t.byte();
    const uint8_t nth = t.byte();
    const uint8_t order = t.byte();

    qvhost::HostOptions options;
    options.relocateBlocks = (order & 0x80) != 0;
    plan = FaultPlan{};
    switch (faultKind % 12) {
    case 0: break;
    case 1: options.failNewHandleAt = 1 + nth % 4; break;
    case 2: options.failCreateFrameAt = 1; break;
    case 3: options.failFbufNewAt = 1; break;
    case 4: plan.op = seamHeapAllocate; break;
    case 5: plan.op = seamHeapZeroAllocate; break;
    case 6: plan.op = seamFileSeek; break;
    case 7: plan.op = seamFileRead; plan.shortBy = 0; break;
    case 8: plan.op = seamFileRead; plan.shortBy = 1; break;
    case 9: plan.op = seamFileRead; plan.shortBy = 1 + nth; break;
    case 10: plan.op = seamFileCreate; break;
    default: plan.op = seamPathString; break;
    }
    plan.nth = 1 + nth % 16;

    const std::string path = fuzz::serveAsFile(t.payload(), t.payloadSize());
    {
        qvhost::ReferenceHost host(options);
        qvhost::PluginDriver driver(&xImportEntry, host);
        qvhost::FileSlots slots;
        if (driver.open(path, slots, order & 1, 0x1234) == resultOk) {
            qvhost::FileInfo info;
            std::string text;
            int32_t w = 0, h = 0;
            qvhost::CachedFrame frame;
            for (int step = 0; step < 4; ++step) {
                switch (((order >> 1) + step) & 3) {
                case 0: driver.fileInfo(slots, info); break;
                case 1: driver.frameSize(slots, w, h); break;
                case 2:
                    driver.describe(slots, text);
                    fuzz::consume(reinterpret_cast<const uint8_t*>(text.data()), text.size());
                    break;
                default:
                    if (driver.importFrame(slots, frame) == resultOk)
                        fuzz::consume(frame.bgra.data(), frame.bgra.size());
                    break;
                }
            }
            driver.close(slots);
            driver.release(slots);
        }
        if (!host.problems().empty() || host.liveHandles() != 0 || host.livePixelBuffers() != 0)
            std::abort();
    }
    return 0;
}
