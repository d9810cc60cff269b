// The host contract: the entry point, selectors, result codes, the byte layouts of every host
// record and host function table that reaches the plug-in, and every argument value the
// plug-in passes to the host. The ground floor of the plug-in: it calls nothing.
#pragma once

#include "contract/byte_access.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// Result codes and selectors

using ImportResult = int32_t;

enum : ImportResult {
    resultOk = 0,
    resultGeneralError = 1,
    resultUnsupportedSelector = 3,
    resultOutOfMemory = 4,
    resultCannotCreateFrame = 5,
    resultBadFile = 29,
    resultUnsupportedEncoding = 30,
    resultOpenFailed = 31,
    resultReadFailed = 33,
    resultUnsupportedDepth = 35,
    resultBadIndex = 301,
};

// Plain answers whose meaning is the host's.
inline constexpr ImportResult answerStartup = 400;
inline constexpr ImportResult answerShutdown = 100;
inline constexpr ImportResult answerQuery28 = 100;
inline constexpr ImportResult answerQuery36 = 101;

using ImportSelector = uint32_t;

enum : ImportSelector {
    selStartup = 0,
    selShutdown = 1,
    selCloseFile = 8,
    selReleaseFile = 9,
    selDescribeFile = 12,
    selFormatDescriptor = 14,
    selPixelFormat = 27,
    selQuery28 = 28,
    selQuery36 = 36,
    selFileInfo = 37,
    selOpenFile = 39,
    selFrameSize = 45,
    selImportFrame = 47,
};

inline constexpr ImportSelector selectorTableSize = 48;
static_assert(selImportFrame + 1 == selectorTableSize, "import frame is the last selector");

// Name of a result code as the host tools print it ("" for a value without a name).
constexpr const char* resultName(ImportResult r) {
    switch (r) {
    case resultOk:
        return "resultOk";
    case resultGeneralError:
        return "resultGeneralError";
    case resultUnsupportedSelector:
        return "resultUnsupportedSelector";
    case resultOutOfMemory:
        return "resultOutOfMemory";
    case resultCannotCreateFrame:
        return "resultCannotCreateFrame";
    case resultBadFile:
        return "resultBadFile";
    case resultUnsupportedEncoding:
        return "resultUnsupportedEncoding";
    case resultOpenFailed:
        return "resultOpenFailed";
    case resultReadFailed:
        return "resultReadFailed";
    case resultUnsupportedDepth:
        return "resultUnsupportedDepth";
    case resultBadIndex:
        return "resultBadIndex";
    default:
        return "";
    }
}

// The exported function. param1 and param2 are pointer-sized; their meaning is the selector's.
#define QUORVANE_ENTRY_NAME "xImportEntry"
using ImportEntryFn = ImportResult (*)(ImportSelector selector, void* stdParms, intptr_t param1,
                                       intptr_t param2);

// ---------------------------------------------------------------------------------------------
// Memory handles, pixels and rectangles

// A relocatable host block: a pointer to the pointer to its bytes. The host may move the bytes
// whenever it allocates or disposes, so the block is re-read from the handle at every use.
using MemoryHandle = char**;

inline constexpr uint32_t pixelFormatBgra = 0x61726762; // 'bgra': bytes b, g, r, a in memory
inline constexpr uint32_t fileTypeTiff = 0x54494646;    // 'TIFF'

// A rectangle of the host frame-buffer functions; right and bottom lie one past the last column
// and row, rows count from the top. Four i32 with no padding, so it is passed by address as is.
struct HostRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
static_assert(sizeof(HostRect) == 16 && std::is_standard_layout_v<HostRect>);

// The bytes of a host block as they stand now. The one way the plug-in reaches a block's bytes:
// called afresh at every use, never kept across a call that may allocate or dispose.
inline char* blockBytes(MemoryHandle handle) { return *handle; }

// An opaque host pixel buffer (output frame or band).
using FrameBuffer = void*;

// ---------------------------------------------------------------------------------------------
// Host function signatures

using NewHandleFn = MemoryHandle (*)(int32_t byteCount);
using DisposeHandleFn = int32_t (*)(MemoryHandle handle);
using GetSuiteBrokerFn = const void* (*)();
using AcquireSuiteFn = int32_t (*)(const char* name, int32_t version, const void** suite);

// "Quillmar Fbuf Creator 2 Suite" v3, function 0.
using CreateFrameFn = int32_t (*)(FrameBuffer* outputSlot, int32_t kind, uint32_t pixelFormat,
                                  int32_t width, int32_t height, uint8_t flag, int32_t a, int32_t b,
                                  int32_t c);
// "Quillmar Fbuf Cache Suite" v5, function 0.
using CacheFrameFn = int32_t (*)(uint32_t importerId, int32_t a, FrameBuffer frame, int32_t b,
                                 const void* reserved, int32_t c);

// Frame-buffer functions, in the order of the host's frame-service table.
using FbufNewFn = FrameBuffer (*)(const HostRect* rect);
using FbufDisposeFn = void (*)(FrameBuffer buffer);
using FbufGetPixelsFn = uint8_t* (*)(FrameBuffer buffer);
using FbufGetRowbytesFn = int32_t (*)(FrameBuffer buffer);
using FbufCopyFn = int32_t (*)(FrameBuffer source, FrameBuffer destination,
                               const HostRect* sourceRect, const HostRect* destinationRect,
                               int32_t mode);
using TranslateRectFn = int32_t (*)(HostRect* rect, const HostRect* fromFrame,
                                    const HostRect* toFrame);

// createFrame's arguments after the output slot and before width and height, and after them,
// as the host expects them; their meaning is the host's.
namespace CreateFrameArgs {
inline constexpr int32_t kind = 2;
inline constexpr uint8_t flag = 0;
inline constexpr int32_t a = 0;
inline constexpr int32_t b = 1;
inline constexpr int32_t c = 1;
} // namespace CreateFrameArgs

// cacheFrame's arguments besides the importer id and the frame.
namespace CacheFrameArgs {
inline constexpr int32_t a = 0;
inline constexpr int32_t b = 0;
inline constexpr const void* reserved = nullptr;
inline constexpr int32_t c = 0;
} // namespace CacheFrameArgs

// fbufCopy's mode: a plain copy of the rectangle.
inline constexpr int32_t fbufCopyModePlain = 0;

inline constexpr const char* creatorSuiteName = "Quillmar Fbuf Creator 2 Suite";
inline constexpr int32_t creatorSuiteVersion = 3;
inline constexpr const char* cacheSuiteName = "Quillmar Fbuf Cache Suite";
inline constexpr int32_t cacheSuiteVersion = 5;

// ---------------------------------------------------------------------------------------------
// Host tables. The paths are fixed: stdParms -> HostSuites -> HostMemoryCallbacks for memory,
// stdParms -> HostSuites -> HostUtilityFuncs -> getSuiteBroker -> acquireSuite for suites, and
// stdParms -> HostSuites -> FrameServices for the frame-buffer functions.

namespace StdParms {
using Suites = Field<const void*, 0x0C>;
} // namespace StdParms

namespace HostSuites {
using MemoryCallbacks = Field<const void*, 0x04>;
using FrameServices = Field<const void*, 0x14>;
using UtilityFuncs = Field<const void*, 0x1C>;
static_assert(MemoryCallbacks::end <= FrameServices::offset);
static_assert(FrameServices::end <= UtilityFuncs::offset);
inline constexpr std::size_t size = UtilityFuncs::end;
} // namespace HostSuites

namespace HostMemoryCallbacks {
using NewHandle = Field<NewHandleFn, 0x20>;
using DisposeHandle = Field<DisposeHandleFn, 0x38>;
inline constexpr std::size_t size = DisposeHandle::end;
} // namespace HostMemoryCallbacks

namespace HostUtilityFuncs {
using GetSuiteBroker = Field<GetSuiteBrokerFn, 0x38>;
inline constexpr std::size_t size = GetSuiteBroker::end;
} // namespace HostUtilityFuncs

namespace SuiteBroker {
using AcquireSuite = Field<AcquireSuiteFn, 0x00>;
inline constexpr std::size_t size = AcquireSuite::end;
} // namespace SuiteBroker

namespace CreatorSuite {
using CreateFrame = Field<CreateFrameFn, 0x00>;
} // namespace CreatorSuite

namespace CacheSuite {
using CacheFrame = Field<CacheFrameFn, 0x00>;
} // namespace CacheSuite

// The frame-buffer functions sit in a table of six 8-byte function pointers.
namespace FrameServices {
using FbufNew = Field<FbufNewFn, 0x00>;
using FbufDispose = Field<FbufDisposeFn, 0x08>;
using FbufGetPixels = Field<FbufGetPixelsFn, 0x10>;
using FbufGetRowbytes = Field<FbufGetRowbytesFn, 0x18>;
using FbufCopy = Field<FbufCopyFn, 0x20>;
using TranslateRect = Field<TranslateRectFn, 0x28>;
inline constexpr std::size_t size = TranslateRect::end;
} // namespace FrameServices

// ---------------------------------------------------------------------------------------------
// Per-selector records

// FileRefSlot: 8 host bytes holding the open FileObject; 0 and all ones both mean "none".
inline constexpr intptr_t fileRefEmpty = 0;
inline constexpr intptr_t fileRefClosed = -1;
namespace FileRefSlot {
using Value = Field<intptr_t, 0x00>;
} // namespace FileRefSlot

namespace PixelFormatRecord { // selector 27, param2
using Format = Field<uint32_t, 0x00>;
} // namespace PixelFormatRecord

namespace FileOpenRecord { // selector 39, param2
using Path = Field<const char16_t*, 0x0C>;
using PrivateData = Field<MemoryHandle, 0x24>;
using OpenMode = Field<int32_t, 0x30>; // openModeExclusive asks for the stricter sharing
using ImporterId = Field<uint32_t, 0x34>;
static_assert(Path::end <= PrivateData::offset && PrivateData::end <= OpenMode::offset);
inline constexpr std::size_t size = ImporterId::end;
inline constexpr int32_t openModeExclusive = 1;
} // namespace FileOpenRecord

namespace FileInfoRecord { // selector 37, param2
using Marker00 = Field<uint8_t, 0x00>;
using Width = Field<int32_t, 0x02>;
using Height = Field<int32_t, 0x06>;
using Depth = Field<int16_t, 0x0C>;
using AlphaCode = Field<uint8_t, 0x16>;
using Marker1A = Field<uint8_t, 0x1A>;
using Marker1F = Field<uint8_t, 0x1F>;
using Marker36 = Field<int32_t, 0x36>;
using PrivateData = Field<MemoryHandle, 0xC6>;
static_assert(Width::end <= Height::offset && Height::end <= Depth::offset);
inline constexpr std::size_t size = PrivateData::end;
// The constants the host expects in the marker bytes.
inline constexpr uint8_t marker00Value = 1;
inline constexpr uint8_t marker1AValue = 0;
inline constexpr uint8_t marker1FValue = 1;
inline constexpr int32_t marker36Value = 1;
// alphaCode: alpha from the file (depth 32, four 8-bit samples), or none.
inline constexpr int16_t alphaDepth = 32;
inline constexpr uint8_t alphaFromFile = 1;
inline constexpr uint8_t alphaNone = 5;
} // namespace FileInfoRecord

namespace FrameSizeRecord { // selector 45, param1
using PrivateData = Field<MemoryHandle, 0x00>;
using Width = Field<int32_t, 0x18>;
using Height = Field<int32_t, 0x1C>;
inline constexpr std::size_t size = Height::end;
} // namespace FrameSizeRecord

namespace FrameRequestRecord { // selector 47, param2
using PrivateData = Field<MemoryHandle, 0x00>;
using OutputFrameSlot = Field<FrameBuffer*, 0x24>;
inline constexpr std::size_t size = OutputFrameSlot::end;
} // namespace FrameRequestRecord

namespace FormatDescriptorRecord { // selector 14, param2
using FileType = Field<uint32_t, 0x000>;
using FormatFlags = Field<uint32_t, 0x004>;
inline constexpr std::size_t displayNameOffset = 0x00C;
inline constexpr std::size_t displayNameSize = 256; // including the terminating zero
inline constexpr std::size_t shortNameOffset = 0x10C;
inline constexpr std::size_t shortNameSize = 32; // including the terminating zero
inline constexpr std::size_t extensionListOffset = 0x12C;
static_assert(displayNameOffset + displayNameSize == shortNameOffset);
static_assert(shortNameOffset + shortNameSize == extensionListOffset);
inline constexpr uint32_t formatFlagsValue = 0x6010;
} // namespace FormatDescriptorRecord

namespace DescriptionRecord { // selector 12, param2
using PrivateData = Field<MemoryHandle, 0x00>;
using DescriptionText = Field<char*, 0x14>;
// Bytes of the host's text buffer, terminating zero included; the plug-in never writes more.
inline constexpr std::size_t textBufferSize = 256;
} // namespace DescriptionRecord
