#include "support/thread_budget.h"

#include "platform/platform.h"

#include <algorithm>
#include <thread>

namespace helpers {

ThreadBudget::ThreadBudget(int32_t threads) : capacity(std::max(threads, 1)) {}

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
        const int32_t granted = std::min(wanted, capacity - now - std::max(others, 0));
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
    static ThreadBudget budget(
        int32_t(std::min<unsigned>(std::thread::hardware_concurrency(), maxThreadsSetting)));
    return budget;
}

int32_t parseThreadSetting(const char* text) {
    if (text == nullptr)
        return -1;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (blank(*text))
        ++text;
    int32_t value = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
        value = value * 10 + (*text - '0');
        if (value > maxThreadsSetting)
            return -1;
    }
    while (blank(*text))
        ++text;
    if (digits == 0 || *text != 0 || value < 1)
        return -1;
    return value;
}

int32_t threadSetting() {
    char text[32];
    if (!platform::environmentText("QUORVANE_THREADS", text, sizeof text))
        return -1;
    return parseThreadSetting(text);
}

} // namespace helpers
