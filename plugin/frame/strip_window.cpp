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
    work.notify_all();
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

bool StripWindow::start(heap::Buffer& readBuffer, heap::Buffer& stripBuffer, int32_t strips,
                        helpers::Lease& budget, int32_t helperLimit, const WindowStart& from) {
    const int64_t count =
        std::min<int64_t>(strips - int64_t{from.firstIndex}, slotsFor(helperLimit));
    if (count < 2 || helperLimit < 1 || !readBuffer || !stripBuffer || from.firstIndex < 0 ||
        slot.size() != 0)
        return false;
    const std::size_t slots = std::size_t(count);
    if (!slot.make(slots) || !slotOf.make(slots) || !freeSlots.make(slots) ||
        !threads.make(std::size_t(helperLimit))) {
        release();
        return false;
    }
    for (std::size_t i = 0; i < slots; ++i) {
        Slot& s = slot[i];
        if (i > 0) {
            // Unfilled: a read fills its byte count before the decoder sees it, and a decode
            // writes every byte of its rows.
            s.ownRead = heap::makeBuffer(uint64_t(readBuffer.length), false);
            s.ownStrip = heap::makeBuffer(uint64_t(stripBuffer.length), false);
            if (!s.ownRead || !s.ownStrip) {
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
    firstIndex = submitted = started = taken = from.firstIndex;
    // The lent slot on top: its memory is warm.
    for (int32_t i = int32_t(slots) - 1; i >= 0; --i)
        freeSlots[std::size_t(freeCount++)] = i;
    if (from.decodeNs > 0 && from.callerNs > 0) {
        decodeNs = from.decodeNs;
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
        if (stopping || (noMoreStrips && started == submitted) ||
            !spawn([this] { helperLoop(); })) {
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
        if (helpers() >= maxHelpers || noMoreStrips)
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

void StripWindow::endOfStrips() {
    if (endSignalled)
        return;
    endSignalled = true;
    {
        std::lock_guard<std::mutex> hold(lock);
        noMoreStrips = true;
    }
    work.notify_all();
}

bool StripWindow::canRead(int32_t index) const {
    const int32_t inFlight = int32_t(std::min<int64_t>(slots(), slotsFor(helpers())));
    const int32_t converting = taken > firstIndex ? taken - 1 : firstIndex;
    return index >= firstIndex && index < converting + inFlight;
}

uint8_t* StripWindow::claim(int32_t index) {
    const int32_t id = freeSlots[std::size_t(--freeCount)];
    slotOf[std::size_t(index) % slotOf.size()] = id;
    return slot[std::size_t(id)].read;
}

void StripWindow::submit(int32_t index, int32_t byteCount, int32_t rows) {
    {
        std::lock_guard<std::mutex> hold(lock);
        Slot& s = at(index);
        s.byteCount = byteCount;
        s.rows = rows;
        s.decoded = false;
        s.state = State::queued;
        submitted = index + 1;
    }
    work.notify_one();
}

void StripWindow::decodeOldestWaiting(std::unique_lock<std::mutex>& hold) {
    Slot& s = at(started++);
    s.state = State::decoding;
    hold.unlock();
    const StripClock::time_point begin = StripClock::now();
    const bool decoded = decoder.decode(s.read, s.byteCount, s.strip, s.stripLength, s.rows);
    const int64_t ns = nanosecondsSince(begin);
    hold.lock();
    s.decoded = decoded;
    decodeNs += ns;
    ++decodes;
    s.state = State::done;
}

void StripWindow::helperLoop() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        work.wait(hold, [this] { return stopping || started < submitted || noMoreStrips; });
        if (stopping || started == submitted)
            return; // stopped, or every strip there will be is taken
        decodeOldestWaiting(hold);
        finished.notify_all();
    }
}

int32_t StripWindow::helpersWanted() const {
    if (decodes == 0 || callerTurns == 0)
        return helpers() + 1;
    const double decode = double(decodeNs) / double(decodes);
    const double caller = std::max(double(callerNs) / double(callerTurns), 1.0);
    return int32_t(std::min(helpersKeepingAhead(decode, caller) + 1, 65536.0));
}

uint8_t* StripWindow::next() {
    if (taken > firstIndex) {
        callerNs += nanosecondsSince(lastReturn);
        ++callerTurns;
    }
    const int32_t index = taken;
    Slot& s = at(index);
    {
        std::unique_lock<std::mutex> hold(lock);
        settleLease();
        int32_t wanted = helpers();
        if (s.state != State::done && index > firstIndex) {
            // Decoding is behind the caller: as many more helpers as it takes, if the budget
            // has them.
            wanted = helpersWanted();
            hold.unlock();
            while (helpers() < wanted && addHelper()) {
            }
            hold.lock();
        }
        while (s.state != State::done) {
            // Decode a waiting strip rather than wait idle when it is the one needed, or when
            // the helpers are fewer than the image asks for: the oldest first.
            if (started < submitted && (s.state == State::queued || helpers() < wanted)) {
                decodeOldestWaiting(hold);
                continue;
            }
            finished.wait(hold);
        }
        s.state = State::idle;
    }
    if (index > firstIndex)
        freeSlots[std::size_t(freeCount++)] = slotOf[std::size_t(index - 1) % slotOf.size()];
    taken = index + 1;
    lastReturn = StripClock::now();
    return s.decoded ? s.strip : nullptr;
}
