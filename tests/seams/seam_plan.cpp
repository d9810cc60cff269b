/*
 * Answers the plug-in's test seams from one process-wide plan: the table exported at the end hands
 * over callbacks that judge operations, count module events and supply texts. Helper threads,
 * processor budget and strip size are steered by atomics and answered before the plan is looked
 * at, so they work on any thread and with the plan off. The plan itself has no lock, so operations
 * must come from one thread at a time unless setActive(false) is in force. reset() replaces the
 * plan's contents and leaves the atomics alone.
 */
#include "tests/seams/seam_plan.h"

#include <atomic>
#include <cstddef>

namespace qvseams {

namespace {

std::atomic<bool> active{true};
std::atomic<int> startedThreads{0};
std::atomic<int> budgetProcessors{0};
std::atomic<bool> refuseThreads{false};
// Zero is a real setting here, as only negative values mean unset; budgetProcessors counts as
// unset below 1.
std::atomic<int64_t> streamedStripBytes{-1};

// For the processor budget, strip size and file size, true means that *shortCount holds a value to
// use; for the other operations it means the operation fails.
bool shouldFail(void*, int32_t op, uint64_t arg, int64_t* shortCount) {
    if (op == seamThreadStart) {
        if (refuseThreads.load(std::memory_order_relaxed))
            return true;
        // Counted only when allowed, so refused starts do not show in threadStarts().
        startedThreads.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (op == seamThreadBudget) {
        const int processors = budgetProcessors.load(std::memory_order_relaxed);
        if (processors < 1 || shortCount == nullptr)
            return false;
        *shortCount = processors;
        return true;
    }
    if (op == seamStreamedStrip) {
        const int64_t bytes = streamedStripBytes.load(std::memory_order_relaxed);
        if (bytes < 0 || shortCount == nullptr)
            return false;
        *shortCount = bytes;
        return true;
    }
    if (!active.load(std::memory_order_relaxed))
        return false;
    // Answered before the bookkeeping below, so a size query is neither logged nor passed to
    // onOperation.
    if (op == seamFileSize) {
        const int64_t reported = plan().reportedFileSize;
        if (reported < 0 || shortCount == nullptr)
            return false;
        *shortCount = reported;
        return true;
    }
    // Keeps the shift in opBit and the index into calls within range.
    if (op < 0 || op >= opCount)
        return false;
    Plan& p = plan();
    // Runs before the faults are checked, so a stage or fault the hook sets already applies to
    // this operation.
    if (p.onOperation)
        p.onOperation(op, arg);
    ++p.calls[static_cast<std::size_t>(op)];
    if (p.keepLog)
        p.log.emplace_back(op, arg);
    if ((opBit(op) & heapOps) != 0 && arg > p.largestHeap)
        p.largestHeap = arg;
    // A fault that fires ends the loop, so later faults do not count that occurrence. With faults
    // at 1 and at 2 on the same operation, the first fires on occurrence 1, the second has then
    // seen nothing, and it fires on occurrence 3.
    for (Fault& f : p.faults) {
        if ((f.ops & opBit(op)) == 0)
            continue;
        ++f.seen;
        if (f.at != 0 && f.seen != f.at)
            continue;
        if (op == seamFileRead && shortCount != nullptr) {
            // For a read of 100 bytes, shortBy 30 delivers 70 and shortBy 100 or more delivers 0;
            // a negative shortBy leaves the choice to deliver.
            const auto count = static_cast<int64_t>(arg);
            *shortCount = f.shortBy < 0 ? f.deliver : f.shortBy >= count ? 0 : count - f.shortBy;
        }
        // A fault with at 0 fires repeatedly, so this keeps the stage of its latest firing.
        f.firedStage = p.stage;
        ++p.faultsFired;
        return true;
    }
    return false;
}

void moduleEvent(void*, bool created) {
    Plan& p = plan();
    ++(created ? p.created : p.destroyed);
    if (p.onModuleEvent)
        p.onModuleEvent(created);
}

const char16_t* localize(void*, const char* key) {
    const Plan& p = plan();
    return p.localize ? p.localize(key) : nullptr;
}

} // namespace

// Reads the log, so it returns nothing while keepLog is off; count() uses the counters and works
// either way.
std::vector<uint64_t> Plan::args(uint32_t ops) const {
    std::vector<uint64_t> out;
    for (const auto& [op, arg] : log)
        if ((opBit(op) & ops) != 0)
            out.push_back(arg);
    return out;
}

int Plan::count(uint32_t ops) const {
    int n = 0;
    for (int op = 0; op < opCount; ++op)
        if ((opBit(op) & ops) != 0)
            n += calls[static_cast<std::size_t>(op)];
    return n;
}

Plan& plan() {
    // Made at first use, which may be the load hook of a module before main, and never
    // destroyed: a module unloaded at exit still reports its destruction.
    static Plan* const thePlan = new Plan;
    return *thePlan;
}

// The kept members are moved into the fresh plan first, because the final assignment overwrites
// every member. The plan stays at the same address, so references from plan() remain valid.
void reset() {
    Plan& p = plan();
    Plan fresh;
    fresh.keepLog = p.keepLog;
    fresh.onOperation = std::move(p.onOperation);
    fresh.onModuleEvent = std::move(p.onModuleEvent);
    fresh.localize = std::move(p.localize);
    p = std::move(fresh);
}

void setActive(bool on) { active.store(on, std::memory_order_relaxed); }

int threadStarts() { return startedThreads.load(std::memory_order_relaxed); }
void setStreamedStripBytes(int64_t bytes) {
    streamedStripBytes.store(bytes, std::memory_order_relaxed);
}

void setBudgetProcessors(int processors) {
    budgetProcessors.store(processors, std::memory_order_relaxed);
}
void setRefuseThreads(bool refuse) { refuseThreads.store(refuse, std::memory_order_relaxed); }

} // namespace qvseams

#if defined(_WIN32)
#define QVSEAMS_EXPORT __declspec(dllexport)
#else
#define QVSEAMS_EXPORT __attribute__((visibility("default")))
#endif

// Constant-initialised, so the plug-in finds it filled in at any point of start-up (the load
// hook of a program that links the plug-in runs before main).
extern "C" {
// C linkage and default visibility keep the plain symbol name, by which the table can be looked up
// at run time.
QVSEAMS_EXPORT QuorvaneTestSeams quorvaneTestSeams = {1, nullptr, &qvseams::shouldFail,
                                                      &qvseams::moduleEvent, &qvseams::localize};
}
