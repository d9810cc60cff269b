// The whole plug-in through its entry point, driven like the host drives it: open, file
// information, frame size, describe, import, close, reopen with the kept block, release, in an
// order and under a fault plan that the last bytes of the input choose. The rest of the input
// is the file.
//
// Trailer (read from the end): fault kind, its occurrence, then the order byte:
//   bit 0 openMode 1, bits 1-2 rotate the queries, bit 3 reopen with the kept block and import
//   again, bit 4 the file reports a size of 6 GiB (a large sparse file: counts that claim the
//   space pass every check against the size, and reads past the real bytes fail), bit 7
//   relocate host blocks.
// Without a fault the whole sequence runs twice, with fresh host memory and pixel buffers
// filled with 0x00 and with 0xFF: the frames must agree byte for byte, and so must the two
// imports of one run. With a fault every result must be one that the failure tables allow.
#include "codecs/strip_codecs.h"
// With QUORVANE_THREADS set the imports run with decode helpers, on a budget of four processors.
#include "frame/strip_window.h"
#include "fuzz_common.h"
#include "memory_file.h"
#include "plugin_driver.h"
#include "reference_host.h"
#include "support/thread_budget.h"
#include "tests/seams/seam_plan.h"
#include "tiff/tiff_image_info.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

extern "C" ImportResult xImportEntry(ImportSelector selector, void* stdParms, intptr_t param1,
                                     intptr_t param2);

namespace {

enum FaultKind : uint8_t {
    noFault,
    failNewHandle,
    failCreateFrame,
    failFbufNew,
    failHeapAllocate,
    failHeapZeroAllocate,
    failSeek,
    failReadNothing,
    failReadOneShort,
    failReadShortBy,
    failFileCreate,
    failPathString,
    faultKinds
};

constexpr int64_t largeFileSize = int64_t{6} << 30;
// With QUORVANE_THREADS set, the budget counts this many processors whatever the machine has,
// so that a run (and its window of strips) is the same everywhere.
constexpr int fuzzProcessors = 4;
// The heap requests of the directory reader (open) and of the frame import, apart.
bool importing = false;
uint64_t largestOpenRequest = 0, largestImportRequest = 0;

bool inRange(uint64_t bytes, uint64_t unit, uint64_t most) {
    return bytes % unit == 0 && bytes / unit >= 1 && bytes / unit <= most;
}

// The strip window's bookkeeping follows the helpers it may have, not the frame: its slots,
// their two index arrays and its threads, each one request of exactly that many entries. Only
// those sizes may pass the frame's bound; any other request keeps it.
bool windowBookkeeping(uint64_t bytes) {
    if (helpers::threadSetting() == 1)
        return false;
    const uint64_t helpersMost = fuzzProcessors - 1;
    const auto slotsMost = uint64_t(slotsFor(int64_t(helpersMost)));
    return inRange(bytes, sizeof(WindowSlot), slotsMost) ||
           inRange(bytes, sizeof(int32_t), slotsMost) ||
           inRange(bytes, sizeof(std::thread), helpersMost);
}

// Heap requests go to the bound checks; nothing else of a run is kept.
void startPlan() {
    qvseams::reset();
    qvseams::Plan& p = qvseams::plan();
    p.keepLog = false;
    if (!p.onOperation)
        p.onOperation = [](int32_t op, uint64_t arg) {
            if ((qvseams::opBit(op) & qvseams::heapOps) != 0) {
                fuzz::noteHeapRequest(arg);
                if (importing && windowBookkeeping(arg))
                    return;
                uint64_t& largest = importing ? largestImportRequest : largestOpenRequest;
                largest = std::max(largest, arg);
            }
        };
    largestOpenRequest = 0;
    qvseams::setBudgetProcessors(fuzzProcessors);
}

[[noreturn]] void finding(const char* what, long value) {
    std::fprintf(stderr, "fuzz_plugin: %s (%ld)\n", what, value);
    std::abort();
}

bool oneOf(ImportResult r, std::initializer_list<ImportResult> allowed) {
    for (ImportResult a : allowed)
        if (r == a)
            return true;
    return false;
}

struct Run {
    ImportResult open = -1;
    std::vector<qvhost::CachedFrame> frames; // every successful import, in order
};

// The import's working memory is bounded by the frame the file describes (the host accepted
// it, or nothing was allocated): the strip buffer holds at most the frame's rows (and the
// decoders' slack), and a compressed strip's read at most three bytes per output byte, whatever
// its byte count says.
void checkImportBound(const qvhost::FileSlots& slots) {
    const char* info = *slots.privateData;
    const uint64_t width = uint64_t(std::max<int16_t>(TiffImageInfo::Width::get(info), 0));
    const uint64_t height = uint64_t(std::max<int16_t>(TiffImageInfo::Height::get(info), 0));
    const uint64_t frameBytes = 4 * width * height;
    fuzz::noteFrameRequest(largestImportRequest, frameBytes);
    fuzz::checkHeapBound("fuzz_plugin (import)", largestImportRequest,
                         3 * frameBytes + 16 + stripDecodeSlack);
}

ImportResult importFrame(qvhost::PluginDriver& driver, const qvhost::FileSlots& slots,
                         qvhost::CachedFrame& frame) {
    importing = true;
    largestImportRequest = 0;
    const ImportResult r = driver.importFrame(slots, frame);
    importing = false;
    checkImportBound(slots);
    return r;
}

void checkHostClean(const qvhost::ReferenceHost& host) {
    const std::vector<std::string> problems = host.problems();
    if (!problems.empty()) {
        std::fprintf(stderr, "fuzz_plugin: host problem: %s\n", problems.front().c_str());
        std::abort();
    }
    if (host.liveHandles() != 0)
        finding("memory blocks left alive", static_cast<long>(host.liveHandles()));
    if (host.livePixelBuffers() != 0)
        finding("pixel buffers left alive", static_cast<long>(host.livePixelBuffers()));
}

Run runSequence(const std::string& path, uint8_t order, const qvhost::HostOptions& options,
                FaultKind kind) {
    Run run;
    qvhost::ReferenceHost host(options);
    qvhost::PluginDriver driver(&xImportEntry, host);
    qvhost::FileSlots slots;
    run.open = driver.open(path, slots, order & 1, 0x1234);
    if (run.open == resultOk) {
        qvhost::FileInfo info;
        std::string text;
        int32_t w = 0, h = 0;
        for (int step = 0; step < 4; ++step) {
            switch (((order >> 1) + step) & 3) {
            case 0:
                driver.fileInfo(slots, info);
                break;
            case 1:
                driver.frameSize(slots, w, h);
                break;
            case 2:
                if (driver.describe(slots, text) != resultOk)
                    finding("describe of an open file failed", 0);
                fuzz::consume(reinterpret_cast<const uint8_t*>(text.data()), text.size());
                break;
            default: {
                qvhost::CachedFrame frame;
                const ImportResult r = importFrame(driver, slots, frame);
                if (!oneOf(r, {resultOk, resultGeneralError, resultCannotCreateFrame}))
                    finding("import result outside the table", r);
                if (r == resultOk) {
                    if (frame.importerId != 0x1234)
                        finding("cached frame with a foreign importerId", frame.importerId);
                    fuzz::consume(frame.bgra.data(), frame.bgra.size());
                    run.frames.push_back(std::move(frame));
                }
                break;
            }
            }
        }
        driver.close(slots);
        if (order & 0x08) {
            // The host hands the kept block back: the file is not read again and must import
            // exactly as before.
            const ImportResult again = driver.open(path, slots, 0, 0x1234);
            if (again == resultOk) {
                qvhost::CachedFrame frame;
                if (importFrame(driver, slots, frame) == resultOk)
                    run.frames.push_back(std::move(frame));
                driver.close(slots);
            } else if (kind == noFault) {
                finding("reopen with the kept block failed", again);
            }
        }
        driver.release(slots);
    }
    checkHostClean(host);
    return run;
}

// Results each fault may legitimately give at open; the import's are checked in the run.
bool openResultAllowed(FaultKind kind, ImportResult r, bool fired) {
    const bool refusal = oneOf(
        r, {resultBadFile, resultUnsupportedEncoding, resultReadFailed, resultUnsupportedDepth});
    if (r == resultOk || (refusal && (kind == noFault || !fired)))
        return true;
    switch (kind) {
    case noFault:
    case failCreateFrame:
    case failFbufNew:
        return refusal;
    case failNewHandle:
    case failHeapAllocate:
    case failHeapZeroAllocate:
    case failFileCreate:
    case failPathString:
        return r == resultOutOfMemory || refusal;
    case failSeek:
    case failReadNothing:
    case failReadOneShort:
    case failReadShortBy:
        // A failed seek or read ends the reader with resultReadFailed, never a refusal of the
        // file's content.
        return r == resultReadFailed;
    default:
        return false;
    }
}

} // namespace

// The open's memory is the path's UTF-16 copy, and the directory reader's, bounded by what the
// file's size can hold (a strip table of 8 bytes per 2-byte value at most) and by the largest
// directory and strip table the 16-bit fields allow (32767 entries of 12 bytes) whatever the
// size claims.
void checkHeapBound(size_t fileBytes, const std::string& path) {
    const int64_t reported = qvseams::plan().reportedFileSize;
    const uint64_t size = reported >= 0 ? uint64_t(reported) : uint64_t{fileBytes};
    const uint64_t pathCopy = 2 * (uint64_t{path.size()} + 1);
    fuzz::checkHeapBound("fuzz_plugin (open)", largestOpenRequest,
                         std::max(std::min<uint64_t>(4 * size, 32767 * 12) + 16, pathCopy));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startInput(size);
    fuzz::Trailer t(data, size);
    const auto kind = static_cast<FaultKind>(t.byte() % faultKinds);
    const uint8_t nth = t.byte();
    const uint8_t order = t.byte();

    qvhost::HostOptions options;
    options.relocateBlocks = (order & 0x80) != 0;
    // The host decides how large a frame it accepts; the plug-in's work is bounded per pixel
    // of the frame, which is what a run measures.
    options.maxFrameBytes = int64_t{4} << 20;
    options.keepCachedFrames = false;
    startPlan();
    qvseams::Fault fault;
    switch (kind) {
    case noFault:
        break;
    case failNewHandle:
        options.failNewHandleAt = 1 + nth % 4;
        break;
    case failCreateFrame:
        options.failCreateFrameAt = 1 + nth % 2;
        break;
    case failFbufNew:
        options.failFbufNewAt = 1 + nth % 2;
        break;
    case failHeapAllocate:
        fault.ops = qvseams::opBit(seamHeapAllocate);
        break;
    case failHeapZeroAllocate:
        fault.ops = qvseams::opBit(seamHeapZeroAllocate);
        break;
    case failSeek:
        fault.ops = qvseams::opBit(seamFileSeek);
        break;
    case failReadNothing:
        fault.ops = qvseams::opBit(seamFileRead);
        fault.shortBy = INT32_MAX;
        break;
    case failReadOneShort:
        fault.ops = qvseams::opBit(seamFileRead);
        fault.shortBy = 1;
        break;
    case failReadShortBy:
        fault.ops = qvseams::opBit(seamFileRead);
        fault.shortBy = 2 + nth / 16;
        break;
    case failFileCreate:
        fault.ops = qvseams::opBit(seamFileCreate);
        break;
    default:
        fault.ops = qvseams::opBit(seamPathString);
        break;
    }
    fault.at = 1 + nth % 16;
    if (fault.ops != 0)
        qvseams::plan().faults.push_back(fault);
    if (order & 0x10)
        qvseams::plan().reportedFileSize = largeFileSize;

    const std::string path = fuzz::serveAsFile(t.payload(), t.payloadSize());
    if (kind != noFault) {
        const Run run = runSequence(path, order, options, kind);
        if (!openResultAllowed(kind, run.open, qvseams::plan().faultsFired > 0))
            finding("open result not allowed for the fault", run.open);
        checkHeapBound(t.payloadSize(), path);
        return 0;
    }

    options.freshFill = 0x00;
    const Run zeros = runSequence(path, order, options, kind);
    if (!openResultAllowed(kind, zeros.open, false))
        finding("open result not allowed without a fault", zeros.open);
    options.freshFill = 0xFF;
    const Run ones = runSequence(path, order, options, kind);
    if (ones.open != zeros.open || ones.frames.size() != zeros.frames.size())
        finding("results depend on the fill of fresh host memory", ones.open);
    for (std::size_t i = 0; i < zeros.frames.size(); ++i) {
        if (zeros.frames[i].bgra != ones.frames[i].bgra)
            finding("a frame depends on the fill of fresh host memory", static_cast<long>(i));
        if (zeros.frames[i].bgra != zeros.frames[0].bgra)
            finding("a second import gave another frame", static_cast<long>(i));
    }
    checkHeapBound(t.payloadSize(), path);
    return 0;
}
