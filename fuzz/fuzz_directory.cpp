// The directory reader over any file, with host blocks that move on every allocation. A block it
// returns must keep the invariants every later selector relies on, and must not depend on the
// fill of fresh host memory (apart from the bytes the reader never writes).
#include "codecs/strip_codecs.h"
#include "fileio/file_object.h"
#include "frame/strip_source.h"
#include "fuzz_common.h"
#include "memory_file.h"
#include "reference_host.h"
#include "tests/seams/seam_plan.h"
#include "tiff/directory_reader.h"
#include "tiff/tiff_image_info.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

namespace Info = TiffImageInfo;

[[noreturn]] void finding(const char* what, long value) {
    std::fprintf(stderr, "fuzz_directory: %s (%ld)\n", what, value);
    std::abort();
}

void checkInvariants(const char* info, std::size_t blockBytes) {
    const int16_t height = Info::Height::get(info), width = Info::Width::get(info);
    if (height == -1 || width == -1)
        finding("unset size accepted", height);
    // rowsPerStrip 0 becomes height, which may itself be 0.
    if (Info::RowsPerStrip::get(info) == 0 && height != 0)
        finding("rowsPerStrip 0 accepted", 0);
    const int16_t c = Info::Compression::get(info);
    if (!stripCodecOf(uint16_t(c)))
        finding("compression outside the set", c);
    const int16_t predictor = Info::Predictor::get(info);
    if (predictor != 1 && predictor != 2)
        finding("predictor outside the set", predictor);
    const int16_t photometric = Info::Photometric::get(info);
    if (photometric < 0 || photometric > 3)
        finding("photometric outside the set", photometric);
    if (Info::PlanarConfig::get(info) != 1)
        finding("planar configuration outside the set", Info::PlanarConfig::get(info));
    const int16_t spp = Info::SamplesPerPixel::get(info), bps = Info::BitsPerSample::get(info);
    const bool layout = (spp == 1 && (bps == 1 || bps == 4 || bps == 8)) ||
                        ((spp == 3 || spp == 4) && (bps == 1 || bps == 8));
    if (!layout)
        finding("sample layout outside the set", spp * 100 + bps);
    const int16_t order = Info::ByteOrder::get(info);
    if (order != Info::byteOrderIntel && order != Info::byteOrderMotorola)
        finding("byte order outside the set", order);
    const int16_t strips = Info::StripCount::get(info);
    if (strips < 1)
        finding("no strip", strips);
    if (blockBytes != Info::blockSize(strips))
        finding("block size does not match the strip count", static_cast<long>(blockBytes));
    if (Info::stripOffset(info, 0) == 0)
        finding("first strip offset 0 accepted", 0);
    const int64_t rowBytes = (int64_t{bps} * spp * width + 7) >> 3;
    if (Info::RowBytes::get(info) != static_cast<int32_t>(rowBytes))
        finding("rowBytes differs from the layout", Info::RowBytes::get(info));
}

// The block the reader returns (empty when it returns none) and its result.
struct Outcome {
    ImportResult result = -1;
    std::vector<char> block;
};

// A refusal carries the reason its rule recorded, of the code returned; an open carries none.
void checkReason(ImportResult result, const RefusalReason& why) {
    if (result != resultOk && (why.kind == RefusalKind::none || resultOf(why.kind) != result))
        finding("a refusal without the reason of its code", result);
    if (result == resultOk && why.kind != RefusalKind::none)
        finding("a reason without a refusal", static_cast<long>(why.kind));
}

Outcome readOnce(const std::u16string& path, uint8_t fill, bool withReport) {
    Outcome out;
    FileObject* file = createFileObject();
    if (!file)
        finding("no file object", 0);
    if (file->open(path.c_str(), 1, 1, 8, 1, false) < 0)
        finding("the served input does not open", 0);
    {
        qvhost::HostOptions options;
        options.freshFill = fill;
        qvhost::ReferenceHost host(options);
        const void* suites = StdParms::Suites::get(host.stdParms());
        const void* memory = HostSuites::MemoryCallbacks::get(suites);
        MemoryHandle block = nullptr;
        DirectoryReport report;
        out.result = readTiffDirectory(*file, &block, true, memory, withReport ? &report : nullptr);
        if (withReport)
            checkReason(out.result, report.refusal);
        if (block) {
            if (out.result != resultOk)
                finding("a block came with a refusal", out.result);
            const std::size_t bytes = host.handleSize(block);
            checkInvariants(*block, bytes);
            out.block.assign(*block, *block + bytes);
            HostMemoryCallbacks::DisposeHandle::get(memory)(block);
        } else if (out.result == resultOk) {
            finding("resultOk without a block and without a memory failure", 0);
        }
        if (host.liveHandles() != 0)
            finding("memory blocks left alive", static_cast<long>(host.liveHandles()));
        if (!host.problems().empty())
            finding("host problem", static_cast<long>(host.problems().size()));
    }
    file->close();
    destroyFileObject(file);
    return out;
}

// The import's buffers follow the image, not the input: they are not held to the reader's bound.
bool readingRows = false;

// The import's strip source takes any block the reader makes, and records only reasons of its
// own code (images of a few megabytes of rows: a larger one only takes longer to zero).
void checkImportReason(const std::u16string& path, std::vector<char> block) {
    if (int64_t{Info::RowBytes::get(block.data())} * Info::Height::get(block.data()) > (16 << 20))
        return;
    FileObject* file = createFileObject();
    if (!file || file->open(path.c_str(), 1, 1, 8, 1, false) < 0)
        finding("the served input does not open", 0);
    char* bytes = block.data();
    readingRows = true;
    const RefusalReason why = readImageThrough(&bytes, *file);
    readingRows = false;
    if (why.kind != RefusalKind::none && resultOf(why.kind) != resultGeneralError)
        finding("an import reason of another code", static_cast<long>(why.kind));
    file->close();
    destroyFileObject(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startInput(size);
    qvseams::Plan& seams = qvseams::plan();
    seams.keepLog = false;
    if (!seams.onOperation)
        seams.onOperation = [](int32_t op, uint64_t arg) {
            if ((qvseams::opBit(op) & qvseams::heapOps) != 0 && !readingRows)
                fuzz::noteHeapRequest(arg);
        };
    const std::string path = fuzz::serveAsFile(data, size);
    const std::u16string wide(path.begin(), path.end());
    // The report asked for on one run only: the result and block must not depend on it.
    Outcome zeros = readOnce(wide, 0x00, true);
    Outcome ones = readOnce(wide, 0xFF, false);
    if (zeros.result != ones.result || zeros.block.size() != ones.block.size())
        finding("the result depends on the fill of fresh host memory", zeros.result);
    if (!zeros.block.empty()) {
        // importerId (written by the open selector) and the alignment bytes are not the reader's.
        for (std::size_t i = Info::ImporterId::offset; i < Info::ImporterId::end; ++i)
            zeros.block[i] = ones.block[i] = 0;
        zeros.block[Info::StripCount::end] = ones.block[Info::StripCount::end] = 0;
        zeros.block[Info::StripCount::end + 1] = ones.block[Info::StripCount::end + 1] = 0;
        if (zeros.block != ones.block)
            finding("the block depends on the fill of fresh host memory", 0);
        fuzz::consume(reinterpret_cast<const uint8_t*>(zeros.block.data()), zeros.block.size());
    }
    // The entry buffer holds what the file holds; the strip table 8 bytes for each value of at
    // least 2 bytes in the file, or for the two a value field carries.
    fuzz::checkHeapBound("fuzz_directory", 4 * uint64_t{size} + 16);
    if (!zeros.block.empty())
        checkImportReason(wide, zeros.block);
    return 0;
}
