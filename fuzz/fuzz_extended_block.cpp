// The extended build's reader and kept-block check (built against the extended floors). The
// input is read as a file: a block the reader returns must be one its kept-block check accepts
// unchanged, in either layout, and its refusals carry the reason of their code. The input's
// first bytes are then a kept block of the extended layout (the mark set, the block as large as
// its chunk count makes it): the check must read nothing outside it, and a block it accepts has
// the chunk table its geometry gives.
#include "fileio/file_object.h"
#include "fuzz_common.h"
#include "memory_file.h"
#include "reference_host.h"
#include "tests/seams/seam_plan.h"
#include "tiff/directory_reader.h"
#include "tiff/extended_image_info.h"
#include "tiff/extended_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace X = ExtendedImageInfo;

// Kept blocks above this many chunks are not tried: the host would hold hundreds of MiB.
constexpr int32_t maxTriedChunks = 1 << 16;

[[noreturn]] void finding(const char* what, long value) {
    std::fprintf(stderr, "fuzz_extended_block: %s (%ld)\n", what, value);
    std::abort();
}

// A copy of the block in a heap block of exactly its size, checked as a kept block.
bool adoptCopy(const char* block, std::size_t bytes) {
    std::unique_ptr<char[]> copy(new char[bytes]);
    std::memcpy(copy.get(), block, bytes);
    const bool adopted = adoptKeptImageInfo(copy.get());
    if (adopted && X::hasMark(block) && std::memcmp(copy.get(), block, bytes) != 0)
        finding("the check rewrote an extended block", 0);
    return adopted;
}

void readAsFile(const uint8_t* data, size_t size) {
    const std::string path = fuzz::serveAsFile(data, size);
    const std::u16string wide(path.begin(), path.end());
    FileObject* file = createFileObject();
    if (!file || file->open(wide.c_str(), 1, 1, 8, 1, false) < 0)
        finding("the served input does not open", 0);
    {
        qvhost::ReferenceHost host;
        const void* memory =
            HostSuites::MemoryCallbacks::get(StdParms::Suites::get(host.stdParms()));
        MemoryHandle block = nullptr;
        DirectoryReport report;
        const ImportResult result = readTiffDirectory(*file, &block, true, memory, &report);
        if (result != resultOk && resultOf(report.refusal.kind) != result)
            finding("a refusal without the reason of its code", result);
        if (block) {
            const std::size_t bytes = host.handleSize(block);
            if (X::hasMark(*block) &&
                bytes != static_cast<std::size_t>(X::blockSize(X::ChunkCount::get(*block))))
                finding("block size does not match the chunk count", static_cast<long>(bytes));
            if (!adoptCopy(*block, bytes))
                finding("the kept-block check refuses a block the reader made", result);
            HostMemoryCallbacks::DisposeHandle::get(memory)(block);
        }
        if (host.liveHandles() != 0 || !host.problems().empty())
            finding("host blocks left alive or misused", static_cast<long>(host.liveHandles()));
    }
    file->close();
    destroyFileObject(file);
}

void adoptAsBlock(const uint8_t* data, size_t size) {
    char head[X::headerSize] = {};
    std::memcpy(head, data, std::min(size, sizeof head));
    X::Mark::set(head, X::markValue);
    const int32_t count = std::max(X::ChunkCount::get(head), 0);
    if (count > maxTriedChunks)
        return;
    // The block is as large as its chunk count says: the host keeps what it was given.
    const auto bytes = static_cast<std::size_t>(X::blockSize(std::max(count, 1)));
    std::vector<char> block(bytes, 0);
    std::memcpy(block.data(), data, std::min(size, bytes));
    X::Mark::set(block.data(), X::markValue);
    if (!adoptCopy(block.data(), bytes))
        return;
    const char* info = block.data();
    if (count < 1 || X::chunkOffset(info, 0) == 0)
        finding("a block without a first chunk accepted", count);
    uint64_t sum = 0;
    for (int32_t i = 0; i < count; ++i)
        sum += X::chunkOffset(info, i) ^ X::chunkByteCount(info, i);
    fuzz::consume(reinterpret_cast<const uint8_t*>(&sum), sizeof sum);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvseams::plan().keepLog = false;
    readAsFile(data, size);
    adoptAsBlock(data, size);
    return 0;
}
