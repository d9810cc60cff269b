/*
 * Counts heap and file operations in one shared control and fails the one whose number was armed.
 */
#include "tests/tiff/seam_control.h"

#include "support/test_seams.h"

namespace qvtest {

SeamControl& seamControl() {
    static SeamControl control;
    return control;
}

namespace {
bool shouldFail(void* context, int32_t op, uint64_t arg, int64_t*) {
    auto& c = *static_cast<SeamControl*>(context);
    switch (op) {
    case seamHeapAllocate:
    case seamHeapZeroAllocate:
        // Noted before the verdict, so a request made to fail still counts.
        c.largestHeapRequest = arg > c.largestHeapRequest ? arg : c.largestHeapRequest;
        // Counted first, then compared: with failHeapAt 2 only the second call fails, and 0
        // matches none.
        return ++c.heapCalls == c.failHeapAt;
    case seamFileSeek:
    case seamFileRead:
        return ++c.fileCalls == c.failFileAt;
    default:
        return false;
    }
}
} // namespace

} // namespace qvtest

// The plug-in looks this table up by name in the program.
extern "C" {
__attribute__((visibility("default"))) QuorvaneTestSeams quorvaneTestSeams = {
    1, &qvtest::seamControl(), &qvtest::shouldFail, nullptr, nullptr};
}
