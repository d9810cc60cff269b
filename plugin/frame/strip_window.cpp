#include "frame/strip_window.h"

#include <algorithm>
#include <exception>

StripWindow::~StripWindow() { close(); }

void StripWindow::close() {
    stop();
    release();
}

void StripWindow::stop() {
    std::thread* first = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
        if (threadCount > 0)
            first = &threads[0];
    }
    workToDo.notify_all();
    // The first helper starts the others: once it is joined, only this thread adds any. A
    // helper in the middle of a strip finishes it first: the slots are still there.
    if (first)
        first->join();
    for (int32_t i = 1; i < threadCount; ++i)
        threads[std::size_t(i)].join();
    threadCount = 0;
    planned.store(0, std::memory_order_relaxed);
}

void StripWindow::release() {
    slot.clear();
    slotOf.clear();
    freeSlots.clear();
    threads.clear();
    freeCount = 0;
    lastConverted = nullptr;
}

template <class Body>
bool StripWindow::spawn(Body body) {
    if (threadCount >= int32_t(threads.size()) || !helpers::mayStartThread())
        return false;
    try {
        threads[std::size_t(threadCount)] = std::thread(body);
    } catch (const std::exception&) {
        return false; // the system has no thread for it
    }
    ++threadCount;
    return true;
}

bool StripWindow::start(heap::Buffer& readBuffer, heap::Buffer& stripBuffer,
                        int64_t convertedLength, int32_t stripTotal, helpers::Lease& budget,
                        int32_t helperLimit, const WindowStart& from) {
    const int64_t count =
        std::min<int64_t>(stripTotal - int64_t{from.firstIndex}, slotsFor(helperLimit));
    if (count < 2 || helperLimit < 1 || !readBuffer || !stripBuffer || from.firstIndex < 0 ||
        convertedLength < 0 || slot.size() != 0)
        return false;
    const std::size_t slots = std::size_t(count);
    if (!slot.make(slots) || !slotOf.make(slots) || !freeSlots.make(slots) ||
        !threads.make(std::size_t(helperLimit))) {
        release();
        return false;
    }
    for (std::size_t i = 0; i < slots; ++i) {
        Slot& s = slot[i];
        // Unfilled: a read fills its byte count before the decoder sees it, a decode writes
        // every byte of its rows and the conversion every byte of its pixels.
        if (i > 0) {
            s.ownRead = heap::makeBuffer(uint64_t(readBuffer.length), false);
            s.ownStrip = heap::makeBuffer(uint64_t(stripBuffer.length), false);
            if (!s.ownRead || !s.ownStrip) {
                release();
                return false;
            }
        }
        if (convertedLength > 0) {
            s.converted = heap::makeBuffer(uint64_t(convertedLength), false);
            if (!s.converted) {
                release();
                return false;
            }
        }
        const heap::Buffer& read = i > 0 ? s.ownRead : readBuffer;
        const heap::Buffer& strip = i > 0 ? s.ownStrip : stripBuffer;
        s.read = read.data();
        s.readLength = read.length;
        s.strip = strip.data();
        s.stripLength = strip.length;
    }
    strips = stripTotal;
    firstIndex = nextRead = taken = from.firstIndex;
    readStarting = false;
    callerWaitsFor = -1;
    failedAt = -1;
    // The lent slot on top: its memory is warm.
    for (int32_t i = int32_t(slots) - 1; i >= 0; --i)
        freeSlots[std::size_t(freeCount++)] = i;
    if (from.decodeNs > 0 && from.callerNs > 0) {
        workNs = from.decodeNs;
        decodes = 1;
        callerNs = from.callerNs;
        callerTurns = 1;
    }
    lease = &budget;
    maxHelpers = helperLimit;
    // All the helpers asked for are taken at once; the first starts the others.
    const int32_t held = budget.held();
    const int32_t granted = budget.take(std::clamp(from.helpers, 1, helperLimit)) - held;
    if (granted < 1) {
        release();
        return false; // the budget is spent for now
    }
    toStart = granted - 1;
    planned.store(granted, std::memory_order_relaxed);
    bool running = false;
    {
        // Under the lock: the first helper adds the others only once this one is in place.
        std::lock_guard<std::mutex> hold(lock);
        running = spawn([this] { startOthersThenLoop(); });
    }
    if (!running) {
        budget.keep(held);
        toStart = 0;
        planned.store(0, std::memory_order_relaxed);
        release();
        return false;
    }
    return true;
}

void StripWindow::startOthersThenLoop() {
    for (;;) {
        std::lock_guard<std::mutex> hold(lock);
        if (toStart == 0)
            break;
        if (stopping || claimsOver() || !spawn([this] { helperLoop(); })) {
            // Nothing left for them, or no thread for one: the caller gives them back.
            planned.fetch_sub(toStart, std::memory_order_relaxed);
            toStart = 0;
            unsettled = true;
            break;
        }
        --toStart;
    }
    helperLoop();
}

bool StripWindow::addHelper() {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (helpers() >= maxHelpers || claimsOver())
            return false;
    }
    const int32_t held = lease->held();
    if (lease->take(1) == held)
        return false;                                // the budget is spent for now
    planned.fetch_add(1, std::memory_order_relaxed); // only the caller adds
    bool running = false;
    {
        std::lock_guard<std::mutex> hold(lock);
        running = spawn([this] { helperLoop(); });
    }
    if (!running) {
        planned.fetch_sub(1, std::memory_order_relaxed);
        lease->keep(held);
        maxHelpers = helpers(); // no more tries
    }
    return running;
}

void StripWindow::settleLease() {
    if (!unsettled)
        return;
    unsettled = false;
    lease->keep(helpers());
    maxHelpers = helpers(); // a helper that could not start, or none needed: no more tries
}

bool StripWindow::mayClaim() const {
    if (readStarting || failedAt >= 0 || nextRead >= strips || freeCount < 1)
        return false;
    const int32_t inFlight = int32_t(std::min<int64_t>(slots(), slotsFor(helpers())));
    const int32_t converting = taken > firstIndex ? taken - 1 : firstIndex;
    return nextRead < converting + inFlight;
}

bool StripWindow::claimsOver() const { return failedAt >= 0 || nextRead >= strips; }

void StripWindow::wakeOneIfClaimable() {
    if (idle > 0 && mayClaim())
        workToDo.notify_one();
}

void StripWindow::readStarted(void* window) {
    auto* w = static_cast<StripWindow*>(window);
    std::lock_guard<std::mutex> hold(w->lock);
    w->readStarting = false;
    w->wakeOneIfClaimable();
}

void StripWindow::processNext(std::unique_lock<std::mutex>& hold) {
    const int32_t index = nextRead++;
    // The most recently freed slot first: its memory is warm.
    const int32_t id = freeSlots[std::size_t(--freeCount)];
    slotOf[std::size_t(index) % slotOf.size()] = id;
    Slot& s = slot[std::size_t(id)];
    s.state = State::working;
    readStarting = true;
    hold.unlock();
    // The strip is this thread's from its read to its last converted row: no other waits on it
    // but the caller.
    const StripClock::time_point begin = StripClock::now();
    const int32_t byteCount = work.read(index, s.read, s.readLength, &readStarted, this);
    bool decoded = false;
    if (byteCount >= 0)
        decoded = work.decode(s.read, byteCount, s.strip, s.stripLength, work.rows(index),
                              s.converted ? s.converted.data() : nullptr);
    const int64_t ns = nanosecondsSince(begin);
    hold.lock();
    // A read refused before it reached the system still holds the turn: no later one started.
    if (nextRead == index + 1 && readStarting) {
        readStarting = false;
        wakeOneIfClaimable();
    }
    if (byteCount < 0) {
        failedAt = failedAt < 0 ? index : std::min(failedAt, index);
        s.state = State::failed;
        workToDo.notify_all(); // the helpers waiting leave
        finished.notify_one();
        return;
    }
    s.decoded = decoded;
    s.state = State::done;
    workNs += ns;
    ++decodes;
    if (callerWaitsFor == index)
        finished.notify_one();
}

void StripWindow::helperLoop() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        ++idle;
        workToDo.wait(hold, [this] { return stopping || mayClaim() || claimsOver(); });
        --idle;
        if (stopping || !mayClaim()) {
            workToDo.notify_all(); // the others leave too
            return;                // stopped, or every strip there will be is taken
        }
        processNext(hold);
    }
}

int32_t StripWindow::helpersWanted() const {
    if (decodes == 0 || callerTurns == 0)
        return helpers() + 1;
    const double strip = double(workNs) / double(decodes);
    const double caller = std::max(double(callerNs) / double(callerTurns), 1.0);
    return int32_t(std::min(helpersKeepingAhead(strip, caller) + 1, 65536.0));
}

uint8_t* StripWindow::next() {
    if (taken > firstIndex) {
        callerNs += nanosecondsSince(lastReturn);
        ++callerTurns;
    }
    const int32_t index = taken;
    Slot* s = nullptr;
    {
        std::unique_lock<std::mutex> hold(lock);
        settleLease();
        // The strip before is done with: its slot may take another strip.
        if (index > firstIndex)
            freeSlots[std::size_t(freeCount++)] = slotOf[std::size_t(index - 1) % slotOf.size()];
        taken = index + 1;
        wakeOneIfClaimable();
        auto done = [&] { return index < nextRead && at(index).state == State::done; };
        if (!done() && index > firstIndex) {
            // The work is behind the caller: as many more helpers as it takes, if the budget
            // has them.
            const int32_t wanted = helpersWanted();
            hold.unlock();
            while (helpers() < wanted && addHelper()) {
            }
            hold.lock();
        }
        while (!done()) {
            if (failedAt >= 0 && index >= failedAt)
                break; // this strip, or one before it, could not be read
            // Take the next strip rather than wait when no helper is free to.
            if (mayClaim()) {
                if (idle == 0) {
                    processNext(hold);
                    continue;
                }
                workToDo.notify_one();
            }
            callerWaitsFor = index;
            finished.wait(hold);
            callerWaitsFor = -1;
        }
        if (done()) {
            s = &at(index);
            s->state = State::idle;
        }
    }
    lastReturn = StripClock::now();
    if (!s) {
        lastConverted = nullptr;
        return nullptr;
    }
    lastConverted = s->converted ? s->converted.data() : nullptr;
    return s->decoded ? s->strip : nullptr;
}
