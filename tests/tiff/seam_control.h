// Steers the plug-in's fault-injection seam from the reader tests: make the N-th heap
// allocation, or the N-th file seek or read, fail. Counting runs while a control is armed.
#pragma once

#include <cstdint>

namespace qvtest {

struct SeamControl {
    int failHeapAt = 0; // 1-based; 0 = never
    int failFileAt = 0; // seeks and reads together, 1-based; 0 = never
    int heapCalls = 0;
    int fileCalls = 0;
    uint64_t largestHeapRequest = 0; // bytes

    void arm(int heapAt, int fileAt) { *this = SeamControl{heapAt, fileAt, 0, 0, 0}; }
    void disarm() { arm(0, 0); }
};

// The one control of the test program (the seam table's context).
SeamControl& seamControl();

} // namespace qvtest
