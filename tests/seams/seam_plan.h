// The one seam plan of a test or fuzz program: which plug-in operations fail at which
// occurrence, how a failing read is cut short, and what the plug-in asked for meanwhile. Linking
// this library defines the seam table that test builds of the plug-in look up in the program.
#pragma once

#include "support/test_seams.h"

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qvseams {

inline constexpr int opCount = seamFileRead + 1;

constexpr uint32_t opBit(int32_t op) { return uint32_t{1} << op; }
inline constexpr uint32_t heapOps = opBit(seamHeapAllocate) | opBit(seamHeapZeroAllocate);
inline constexpr uint32_t fileOps = opBit(seamFileSeek) | opBit(seamFileRead);

// One planned failure: the at-th operation among ops (counted together, 1-based) fails; at 0
// every one of them does.
struct Fault {
    uint32_t ops = 0;
    int at = 1;
    // A failing read first delivers this many bytes (-1: the plug-in's default, none).
    int64_t deliver = -1;
    // When 0 or more, a failing read instead delivers its count less this many bytes (none
    // when that leaves nothing).
    int64_t shortBy = -1;

    int seen = 0;        // occurrences of ops so far
    int firedStage = -1; // the plan's stage when it fired; -1 while it has not
};

inline Fault failAt(uint32_t ops, int at) { return Fault{ops, at}; }
inline Fault failEvery(uint32_t ops) { return Fault{ops, 0}; }
inline Fault shortRead(int at, int64_t deliver) { return Fault{opBit(seamFileRead), at, deliver}; }

struct Plan {
    // Checked in order; the first fault an operation hits makes it fail.
    std::vector<Fault> faults;
    // Set by the program as it goes (for example its step in the host's call sequence); a fault
    // records it when it fires.
    int stage = 0;
    // When 0 or more, the open file reports this size instead of its own (a large sparse file
    // without the disk); reads past its real bytes still fail.
    int64_t reportedFileSize = -1;
    // Keep every operation in the log (off in fuzz targets: counts and the largest request
    // are kept anyway).
    bool keepLog = true;

    std::array<int, opCount> calls{};
    std::vector<std::pair<int32_t, uint64_t>> log; // op and argument, in order
    uint64_t largestHeap = 0;                      // largest heap request, bytes
    int faultsFired = 0;
    int created = 0, destroyed = 0; // module object events

    // Called with every operation before it is judged (null: none).
    std::function<void(int32_t op, uint64_t arg)> onOperation;
    // Called after each module object event is counted (null: none); it may come at process
    // exit, when a library left loaded is unloaded.
    std::function<void(bool created)> onModuleEvent;
    // Localized text for a key, or null for the plug-in's built-in default (null: always).
    std::function<const char16_t*(const char* key)> localize;

    // The arguments of the operations in ops, in order.
    std::vector<uint64_t> args(uint32_t ops) const;
    int count(uint32_t ops) const;
};

// The program's plan, which the seam table consults.
Plan& plan();
// A fresh plan: no faults, nothing observed (hooks and keepLog are kept).
void reset();
// Off: every operation passes unobserved, for code that runs on several threads at once.
void setActive(bool active);

// Decode helper threads: counted and steered apart from the plan, on any thread, active or not.
// The helper threads the plug-in has started in this process.
int threadStarts();
// The processors the plug-in's helper budget counts from its next import (0: the machine's).
void setBudgetProcessors(int processors);
// While on, the plug-in may start no helper thread (it must go on without).
void setRefuseThreads(bool refuse);
// The strip size above which the plug-in streams strips from its next import (-1: its own).
void setStreamedStripBytes(int64_t bytes);

} // namespace qvseams
