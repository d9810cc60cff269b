// Decode helper threads: whether an import may have any, and the process-wide budget they come
// from. An import starts helpers only when QUORVANE_THREADS asks for them; otherwise it creates
// no thread at all.
//
// The budget: every import in flight counts one thread (its caller's), and helpers come out of
// what is left of the processors this process may run on once every other import in flight
// could have one too: one import may have all of them but one, while a host that already
// imports frames on half the processors or more gets no helpers at all (its processors are busy
// with whole frames, which helpers would only slow).
#pragma once

#include <atomic>
#include <cstdint>

namespace helpers {

class ThreadBudget {
  public:
    // threads: the processors counted (below 1 counts as 1).
    explicit ThreadBudget(int32_t threads);
    ThreadBudget(const ThreadBudget&) = delete;
    ThreadBudget& operator=(const ThreadBudget&) = delete;

    // An import starts: it counts against the budget until leave, whatever it takes later.
    void enter();
    // Up to wanted helpers from what the imports in flight and their helpers leave, less one
    // for each other import in flight; the count taken (0 when the budget is spent).
    int32_t take(int32_t wanted);
    // Helpers taken and not needed after all.
    void giveBack(int32_t helpersTaken);
    // An import ends, giving back helpers it took.
    void leave(int32_t helpersTaken);

    int32_t threads() const { return capacity.load(std::memory_order_relaxed); }
    // Threads counted now: imports in flight plus their helpers.
    int32_t inUse() const { return used.load(std::memory_order_relaxed); }
    // Counts another number of processors from now on (below 1 counts as 1).
    void recount(int32_t threads);

  private:
    std::atomic<int32_t> capacity;
    std::atomic<int32_t> used{0};    // imports in flight and helpers
    std::atomic<int32_t> imports{0}; // imports in flight
};

// The budget of this process: the processors of its affinity mask, counted afresh at every call
// (every import makes one), so a changed mask counts from the next import on.
ThreadBudget& processBudget();

// One import's share of a budget, given back when it goes out of scope.
class Lease {
  public:
    explicit Lease(ThreadBudget& budget = processBudget()) : budget(budget) { budget.enter(); }
    ~Lease() { budget.leave(taken); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // Takes up to wanted more helpers; the total held.
    int32_t take(int32_t wanted) {
        taken += budget.take(wanted);
        return taken;
    }
    int32_t held() const { return taken; }
    // The budget's processors.
    int32_t threads() const { return budget.threads(); }
    // Gives back all helpers held beyond count (those the import could not start).
    void keep(int32_t count) {
        if (count < 0)
            count = 0;
        if (count < taken) {
            budget.giveBack(taken - count);
            taken = count;
        }
    }

  private:
    ThreadBudget& budget;
    int32_t taken = 0;
};

constexpr int32_t maxThreadsSetting = 1024;
// The setting's value for "auto": helpers by measure.
constexpr int32_t threadsByMeasure = 0;

// QUORVANE_THREADS as the threads that decode one frame (the caller's and its helpers), exactly
// as docs/threads.md's table spells it: N for a decimal number from 2 to maxThreadsSetting
// without a leading zero, threadsByMeasure for "auto"; 1 (the serial import, no thread) for "1",
// for anything else (blanks, a leading zero, another case included) and when unset.
int32_t parseThreadSetting(const char* text);
// The setting from the environment, read at every call.
int32_t threadSetting();

// Called before every helper thread is created, on whichever thread creates it; false when it
// must not be (test builds may refuse it).
bool mayStartThread();

} // namespace helpers
