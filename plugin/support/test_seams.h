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
    seamPathString = 3,       // the UTF-16 path copy at open
    seamFileOpen = 4,
    seamFileSeek = 5,         // arg: offset
    seamFileRead = 6,         // arg: count; the seam may also shorten the read
};

struct QuorvaneTestSeams {
    uint32_t version; // 1
    void* context;
    // Return true to make the operation fail. For seamFileRead, *shortCount may be set to a
    // byte count below the request: the read then delivers that many bytes and fails.
    bool (*shouldFail)(void* context, int32_t op, uint64_t arg, int64_t* shortCount);
    // Called when the module object is made and when it is destroyed.
    void (*moduleEvent)(void* context, bool created);
    // Localized text for a key (zero-terminated UTF-16), or null for the built-in default.
    const char16_t* (*localize)(void* context, const char* key);
};

} // extern "C"

#if defined(QUORVANE_TEST_SEAMS)
// The seam table, or null when the program defines none.
const QuorvaneTestSeams* testSeams();
#endif
