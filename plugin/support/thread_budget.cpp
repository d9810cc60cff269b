#include "support/thread_budget.h"

#include "platform/platform.h"
#include "support/test_seams.h"

#include <algorithm>
#include <cstring>

namespace helpers {

ThreadBudget::ThreadBudget(int32_t threads) : capacity(std::max(threads, 1)) {}

void ThreadBudget::recount(int32_t threads) {
    capacity.store(std::max(threads, 1), std::memory_order_relaxed);
}

void ThreadBudget::enter() {
    imports.fetch_add(1, std::memory_order_relaxed);
    used.fetch_add(1, std::memory_order_relaxed);
}

int32_t ThreadBudget::take(int32_t wanted) {
    if (wanted <= 0)
        return 0;
    int32_t now = used.load(std::memory_order_relaxed);
    for (;;) {
        // Only threads left over once every other import in flight could have one as well.
        const int32_t others = imports.load(std::memory_order_relaxed) - 1;
        const int32_t granted = std::min(wanted, threads() - now - std::max(others, 0));
        if (granted <= 0)
            return 0;
        if (used.compare_exchange_weak(now, now + granted, std::memory_order_relaxed))
            return granted;
    }
}

void ThreadBudget::giveBack(int32_t helpersTaken) {
    used.fetch_sub(std::max(helpersTaken, 0), std::memory_order_relaxed);
}

void ThreadBudget::leave(int32_t helpersTaken) {
    imports.fetch_sub(1, std::memory_order_relaxed);
    used.fetch_sub(1 + std::max(helpersTaken, 0), std::memory_order_relaxed);
}

ThreadBudget& processBudget() {
    // Static initialisation is thread-safe; the object needs no destruction order.
    static ThreadBudget budget(1);
    // Counted at every import (one system call): a host that narrows or widens its affinity
    // later is seen by its next import.
    const int32_t processors = std::min(platform::usableProcessors(), maxThreadsSetting);
    int64_t counted = -1;
    // A test may count any number of processors, whatever the machine has.
    if (seams::shouldFail(seamThreadBudget, uint64_t(processors), &counted) && counted >= 1)
        budget.recount(int32_t(std::min<int64_t>(counted, maxThreadsSetting)));
    else if (budget.threads() != processors)
        budget.recount(processors);
    return budget;
}

int32_t parseThreadSetting(const char* text) {
    if (text == nullptr)
        return 1;
    if (std::strcmp(text, "auto") == 0)
        return threadsByMeasure;
    // Digits only, no leading zero: "02" or " 2" is not a count the table lists.
    if (text[0] < '1' || text[0] > '9')
        return 1;
    int32_t value = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '9')
            return 1;
        value = value * 10 + (*p - '0');
        if (value > maxThreadsSetting)
            return 1;
    }
    return value;
}

int32_t threadSetting() {
    char text[32];
    if (!platform::environmentText("QUORVANE_THREADS", text, sizeof text))
        return 1;
    return parseThreadSetting(text);
}

bool mayStartThread() { return !seams::shouldFail(seamThreadStart, 0); }

} // namespace helpers
