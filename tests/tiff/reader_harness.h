// Runs readTiffDirectory over bytes written to a temporary file, with the reference host's
// relocating memory blocks,
// and checks what every run must leave: on success exactly one live block holding the result,
// on failure no live block and the slot untouched.
#pragma once

#include "contract/host_contract.h"
#include "fileio/file_object.h"
#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/helpers/host_checks.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"
#include "tests/seams/seam_plan.h"
#include "tiff/directory_reader.h"
#include "tiff/tiff_image_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qvtest {

// The fill of the block made by the reader's N-th newHandle call: each block's own, so a byte
// shows which block it came from.
inline uint8_t blockFill(int call) { return static_cast<uint8_t>(0xE0 + call - 1); }

struct ReadOutcome {
    ImportResult result = -1;
    bool gotBlock = false;
    std::vector<uint8_t> block;          // a copy of the returned block
    std::vector<int32_t> requestedSizes; // newHandle byte counts, in order
    uint64_t fileSize = 0;
    int heapCalls = 0; // seam counts during the reader's run
    int fileCalls = 0;
    uint64_t largestHeapRequest = 0;

    const void* info() const { return block.data(); }
    int32_t stripCount() const { return TiffImageInfo::StripCount::get(info()); }
    int32_t byteCount(int32_t i) const { return TiffImageInfo::stripByteCount(info(), i); }
    int32_t offset(int32_t i) const { return TiffImageInfo::stripOffset(info(), i); }
    uint8_t color(int channel, int index) const {
        return TiffImageInfo::colorMapEntry(info(),
                                            static_cast<std::size_t>(256 * channel + index));
    }
};

struct ReadOptions {
    bool loadStrips = true;
    int failNewHandleAt = 0;
    int failHeapAt = 0; // through the plug-in's seam, counted over the reader's run only
    int failFileAt = 0; // seeks and reads together
    DirectoryReport* report = nullptr; // asked of the reader when given
};

#ifndef QUORVANE_EXTENDED
// The block the extended build's reader makes of a file that the standard reader accepted must
// be the same byte for byte (the importerId aside, which only the open selector writes), so
// that saved projects move between the two modules. It is read through the open selector of
// the extended module, whose host fills fresh blocks as the harness's does.
inline void expectExtendedBuildAgrees(const TempFile& file, const std::vector<uint8_t>& block) {
    static qvhost::PluginModule module;
    static const bool loaded = module.load(extendedModulePath());
    ASSERT_TRUE(loaded) << module.error();
    qvhost::HostOptions options;
    options.freshFill = blockFill(1);
    options.freshFillStep = 1;
    qvhost::ReferenceHost host(options);
    qvhost::PluginDriver driver(module.entry(), host);
    qvhost::FileSlots slots;
    ASSERT_EQ(driver.open(file.path(), slots, 0, 0), resultOk) << "the extended build refuses";
    const std::vector<uint8_t> got(*slots.privateData,
                                   *slots.privateData + host.handleSize(slots.privateData));
    (void)driver.release(slots);
    std::vector<uint8_t> want = block;
    TiffImageInfo::ImporterId::set(want.data(), 0);
    EXPECT_EQ(got, want) << "the extended build's reader makes another block";
}
#endif

// A file's bytes (none when it cannot be read), for readDirectory.
inline std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline ReadOutcome readDirectory(const std::vector<uint8_t>& bytes, ReadOptions options = {}) {
    ReadOutcome out;
    TempFile temp(bytes);
    FileObject file;
    const std::u16string path = temp.u16path();
    if (file.open(path.c_str(), 1, 1, 8, 1, false) < 0) {
        ADD_FAILURE() << "cannot open " << temp.path();
        return out;
    }
    out.fileSize = file.fileSize();

    qvhost::HostOptions hostOptions;
    hostOptions.freshFill = blockFill(1);
    hostOptions.freshFillStep = 1;
    hostOptions.failNewHandleAt = options.failNewHandleAt;
    hostOptions.recordCalls = true;
    qvhost::ReferenceHost host(hostOptions);
    const void* memory = HostSuites::MemoryCallbacks::get(StdParms::Suites::get(host.stdParms()));
    // Not null, so that a write of the slot on a failure path shows.
    MemoryHandle const untouched = reinterpret_cast<MemoryHandle>(uintptr_t{0x5A5A5A50});
    MemoryHandle slot = untouched;
    qvseams::reset();
    qvseams::Plan& seams = qvseams::plan();
    if (options.failHeapAt > 0)
        seams.faults.push_back(qvseams::failAt(qvseams::heapOps, options.failHeapAt));
    if (options.failFileAt > 0)
        seams.faults.push_back(qvseams::failAt(qvseams::fileOps, options.failFileAt));
    out.result = readTiffDirectory(file, &slot, options.loadStrips, memory, options.report);
    out.heapCalls = seams.count(qvseams::heapOps);
    out.fileCalls = seams.count(qvseams::fileOps);
    out.largestHeapRequest = seams.largestHeap;
    qvseams::reset();
    file.close();
    const std::string asked = "newHandle ";
    for (const std::string& call : host.callLog())
        if (call.compare(0, asked.size(), asked) == 0)
            out.requestedSizes.push_back(std::atoi(call.c_str() + asked.size()));

    if (slot != untouched) {
        EXPECT_EQ(out.result, resultOk) << "slot written on failure";
        const std::size_t size = host.handleSize(slot);
        EXPECT_NE(size, 0u) << "slot holds no live block";
        EXPECT_EQ(host.liveHandles(), 1u) << "blocks left besides the result";
        if (size != 0) {
            out.gotBlock = true;
            out.block.assign(*slot, *slot + size);
            HostMemoryCallbacks::DisposeHandle::get(memory)(slot);
        }
    }
    // Nothing left, and no unknown or twice-disposed handle among what was given back.
    expectHostClean(host);
#ifndef QUORVANE_EXTENDED
    const bool faults = options.failNewHandleAt || options.failHeapAt || options.failFileAt;
    if (out.gotBlock && options.loadStrips && !faults)
        expectExtendedBuildAgrees(temp, out.block);
#endif
    return out;
}

// The result code, or the code for "resultOk without a block" (out of memory) as -4.
inline ImportResult verdict(const ReadOutcome& o) {
    return o.result == resultOk && !o.gotBlock ? -resultOutOfMemory : o.result;
}

} // namespace qvtest
