// Fault-injection seam for test builds of the plug-in (QUORVANE_TEST_SEAMS). A test program
// that wants to steer the plug-in defines and exports the C symbol quorvaneTestSeams; the
// plug-in finds it at run time. Release builds contain none of this.
#pragma once

#include <cstdint>

extern "C" {

enum QuorvaneSeamOp : int32_t {
    seamHeapAllocate = 0,     // arg: bytes requested
    seamHeapZeroAllocate = 1, // arg: bytes requested
    seamFileCreate = 2,       // making a FileObject
    seamPathString = 3,       // the UTF-16 path copy at open; arg: characters with terminator
    seamFileOpen = 4,         // arg: seamOpenArg(access, share, disposition, attributes, flag)
    seamFileSeek = 5,         // arg: offset
    seamFileRead = 6,         // arg: count; the seam may also shorten the read
    seamFileSize = 7,         // arg: the size the OS gives; see shouldFail
    seamThreadStart = 8,      // a decode helper about to start; may be called on any thread
    seamThreadBudget = 9,     // arg: the processors counted; see shouldFail
    seamStreamedStrip = 10,   // arg: the strip size above which strips are streamed
    seamConverterPath = 11,   // arg: the highest row converter form this CPU runs; see shouldFail
};

struct QuorvaneTestSeams {
    uint32_t version; // 1
    void* context;
    // Return true to make the operation fail. For seamFileRead, *shortCount may be set to a
    // byte count below the request: the read then delivers that many bytes and fails. For
    // seamFileSize, true with *shortCount >= 0 makes the open file report that size instead
    // (a large sparse file without the disk). For seamThreadBudget, true with *shortCount >= 1
    // makes the process's helper budget count that many processors. For seamStreamedStrip,
    // true with *shortCount >= 0 streams strips above that many bytes instead. For
    // seamConverterPath (asked at every convertRows call), true with *shortCount >= 0 converts
    // with that form instead (0 the portable loops, then ssse3, avx2, avx512; held to what the
    // CPU runs). seamThreadStart
    // and seamThreadBudget may come from several threads at once.
    bool (*shouldFail)(void* context, int32_t op, uint64_t arg, int64_t* shortCount);
    // Called when the module object is made and when it is destroyed.
    void (*moduleEvent)(void* context, bool created);
    // Localized text for a key (zero-terminated UTF-16), or null for the built-in default.
    const char16_t* (*localize)(void* context, const char* key);
};

} // extern "C"

// The open values as the seamFileOpen arg carries them: one byte each, the flag in bit 32.
constexpr uint64_t seamOpenArg(int32_t access, int32_t share, int32_t disposition,
                               int32_t attributes, bool flag) {
    return uint64_t{static_cast<uint8_t>(access)} | uint64_t{static_cast<uint8_t>(share)} << 8 |
           uint64_t{static_cast<uint8_t>(disposition)} << 16 |
           uint64_t{static_cast<uint8_t>(attributes)} << 24 | uint64_t{flag} << 32;
}

#if defined(QUORVANE_TEST_SEAMS)
// The seam table, or null when the program defines none.
const QuorvaneTestSeams* testSeams();
#endif

namespace seams {
#if defined(QUORVANE_TEST_SEAMS)
// True when the test program asks op to fail. *shortCount (when given) starts at -1.
bool shouldFail(int32_t op, uint64_t arg, int64_t* shortCount = nullptr);
void moduleEvent(bool created);
#else
inline bool shouldFail(int32_t, uint64_t, int64_t* = nullptr) { return false; }
inline void moduleEvent(bool) {}
#endif
} // namespace seams
