#include "entry/file_selectors.h"

#include "fileio/file_object.h"
#include "support/heap.h"
#include "support/test_seams.h"
#include "tiff/directory_reader.h"
#if defined(QUORVANE_EXTENDED)
#include "tiff/extended_image_info.h"
#endif
#include "tiff/tiff_image_info.h"

namespace {

namespace Info = TiffImageInfo;

const void* memoryCallbacks(const void* stdParms) {
    return HostSuites::MemoryCallbacks::get(StdParms::Suites::get(stdParms));
}

// The path as the file layer receives it: an owned zero-terminated copy.
heap::Owned<char16_t[]> copyPath(const char16_t* path) {
    uint64_t length = 0;
    while (path[length] != 0)
        ++length;
    const uint64_t units = length + 1;
    if (seams::shouldFail(seamPathString, units))
        return nullptr;
    heap::Owned<char16_t[]> copy(static_cast<char16_t*>(heap::allocate(units * sizeof(char16_t))));
    if (copy)
        std::memcpy(copy.get(), path, units * sizeof(char16_t));
    return copy;
}

struct FileCloser {
    void operator()(FileObject* file) const {
        file->close();
        destroyFileObject(file);
    }
};
using OwnedFile = std::unique_ptr<FileObject, FileCloser>;

} // namespace

ImportResult openFile(void* stdParms, void* fileRefSlot, void* record) {
    OwnedFile file(createFileObject());
    if (!file)
        return resultOutOfMemory;
    // From here every way out closes and frees the file unless it was handed to the host.
    const heap::Owned<char16_t[]> path = copyPath(FileOpenRecord::Path::get(record));
    if (!path)
        return resultOutOfMemory;

    const bool exclusive =
        FileOpenRecord::OpenMode::get(record) == FileOpenRecord::openModeExclusive;
    const int32_t accessShare = exclusive ? FileObject::accessExclusive : FileObject::accessShared;
    if (file->open(path.get(), accessShare, accessShare, FileObject::dispositionOpenExisting,
                   FileObject::attributesNormal, false) < 0) {
        return resultOpenFailed;
    }

    // A kept block already describes the file: it is not read again.
    MemoryHandle privateData = FileOpenRecord::PrivateData::get(record);
    if (privateData == nullptr) {
        MemoryHandle fresh = nullptr;
        const ImportResult code = readTiffDirectory(*file, &fresh, true, memoryCallbacks(stdParms));
        if (code != resultOk)
            return code;
        if (fresh == nullptr)
            return resultOutOfMemory;
        privateData = fresh;
    } else if (!adoptKeptImageInfo(blockBytes(privateData))) {
        // A block the host kept (perhaps in a saved project) is checked, not trusted.
        return resultBadFile;
    }

    Info::ImporterId::set(blockBytes(privateData), FileOpenRecord::ImporterId::get(record));
    FileOpenRecord::PrivateData::set(record, privateData);
    FileRefSlot::Value::set(fileRefSlot, reinterpret_cast<intptr_t>(file.release()));
    return resultOk;
}

ImportResult closeFile(void* fileRefSlot) {
    if (fileRefSlot == nullptr)
        return resultOk;
    const intptr_t held = FileRefSlot::Value::get(fileRefSlot);
    if (held == fileRefEmpty || held == fileRefClosed)
        return resultOk;
    OwnedFile(reinterpret_cast<FileObject*>(held)).reset();
    FileRefSlot::Value::set(fileRefSlot, fileRefClosed);
    return resultOk;
}

ImportResult releaseFile(void* stdParms, void* fileRefSlot, MemoryHandle privateData) {
    closeFile(fileRefSlot);
    if (privateData != nullptr) {
        const DisposeHandleFn dispose =
            HostMemoryCallbacks::DisposeHandle::get(memoryCallbacks(stdParms));
        (void)dispose(privateData); // the host's answer changes nothing for us
    }
    return resultOk;
}

#if defined(QUORVANE_EXTENDED)
namespace {
// The depth of an extended block's picture as the frame holds it (8 bits a sample at most):
// with an alpha sample 32, as for the standard four 8-bit samples, so that the alpha code says
// the alpha comes from the file; else 24 for RGB and CMYK (converted to RGB), and gray or
// palette at its own depth up to 8.
int16_t extendedDepth(const char* info) {
    namespace X = ExtendedImageInfo;
    if (X::AlphaKind::get(info) != X::noAlpha)
        return FileInfoRecord::alphaDepth;
    if (X::ColorSamples::get(info) > 1)
        return 24;
    const int16_t bits = X::BitsPerSample::get(info);
    return bits < 8 ? bits : int16_t{8};
}
} // namespace
#endif

ImportResult describeFileInfo(void* record) {
    namespace R = FileInfoRecord;
    R::Marker36::set(record, R::marker36Value);
    const MemoryHandle privateData = FileInfoRecord::PrivateData::get(record);
    if (privateData == nullptr)
        return resultOk;
    const char* info = blockBytes(privateData);
    const int32_t product =
        int32_t{Info::SamplesPerPixel::get(info)} * int32_t{Info::BitsPerSample::get(info)};
    auto depth = static_cast<int16_t>(static_cast<uint16_t>(product)); // 16-bit product
#if defined(QUORVANE_EXTENDED)
    if (ExtendedImageInfo::hasMark(info))
        depth = extendedDepth(info);
#endif
    R::Width::set(record, Info::Width::get(info));
    R::Height::set(record, Info::Height::get(info));
    R::Marker00::set(record, R::marker00Value);
    R::Marker1A::set(record, R::marker1AValue);
    R::Depth::set(record, depth);
    R::AlphaCode::set(record, depth == R::alphaDepth ? R::alphaFromFile : R::alphaNone);
    R::Marker1F::set(record, R::marker1FValue);
    return resultOk;
}

ImportResult reportFrameSize(void* record) {
    const MemoryHandle privateData = FrameSizeRecord::PrivateData::get(record);
    if (privateData == nullptr)
        return resultOk;
    const char* info = blockBytes(privateData);
    FrameSizeRecord::Width::set(record, Info::Width::get(info));
    FrameSizeRecord::Height::set(record, Info::Height::get(info));
    return resultOk;
}
