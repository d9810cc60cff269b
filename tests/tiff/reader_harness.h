// Runs readTiffDirectory over bytes written to a temporary file, with a fake host memory table,
// and checks what every run must leave: on success exactly one live block holding the result,
// on failure no live block and the slot untouched.
#pragma once

#include "contract/host_contract.h"
#include "fileio/file_object.h"
#include "support/tiff_builder.h"
#include "tiff/directory_reader.h"
#include "tiff/fake_host_memory.h"
#include "tiff/seam_control.h"
#include "tiff/tiff_image_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qvtest {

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
};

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

    FakeHostMemory memory;
    memory.failNewHandleAt = options.failNewHandleAt;
    // Not null, so that a write of the slot on a failure path shows.
    MemoryHandle const untouched = reinterpret_cast<MemoryHandle>(uintptr_t{0x5A5A5A50});
    MemoryHandle slot = untouched;
    seamControl().arm(options.failHeapAt, options.failFileAt);
    out.result = readTiffDirectory(file, &slot, options.loadStrips, memory.callbacks());
    out.heapCalls = seamControl().heapCalls;
    out.fileCalls = seamControl().fileCalls;
    out.largestHeapRequest = seamControl().largestHeapRequest;
    seamControl().disarm();
    file.close();
    out.requestedSizes = memory.requestedSizes;

    if (slot != untouched) {
        EXPECT_EQ(out.result, resultOk) << "slot written on failure";
        EXPECT_TRUE(memory.isLive(slot)) << "slot holds no live block";
        EXPECT_EQ(memory.live(), 1u) << "blocks left besides the result";
        if (memory.isLive(slot)) {
            out.gotBlock = true;
            out.block = memory.bytes(slot);
            memory.dispose(slot);
        }
    }
    EXPECT_EQ(memory.live(), 0u) << "host block left undisposed";
    EXPECT_FALSE(memory.badDispose) << "disposed a handle the host never gave";
    return out;
}

// The result code, or the code for "resultOk without a block" (out of memory) as -4.
inline ImportResult verdict(const ReadOutcome& o) {
    return o.result == resultOk && !o.gotBlock ? -resultOutOfMemory : o.result;
}

} // namespace qvtest
