// The fault plan of the sweep programs: which plug-in operation fails at which occurrence, how a
// failing read is cut short, and what the plug-in asked for while the plan was armed (counts per
// operation, the size of every read, the largest heap allocation). The plan is the context of
// the program's seam table.
#pragma once

#include "support/test_seams.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qvfault {

// Where in the host's sequence of calls an operation happened.
enum Phase : int { phaseOpen, phaseQueries, phaseImport, phaseImportAgain, phaseReopen,
                   phaseImportKept, phaseClose, phaseCount };

constexpr int seamOpCount = seamFileRead + 1;

struct FaultPlan {
    int32_t op = -1;         // the operation that fails (-1: none)
    int nth = 0;             // at its nth occurrence, 1-based
    int64_t deliver = -1;    // for a failing read: bytes delivered before it fails (0: none)
    Phase phase = phaseOpen; // set by the driver of the sequence

    // Observed while armed.
    std::array<int, seamOpCount> calls{};
    std::vector<uint32_t> readCounts; // the count of every read, in order
    uint64_t largestHeap = 0;         // largest heap allocation asked for
    int firedPhase = -1;              // where the fault was injected, -1 when never
};

FaultPlan& plan();

// Fill of fresh heap blocks: -1 leaves them as the allocator gives them. Only builds without
// AddressSanitizer can steer it (heapFillAvailable()).
void setHeapFill(int fill);
bool heapFillAvailable();

} // namespace qvfault
