// Fault-injection sweeps through the real module (the probe build, with the seam): for a sample
// of the real corpus and a generated matrix, every allocation, every seek and every read fails
// in turn (reads also deliver 0, 1 and n - 1 bytes first). Each run must answer the code the
// failure tables name for where the fault struck, give back every handle, buffer and pixel
// buffer, leave the host's records sound, and leave every import the fault did not touch
// identical to the clean one. Clean runs also show that no fill of fresh host or heap memory
// reaches a frame, and that no single allocation exceeds what the file or one strip justifies.
#include "frame/import_checks.h"
#include "frame/strip_source.h"
#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/codecs/mem_tiff.h"
#include "tests/faults/heap_fill.h"
#include "tests/frame/extended_cases.h"
#include "tests/helpers/host_checks.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"
#include "tests/helpers/tiff_matrix.h"
#include "tests/seams/seam_plan.h"
#include "tiff/extended_image_info.h"
#include "tiff/tiff_image_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using qvseams::plan;
namespace Info = TiffImageInfo;
namespace X = ExtendedImageInfo;

// The module a sweep runs through: the standard probe build, or the extended one, which decodes
// a row of chunks from buffers of its own and, with helpers, its compressed chunks through the
// strip window.
struct Target {
    qvhost::PluginModule& module;
    bool extended;
};

// Where in the host's sequence of calls an operation happened (the seam plan's stage).
enum Phase : int {
    phaseOpen,
    phaseQueries,
    phaseImport,
    phaseImportAgain,
    phaseReopen,
    phaseImportKept,
    phaseClose,
    phaseCount
};

// Host-side faults are counted by the host; they share the numbering after the seam's ops.
enum FaultOp : int32_t {
    opNewHandle = qvseams::opCount,
    opCreateFrame,
    opFbufNew,
};

struct Fault {
    int32_t op = -1;
    int nth = 0;
    int64_t deliver = -1; // reads only
};

constexpr uint32_t importerId = 0x5151;

struct Outcome {
    ImportResult open = -1, import = -1, importAgain = -1, reopen = -1, importKept = -1;
    qvhost::CachedFrame frame, frameAgain, frameKept;
    std::vector<char> info; // the TiffImageInfo block after open
    std::size_t liveHandles = 0, livePixelBuffers = 0;
    std::vector<std::string> problems;
    int newHandleCalls = 0, createFrameCalls = 0, fbufNewCalls = 0;
    // Host calls made by the end of each phase, to place a host-side fault.
    int createFrameBy[phaseCount] = {}, fbufNewBy[phaseCount] = {};
    uint64_t largestHostBlock = 0;
    uint64_t fileBytes = 0;
    // For each seam operation, the place of each of its calls among its phase's calls of it.
    std::vector<int> ordinals[qvseams::opCount];
    // Calls of each seam operation in the first import; and in the serial import of the same
    // file (the extended module's own buffers: any allocation after them is for helpers).
    int importCalls[qvseams::opCount] = {};
    int serialImportCalls[qvseams::opCount] = {};
};

uint64_t fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<uint64_t>(in.tellg()) : 0;
}

// open, file information, frame size, describe, import twice, close, open again with the kept
// block, import, close, release: what a host does with one file.
Outcome runSequence(const Target& target, const std::string& path, const Fault& fault,
                    uint8_t freshFill = 0xA5) {
    qvhost::HostOptions options;
    options.freshFill = freshFill;
    options.recordCalls = true;
    options.keepCachedFrames = false;
    if (fault.op == opNewHandle)
        options.failNewHandleAt = fault.nth;
    if (fault.op == opCreateFrame)
        options.failCreateFrameAt = fault.nth;
    if (fault.op == opFbufNew)
        options.failFbufNewAt = fault.nth;
    qvseams::reset();
    if (fault.op >= 0 && fault.op < qvseams::opCount) {
        qvseams::Fault planned = qvseams::failAt(qvseams::opBit(fault.op), fault.nth);
        planned.deliver = fault.deliver;
        plan().faults = {planned};
    }

    Outcome o;
    o.fileBytes = fileSize(path);
    int countedStage = -1;
    int inStage[qvseams::opCount] = {};
    plan().onOperation = [&](int32_t op, uint64_t) {
        if (op < 0 || op >= qvseams::opCount)
            return;
        if (plan().stage != countedStage) {
            countedStage = plan().stage;
            std::fill(std::begin(inStage), std::end(inStage), 0);
        }
        o.ordinals[op].push_back(++inStage[op]);
        if (countedStage == phaseImport)
            ++o.importCalls[op];
    };
    {
        qvhost::ReferenceHost host(options);
        qvhost::PluginDriver driver(target.module.entry(), host);
        qvhost::FileSlots slots;
        auto mark = [&](Phase done) {
            o.createFrameBy[done] = host.createFrameCalls();
            o.fbufNewBy[done] = host.fbufNewCalls();
        };
        plan().stage = phaseOpen;
        o.open = driver.open(path, slots, 0, importerId);
        if (o.open == resultOk) {
            const char* block = *slots.privateData;
            o.info.assign(block, block + host.handleSize(slots.privateData));
            plan().stage = phaseQueries;
            qvhost::FileInfo fileInfo;
            int32_t w = 0, h = 0;
            std::string text;
            EXPECT_EQ(driver.fileInfo(slots, fileInfo), resultOk);
            EXPECT_EQ(driver.frameSize(slots, w, h), resultOk);
            EXPECT_EQ(driver.describe(slots, text), resultOk);
            plan().stage = phaseImport;
            o.import = driver.importFrame(slots, o.frame);
            mark(phaseImport);
            plan().stage = phaseImportAgain;
            o.importAgain = driver.importFrame(slots, o.frameAgain);
            mark(phaseImportAgain);
            plan().stage = phaseClose;
            EXPECT_EQ(driver.close(slots), resultOk);
            plan().stage = phaseReopen;
            o.reopen = driver.open(path, slots, 0, importerId);
            if (o.reopen == resultOk) {
                plan().stage = phaseImportKept;
                o.importKept = driver.importFrame(slots, o.frameKept);
                mark(phaseImportKept);
            }
            plan().stage = phaseClose;
            EXPECT_EQ(driver.close(slots), resultOk);
            EXPECT_EQ(driver.release(slots), resultOk);
        }
        o.liveHandles = host.liveHandles();
        o.livePixelBuffers = host.livePixelBuffers();
        o.problems = host.problems();
        o.newHandleCalls = host.newHandleCalls();
        o.createFrameCalls = host.createFrameCalls();
        o.fbufNewCalls = host.fbufNewCalls();
        for (const std::string& line : host.callLog())
            if (line.rfind("newHandle ", 0) == 0)
                o.largestHostBlock =
                    std::max<uint64_t>(o.largestHostBlock, std::stoull(line.substr(10)));
    }
    plan().onOperation = nullptr;
    return o;
}

// The strip size above which the sweep's module streams strips (the strip source's own, or
// what a case sets through the seam).
int64_t streamedAbove = importcheck::streamedStripBytes;

bool isMemoryOp(int32_t op) {
    return op == seamHeapAllocate || op == seamHeapZeroAllocate || op == seamFileCreate ||
           op == seamPathString || op == opNewHandle;
}

// An import's own scratch buffers, its first allocations: the strip buffer and the read buffer
// of a compressed image, both unfilled, and the decoder's state where its strips are streamed,
// or the zero-filled read buffer of an uncompressed one. Any later allocation is memory for
// decode helpers.
constexpr int importScratchBuffers(bool compressed, bool streamed) {
    return compressed ? (streamed ? 3 : 2) : 1;
}
constexpr int32_t importScratchOp(bool compressed) {
    return compressed ? seamHeapAllocate : seamHeapZeroAllocate;
}
constexpr ImportResult answerAsClean = -3;

// The code the failure tables name for a fault injected in a phase; ordinal: the failed call's
// place among the phase's calls of op.
ImportResult expectedAt(bool extended, int phase, int32_t op, int64_t deliver, uint32_t readCount,
                        bool compressed, bool streamed, int ordinal, int serialCalls) {
    switch (phase) {
    case phaseOpen:
    case phaseReopen:
        if (op == seamFileOpen)
            return resultOpenFailed;
        return isMemoryOp(op) ? resultOutOfMemory : resultReadFailed;
    case phaseImport:
    case phaseImportAgain:
    case phaseImportKept:
        if (op == opCreateFrame)
            return resultCannotCreateFrame;
        // The extended import's own buffers are those the serial one asks for, first; without
        // memory for helpers after them it goes on serially.
        if (extended && (op == seamHeapAllocate || op == seamHeapZeroAllocate))
            return ordinal > serialCalls ? answerAsClean : resultGeneralError;
        // Without memory for helpers the import goes on serially: as the clean run.
        if ((op == seamHeapAllocate || op == seamHeapZeroAllocate) &&
            (op != importScratchOp(compressed) ||
             ordinal > importScratchBuffers(compressed, streamed)))
            return answerAsClean;
        // A read of an uncompressed strip that delivers part of its count is not a failure:
        // the pass converts what came (resultOk or, when the file then runs dry, 1).
        if (op == seamFileRead && !compressed && deliver > 0 && deliver < int64_t{readCount})
            return -1;
        return resultGeneralError;
    default:
        return -2; // no fault site
    }
}

struct Tally {
    long runs = 0, faultsInjected = 0, checkFailures = 0;
    long filesWithHelpers = 0; // extended files whose clean import used the helpers' window
    double largestPerInputByte = 0;
    uint64_t largestAllocation = 0;
    std::string largestWhere;
};

// The bytes the import of this image may need at once: the file itself (read buffers), one
// decoded strip, one strip's rows of the frame (converted on helpers), or one pass of 16
// uncompressed rows.
uint64_t justifiedBytes(const Outcome& clean) {
    uint64_t need = clean.fileBytes;
    if (clean.info.size() >= X::headerSize && X::hasMark(clean.info.data())) {
        // The extended block: a row of chunks (strips or tiles) of every plane decoded at once,
        // and one chunk's rows, beside the chunk table's block. A strip's chunk width is the
        // image's.
        const char* info = clean.info.data();
        const int64_t rowBytes = std::max<int32_t>(0, X::RowBytes::get(info));
        const int64_t height = std::max<int16_t>(0, X::Height::get(info));
        const int64_t width = std::max<int32_t>(0, X::Width::get(info));
        const bool tiled = X::TileLength::get(info) > 0;
        const int64_t chunkLength = tiled ? X::TileLength::get(info)
                                          : std::min<int64_t>(X::RowsPerStrip::get(info), height);
        const int64_t planes = X::PlanarConfig::get(info) == X::planarSeparate
                                   ? std::max<int16_t>(1, X::SamplesPerPixel::get(info))
                                   : 1;
        const int64_t pixelBits =
            (planes > 1 ? 1 : X::SamplesPerPixel::get(info)) * int64_t{X::BitsPerSample::get(info)};
        const int64_t chunkRowBytes =
            tiled ? (int64_t{X::TileWidth::get(info)} * pixelBits + 7) / 8 : rowBytes;
        need = std::max<uint64_t>(need, uint64_t(planes * chunkLength * rowBytes));
        need = std::max<uint64_t>(need, uint64_t(chunkLength * chunkRowBytes));
        need = std::max<uint64_t>(need, uint64_t(chunkLength * 4 * width));
        need = std::max<uint64_t>(need, uint64_t(16 * rowBytes));
        need = std::max<uint64_t>(need, uint64_t(X::blockSize(X::ChunkCount::get(info))));
        // Stored chunks are read through a buffer of a fixed 256 KiB whatever the file's size:
        // bounded, and the pieces a large stored chunk is read in.
        if (X::Compression::get(info) == Info::compressionNone)
            need = std::max<uint64_t>(need, uint64_t{256} << 10);
    } else if (clean.info.size() >= Info::minimumBlockSize) {
        const char* info = clean.info.data();
        const int64_t rowBytes = std::max<int32_t>(0, Info::RowBytes::get(info));
        const int64_t height = std::max<int16_t>(0, Info::Height::get(info));
        const int64_t rps = std::max<int16_t>(0, Info::RowsPerStrip::get(info));
        need = std::max<uint64_t>(need, uint64_t(std::min(rps, height) * rowBytes));
        const int64_t width = std::max<int32_t>(0, Info::Width::get(info));
        need = std::max<uint64_t>(need, uint64_t(std::min(rps, height) * 4 * width));
        need = std::max<uint64_t>(need, uint64_t(16 * rowBytes));
        // The strip table's block: 8 bytes per strip the file lists.
        need = std::max<uint64_t>(need, Info::blockSize(Info::StripCount::get(info)));
    }
    return need;
}
constexpr uint64_t allocationSlack = 4096;

int failedParts() {
    const ::testing::TestResult* r =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failed = 0;
    for (int i = 0; i < r->total_part_count(); ++i)
        failed += r->GetTestPartResult(i).failed() ? 1 : 0;
    return failed;
}

bool sameFrame(const qvhost::CachedFrame& a, const qvhost::CachedFrame& b) {
    return a.width == b.width && a.height == b.height && a.bgra == b.bgra;
}

// One faulted run against the clean one; false when a check failed.
bool checkFaulted(const Target& target, const std::string& name, const Outcome& clean,
                  const Fault& fault, uint32_t readCount, Tally& tally) {
    const Outcome o = runSequence(target, name, fault);
    ++tally.runs;
    int fired = plan().faults.empty() ? -1 : plan().faults.front().firedStage;
    if (fault.op == opNewHandle)
        fired = phaseOpen; // only the directory reader asks for blocks
    if (fault.op == opCreateFrame || fault.op == opFbufNew) {
        const int* by = fault.op == opCreateFrame ? clean.createFrameBy : clean.fbufNewBy;
        for (int phase : {phaseImport, phaseImportAgain, phaseImportKept})
            if (fired < 0 && by[phase] >= fault.nth)
                fired = phase;
    }
    // The faulted run is the clean one up to the fault.
    const int ordinal = fault.op >= 0 && fault.op < qvseams::opCount &&
                                fault.nth <= int(clean.ordinals[fault.op].size())
                            ? clean.ordinals[fault.op][std::size_t(fault.nth - 1)]
                            : 0;
    const bool compressed = clean.info.size() >= Info::minimumBlockSize &&
                            Info::Compression::get(clean.info.data()) != Info::compressionNone;
    // Strips above the streaming size are decoded a band at a time; a read that fails inside
    // one ends the import after its rows before (not compared: the import fails).
    const bool streamed = compressed && int64_t{std::min(Info::RowsPerStrip::get(clean.info.data()),
                                                         Info::Height::get(clean.info.data()))} *
                                                Info::RowBytes::get(clean.info.data()) >
                                            streamedAbove;
    SCOPED_TRACE("op " + std::to_string(fault.op) + " #" + std::to_string(fault.nth) + " deliver " +
                 std::to_string(fault.deliver) + " fired in phase " + std::to_string(fired));
    const int partsBefore = failedParts();

    EXPECT_EQ(o.liveHandles, 0u);
    EXPECT_EQ(o.livePixelBuffers, 0u);
    std::string problems;
    for (const std::string& p : o.problems)
        problems += p + "; ";
    EXPECT_EQ(problems, "");

    auto frameOf = [&](int phase) -> const qvhost::CachedFrame& {
        return phase == phaseImport        ? o.frame
               : phase == phaseImportAgain ? o.frameAgain
                                           : o.frameKept;
    };
    // Each phase either met the fault (its code) or must answer as in the clean run.
    auto phaseResult = [&](int phase, ImportResult got, ImportResult want) {
        if (phase != fired) {
            EXPECT_EQ(got, want) << "phase " << phase;
            return;
        }
        const int serialCalls =
            fault.op >= 0 && fault.op < qvseams::opCount ? clean.serialImportCalls[fault.op] : 0;
        const ImportResult code = expectedAt(target.extended, phase, fault.op, fault.deliver,
                                             readCount, compressed, streamed, ordinal, serialCalls);
        if (code == answerAsClean) {
            EXPECT_EQ(got, want) << "phase " << phase;
            if (got == resultOk) {
                EXPECT_TRUE(sameFrame(frameOf(phase), clean.frame)) << "phase " << phase;
            }
        } else if (code == -1) {
            EXPECT_TRUE(got == resultOk || got == resultGeneralError) << got;
        } else {
            EXPECT_EQ(got, code) << "phase " << phase;
        }
    };
    phaseResult(phaseOpen, o.open, clean.open);
    if (o.open == resultOk && clean.open == resultOk) {
        phaseResult(phaseImport, o.import, clean.import);
        phaseResult(phaseImportAgain, o.importAgain, clean.importAgain);
        phaseResult(phaseReopen, o.reopen, clean.reopen);
        if (o.reopen == resultOk)
            phaseResult(phaseImportKept, o.importKept, clean.importKept);
        // An import the fault did not touch gives the clean frame: a failure leaves nothing
        // behind that changes the next import.
        if (fired != phaseImport && o.import == resultOk) {
            EXPECT_TRUE(sameFrame(o.frame, clean.frame)) << "first import";
        }
        if (fired != phaseImportAgain && o.importAgain == resultOk) {
            EXPECT_TRUE(sameFrame(o.frameAgain, clean.frame)) << "second import";
        }
        if (fired != phaseImportKept && o.importKept == resultOk) {
            EXPECT_TRUE(sameFrame(o.frameKept, clean.frame)) << "import from the kept block";
        }
    }
    if (fired >= 0)
        ++tally.faultsInjected;
    const bool ok = failedParts() == partsBefore;
    if (!ok)
        ++tally.checkFailures;
    return ok;
}

// Clean runs with fresh host blocks, pixel buffers and heap blocks filled with 0x00 and with
// 0xFF: the frames must agree, so no byte the plug-in did not write reaches a frame.
void checkFreshFill(const Target& target, const std::string& path, const Outcome& clean,
                    Tally& tally) {
    const Fault none;
    qvfault::setHeapFill(0x00);
    const Outcome zeros = runSequence(target, path, none, 0x00);
    qvfault::setHeapFill(0xFF);
    const Outcome ones = runSequence(target, path, none, 0xFF);
    qvfault::setHeapFill(-1);
    tally.runs += 2;
    EXPECT_EQ(zeros.open, clean.open);
    EXPECT_EQ(ones.open, clean.open);
    EXPECT_EQ(zeros.import, clean.import);
    EXPECT_EQ(ones.import, clean.import);
    EXPECT_TRUE(sameFrame(zeros.frame, ones.frame)) << "a frame shows fresh memory";
    EXPECT_TRUE(sameFrame(zeros.frameKept, ones.frameKept)) << "a frame shows fresh memory";
}

// Every fault site of one file in turn.
void sweepFile(const Target& target, const std::string& path, Tally& tally) {
    SCOPED_TRACE(path);
    Outcome clean = runSequence(target, path, Fault{});
    ++tally.runs;
    ASSERT_EQ(clean.liveHandles, 0u);
    ASSERT_EQ(clean.livePixelBuffers, 0u);
    ASSERT_TRUE(clean.problems.empty()) << clean.problems.front();
    const qvseams::Plan seen = plan();
    if (target.extended) {
        const qvtest::ThreadSetting serial("1");
        const Outcome alone = runSequence(target, path, Fault{});
        std::copy(std::begin(alone.importCalls), std::end(alone.importCalls),
                  std::begin(clean.serialImportCalls));
        ++tally.runs;
        // Memory beyond the serial import's: the chunks went through the helpers' window.
        if (clean.importCalls[seamHeapAllocate] > alone.importCalls[seamHeapAllocate])
            ++tally.filesWithHelpers;
    }
    const std::vector<uint64_t> readCounts = seen.args(qvseams::opBit(seamFileRead));
    if (clean.open == resultOk) {
        // Imports of one file agree with each other, from the kept block too.
        if (clean.import == resultOk) {
            EXPECT_EQ(clean.importAgain, resultOk);
            EXPECT_TRUE(sameFrame(clean.frameAgain, clean.frame));
            EXPECT_EQ(clean.importKept, resultOk);
            EXPECT_TRUE(sameFrame(clean.frameKept, clean.frame));
        }
        EXPECT_EQ(clean.reopen, resultOk);
    }

    // Bounded resources: no single allocation beyond what the file or one strip justifies.
    const uint64_t justified = justifiedBytes(clean);
    const uint64_t largest = std::max(seen.largestHeap, clean.largestHostBlock);
    EXPECT_LE(largest, justified + allocationSlack) << "justified " << justified;
    if (clean.fileBytes > 0) {
        const double perByte = double(largest) / double(clean.fileBytes);
        if (perByte > tally.largestPerInputByte) {
            tally.largestPerInputByte = perByte;
            tally.largestWhere = path;
        }
    }
    tally.largestAllocation = std::max(tally.largestAllocation, largest);

    checkFreshFill(target, path, clean, tally);

    for (int32_t op : {seamHeapAllocate, seamHeapZeroAllocate, seamFileCreate, seamPathString,
                       seamFileOpen, seamFileSeek}) {
        for (int k = 1; k <= seen.calls[static_cast<std::size_t>(op)]; ++k)
            checkFaulted(target, path, clean, Fault{op, k, -1}, 0, tally);
    }
    for (int k = 1; k <= seen.calls[seamFileRead]; ++k) {
        const auto n = static_cast<uint32_t>(readCounts[static_cast<std::size_t>(k - 1)]);
        std::vector<int64_t> delivers{0};
        for (int64_t d : {int64_t{1}, int64_t{n} - 1})
            if (d > 0 && d < int64_t{n} &&
                std::find(delivers.begin(), delivers.end(), d) == delivers.end())
                delivers.push_back(d);
        for (int64_t d : delivers)
            checkFaulted(target, path, clean, Fault{seamFileRead, k, d}, n, tally);
    }
    for (int k = 1; k <= clean.newHandleCalls; ++k)
        checkFaulted(target, path, clean, Fault{opNewHandle, k, -1}, 0, tally);
    for (int k = 1; k <= clean.createFrameCalls; ++k)
        checkFaulted(target, path, clean, Fault{opCreateFrame, k, -1}, 0, tally);
    for (int k = 1; k <= clean.fbufNewCalls; ++k)
        checkFaulted(target, path, clean, Fault{opFbufNew, k, -1}, 0, tally);
}

void printTally(const char* what, const Tally& t) {
    std::printf("[sweep] %s: %ld runs, %ld faults injected, %ld runs with a failed check, %ld "
                "files through helpers; largest allocation %llu bytes, at most %.1f bytes per "
                "input byte (%.1f MiB per MiB) in %s\n",
                what, t.runs, t.faultsInjected, t.checkFailures, t.filesWithHelpers,
                static_cast<unsigned long long>(t.largestAllocation), t.largestPerInputByte,
                t.largestPerInputByte, t.largestWhere.c_str());
    std::printf("[sweep] fresh heap fill steered: %s\n",
                qvfault::heapFillAvailable() ? "yes" : "no (the allocator bypasses the hook)");
}

// Files of the real corpus small enough to sweep: frames up to 300 000 pixels in up to 64
// strips, every third of them in manifest order, and every small file meant to be refused (only
// those when refusedOnly).
std::vector<std::string> corpusSample(bool refusedOnly = false) {
    std::ifstream in(qvtest::corpusDir() + "/MANIFEST.tsv");
    std::vector<std::string> files;
    std::string line;
    std::getline(in, line);
    int index = 0;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string s; std::getline(fields, s, '\t');)
            f.push_back(s);
        if (f.size() < 20)
            continue;
        const long pixels = std::atol(f[11].c_str()) * std::atol(f[12].c_str());
        const long strips = std::atol(f[19].c_str());
        const bool refused = f[1] != "in";
        if (pixels > 300000 || strips > 64)
            continue;
        if (refused || (!refusedOnly && index++ % 3 == 0))
            files.push_back(qvtest::corpusDir() + "/" + f[0]);
    }
    return files;
}

// Each sweep runs with decode helpers (three threads per frame) and serially.
class FaultSweep : public ::testing::TestWithParam<const char*> {
  protected:
    qvtest::ThreadSetting threads{GetParam()};
};

TEST_P(FaultSweep, RealCorpusSample) {
    ASSERT_TRUE(qvtest::probeModule().loaded()) << qvtest::probeModule().error();
    const Target target{qvtest::probeModule(), false};
    const std::vector<std::string> files = corpusSample();
    ASSERT_GT(files.size(), 20u) << qvtest::corpusDir();
    Tally tally;
    for (const std::string& file : files)
        sweepFile(target, file, tally);
    std::printf("[sweep] corpus sample: %zu files\n", files.size());
    printTally("corpus sample", tally);
    EXPECT_EQ(tally.checkFailures, 0);
}

TEST_P(FaultSweep, GeneratedMatrix) {
    ASSERT_TRUE(qvtest::probeModule().loaded()) << qvtest::probeModule().error();
    const Target target{qvtest::probeModule(), false};
    // One case per compression, layout, byte order and predictor, in strips of 7 rows: every
    // coder, the colour map, grown blocks and multi-strip walks.
    Tally tally;
    int cases = 0;
    std::vector<std::string> taken;
    for (const qvtest::MatrixCase& c : qvtest::matrixCases()) {
        if (c.width != 9 || c.rowsPerStrip != 7)
            continue;
        const std::string key = c.kind();
        if (std::find(taken.begin(), taken.end(), key) != taken.end())
            continue;
        taken.push_back(key);
        qvtest::TempFile file = qvtest::TempFile::reserve();
        qvtest::writeMatrixFile(c, file.path());
        SCOPED_TRACE(c.name());
        sweepFile(target, file.path(), tally);
        ++cases;
    }
    std::printf("[sweep] generated matrix: %d cases\n", cases);
    printTally("generated matrix", tally);
    EXPECT_EQ(tally.checkFailures, 0);
}

// Files the matrix cannot make: an uncompressed image whose rows straddle strips, a strip
// table that ends early, byte counts inferred from the file size, and a compressed strip with
// prediction the import cannot undo.
TEST_P(FaultSweep, HandBuiltEdges) {
    ASSERT_TRUE(qvtest::probeModule().loaded()) << qvtest::probeModule().error();
    const Target target{qvtest::probeModule(), false};
    using namespace qvtest;
    std::vector<std::vector<uint8_t>> files;
    {
        TiffBuilder b;
        b.entry(tagImageWidth, SHORT, 1, 3);
        b.entry(tagImageLength, SHORT, 1, 20);
        b.entry(tagBitsPerSample, SHORT, 1, 8);
        b.strips(
            {std::vector<uint8_t>(5, 1), std::vector<uint8_t>(5, 2), std::vector<uint8_t>(50, 3)});
        files.push_back(b.build());
    }
    {
        TiffBuilder b(BigEndian);
        b.entry(tagImageWidth, SHORT, 1, 8);
        b.entry(tagImageLength, SHORT, 1, 40);
        b.entry(tagBitsPerSample, SHORT, 1, 8);
        b.entry(tagCompression, SHORT, 1, 32773);
        b.entry(tagRowsPerStrip, SHORT, 1, 10);
        b.strips({{0xF9, 0x11}, {0xF9, 0x22}}); // two strips of 10 rows for 40 rows
        files.push_back(b.build());
    }
    {
        TiffBuilder b;
        b.entry(tagImageWidth, SHORT, 1, 16);
        b.entry(tagImageLength, SHORT, 1, 4);
        const uint32_t at = b.data(std::vector<uint8_t>(8, 0x5A));
        b.entry(tagStripOffsets, LONG, 1, at); // no StripByteCounts: inferred from the size
        files.push_back(b.build());
    }
    {
        TiffBuilder b;
        b.entry(tagImageWidth, SHORT, 1, 8);
        b.entry(tagImageLength, SHORT, 1, 2);
        b.entry(tagCompression, SHORT, 1, 32773);
        b.entry(tagPredictor, SHORT, 1, 2); // 1-bit samples: prediction cannot be undone
        b.strips({{0x01, 0xAA, 0x55}});
        files.push_back(b.build());
    }
    {
        // One PackBits strip, streamed (below), whose bytes span two read chunks: literal rows
        // of noise, then repeats.
        constexpr uint32_t width = 1024, height = 1100, noisyRows = 300;
        std::vector<uint8_t> strip;
        uint32_t seed = 1;
        for (uint32_t i = 0; i < noisyRows * width / 128; ++i) {
            strip.push_back(127);
            for (int k = 0; k < 128; ++k) {
                seed = seed * 1103515245u + 12345u;
                strip.push_back(uint8_t(seed >> 16));
            }
        }
        for (uint32_t i = 0; i < (height - noisyRows) * width / 128; ++i)
            strip.insert(strip.end(), {0x81, uint8_t(i)});
        TiffBuilder b;
        b.entry(tagImageWidth, SHORT, 1, width);
        b.entry(tagImageLength, SHORT, 1, height);
        b.entry(tagBitsPerSample, SHORT, 1, 8);
        b.entry(tagCompression, SHORT, 1, 32773);
        b.strips({strip});
        files.push_back(b.build());
    }
    Tally tally;
    for (std::size_t i = 0; i < files.size(); ++i) {
        TempFile file(files[i]);
        // The last file's strip is streamed.
        streamedAbove = i + 1 == files.size() ? 64 << 10 : importcheck::streamedStripBytes;
        qvseams::setStreamedStripBytes(i + 1 == files.size() ? streamedAbove : -1);
        sweepFile(target, file.path(), tally);
    }
    qvseams::setStreamedStripBytes(-1);
    streamedAbove = importcheck::streamedStripBytes;
    printTally("hand-built edges", tally);
    EXPECT_EQ(tally.checkFailures, 0);
}

// The extended module over the small corpus files the standard one refuses and it opens.
TEST_P(FaultSweep, ExtendedCorpusSample) {
    ASSERT_TRUE(qvtest::extendedProbeModule().loaded()) << qvtest::extendedProbeModule().error();
    const Target target{qvtest::extendedProbeModule(), true};
    Tally tally;
    int swept = 0;
    for (const std::string& file : corpusSample(true)) {
        if (runSequence(target, file, Fault{}).open != resultOk)
            continue;
        sweepFile(target, file, tally);
        ++swept;
    }
    std::printf("[sweep] extended corpus sample: %d files\n", swept);
    printTally("extended corpus sample", tally);
    EXPECT_GT(swept, 5);
    if (std::string(GetParam()) != "1") {
        EXPECT_GT(tally.filesWithHelpers, 0);
    }
    EXPECT_EQ(tally.checkFailures, 0);
}

// The extended module over one made file of each layout kind it adds, in strips of 3 rows (a
// partial last one) or two tiles across (an edge tile).
TEST_P(FaultSweep, ExtendedLayouts) {
    ASSERT_TRUE(qvtest::extendedProbeModule().loaded()) << qvtest::extendedProbeModule().error();
    const Target target{qvtest::extendedProbeModule(), true};
    using extcases::Case;
    using extcases::Layout;
    const Layout gray8{1, 8, 0, -1}, bilevel{0, 1, 0, -1};
    // {layout, compression, big-endian, tiled, planes, predictor, FillOrder 2, width, height}
    std::vector<Case> cases = {
        {gray8, 5, false, true, false, true, false, 20, 7},              // tiles, LZW
        {{2, 8, 0, -1}, 32773, true, false, true, false, false, 9, 7},   // planes in strips
        {{2, 16, 1, 2}, 8, false, true, true, true, false, 20, 7},       // planes in tiles
        {{2, 16, 0, -1}, 5, true, false, false, true, false, 9, 7},      // 16-bit, predicted
        {{1, 8, 1, 2}, 1, false, false, false, false, false, 9, 7},      // gray + alpha
        {{1, 16, 1, 1}, 32946, true, false, false, false, false, 9, 7},  // 16-bit gray + alpha
        {{5, 8, 0, -1}, 1, false, false, false, false, false, 9, 7},     // CMYK
        {{3, 2, 0, -1}, 32773, false, false, false, false, false, 9, 7}, // 2-bit palette
        {{1, 2, 0, -1}, 1, true, false, false, false, false, 9, 7},      // 2-bit gray
        {bilevel, 3, false, false, false, false, false, 9, 7},           // Group 3 1-D
        {bilevel, 3, true, false, false, false, true, 9, 7},             // 2-D, FillOrder 2
        {bilevel, 4, false, true, false, false, false, 20, 7},           // Group 4 in tiles
        {{2, 8, 0, -1}, 8, false, false, false, true, false, 9, 7},      // Deflate, predicted
        {gray8, 5, true, false, false, false, true, 9, 7},               // FillOrder 2
        {gray8, 1, false, false, false, false, false, 9, 7},             // BigTIFF (below)
    };
    cases[10].t4Options = 1;
    cases.back().bigTiff = true;
    const codectest::QuietLibtiff quiet; // the old Deflate code's warning
    std::mt19937 rng(28);
    Tally tally;
    long compressedCases = 0;
    for (Case& c : cases) {
        c.rowsPerStrip = 3;
        compressedCases += c.compression != 1 ? 1 : 0;
        SCOPED_TRACE(c.name());
        extcases::Samples v = extcases::sampleValues(c, rng);
        std::vector<uint16_t> map(3u << std::max(c.layout.bits, 1));
        for (auto& m : map)
            m = uint16_t(rng() | 0x100);
        qvtest::TempFile file = qvtest::TempFile::reserve();
        ASSERT_TRUE(extcases::writeCase(c, v, map, file.path()));
        const Outcome clean = runSequence(target, file.path(), Fault{});
        ASSERT_EQ(clean.open, resultOk);
        ASSERT_EQ(clean.import, resultOk);
        sweepFile(target, file.path(), tally);
    }
    printTally("extended layouts", tally);
    // Every compressed case (each has more than one chunk) decodes on helpers where asked.
    if (std::string(GetParam()) != "1") {
        EXPECT_EQ(tally.filesWithHelpers, compressedCases);
    }
    EXPECT_EQ(tally.checkFailures, 0);
}

INSTANTIATE_TEST_SUITE_P(Threads, FaultSweep, ::testing::Values("3", "1"), [](const auto& info) {
    return std::string(info.param) == "1" ? "serial" : "helpers";
});

} // namespace
