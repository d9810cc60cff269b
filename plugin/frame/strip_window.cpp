#include "frame/strip_window.h"

#include <cstring>
#include <exception>

namespace {

// Two marks for the strip's last byte: a decoder that leaves the byte as it was shows the mark
// it was given; one that writes it writes the same value both times.
constexpr uint8_t firstMark = 0x5A;
constexpr uint8_t secondMark = 0xA5;

} // namespace

bool decodeReachesEnd(const StripDecoder& decoder, const uint8_t* src, int32_t srcLen, uint8_t* dst,
                      int64_t dstLen, int64_t target, int32_t rows) {
    if (target <= 0)
        return true;
    uint8_t& last = dst[target - 1];
    last = firstMark;
    decoder.decode(src, srcLen, dst, dstLen, target, rows);
    if (last != firstMark)
        return true;
    last = secondMark;
    decoder.decode(src, srcLen, dst, dstLen, target, rows);
    return last != secondMark;
}

StripWindow::~StripWindow() { stop(); }

void StripWindow::stop() {
    std::thread* first = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
        if (!threads.empty())
            first = &threads.front(); // the vector never grows past its capacity: it stays
    }
    work.notify_all();
    // The first helper starts the others: once it is joined, only this thread adds any. A
    // helper in the middle of a strip finishes it first: the slots are still there.
    if (first)
        first->join();
    for (std::size_t i = 1; i < threads.size(); ++i)
        threads[i].join();
    threads.clear();
    planned.store(0, std::memory_order_relaxed);
}

bool StripWindow::start(heap::Buffer& readBuffer, heap::Buffer& stripBuffer, int32_t slots,
                        helpers::Lease& budget, int32_t helperLimit, const WindowStart& from) {
    if (slots < 2 || helperLimit < 1 || !readBuffer || !stripBuffer || from.firstIndex < 0)
        return false;
    if (!threads.empty())
        return false;  // started once already
    freeSlots.clear(); // of a start that failed
    try {
        slot.resize(std::size_t(slots));
        slotOf.assign(std::size_t(slots), 0);
        freeSlots.reserve(std::size_t(slots));
        threads.reserve(std::size_t(helperLimit));
    } catch (const std::exception&) {
        slot.clear();
        return false;
    }
    slot[0].read = readBuffer.data();
    slot[0].readLength = readBuffer.length;
    slot[0].strip = stripBuffer.data();
    slot[0].stripLength = stripBuffer.length;
    for (std::size_t i = 1; i < slot.size(); ++i) {
        Slot& s = slot[i];
        // Unfilled: a read fills its byte count before the decoder sees it, a whole strip is
        // written up to its rows, and a strip decoded again starts on a copy.
        s.ownRead = heap::makeBuffer(uint64_t(readBuffer.length), false);
        s.ownStrip = heap::makeBuffer(uint64_t(stripBuffer.length), false);
        if (!s.ownRead || !s.ownStrip) {
            slot.clear();
            return false;
        }
        s.read = s.ownRead.data();
        s.readLength = s.ownRead.length;
        s.strip = s.ownStrip.data();
        s.stripLength = s.ownStrip.length;
    }
    firstIndex = submitted = started = taken = from.firstIndex;
    // From strip 0 the lent first slot is free, on top; later, it holds the strip before the
    // first and is freed when the first is taken.
    if (firstIndex > 0)
        slotOf[std::size_t(firstIndex - 1) % slotOf.size()] = 0;
    for (int32_t i = slots - 1; i >= (firstIndex > 0 ? 1 : 0); --i)
        freeSlots.push_back(i);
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
        slot.clear();
        return false; // the budget is spent for now
    }
    toStart = granted - 1;
    planned.store(granted, std::memory_order_relaxed);
    try {
        // Under the lock: the first helper adds the others to the vector only once this one
        // is in it.
        std::lock_guard<std::mutex> hold(lock);
        threads.emplace_back([this] { startOthersThenLoop(); });
    } catch (const std::exception&) {
        budget.keep(held);
        toStart = 0;
        planned.store(0, std::memory_order_relaxed);
        slot.clear();
        return false;
    }
    return true;
}

void StripWindow::startOthersThenLoop() {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (toStart == 0)
                break;
            if (stopping || (noMoreStrips && started == submitted)) {
                // Nothing left for them: the caller gives them back.
                planned.fetch_sub(toStart, std::memory_order_relaxed);
                toStart = 0;
                unsettled = true;
                break;
            }
            --toStart;
        }
        try {
            std::thread helper([this] { helperLoop(); });
            std::lock_guard<std::mutex> hold(lock);
            threads.push_back(std::move(helper)); // within the capacity: allocates nothing
        } catch (const std::exception&) {
            std::lock_guard<std::mutex> hold(lock);
            planned.fetch_sub(toStart + 1, std::memory_order_relaxed);
            toStart = 0;
            unsettled = true;
            break;
        }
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
    try {
        std::thread helper([this] { helperLoop(); });
        std::lock_guard<std::mutex> hold(lock);
        threads.push_back(std::move(helper));
    } catch (const std::exception&) {
        planned.fetch_sub(1, std::memory_order_relaxed);
        lease->keep(held);
        maxHelpers = helpers(); // no more tries
        return false;
    }
    return true;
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

uint8_t* StripWindow::claim(int32_t index) {
    const int32_t id = freeSlots.back();
    freeSlots.pop_back();
    slotOf[std::size_t(index) % slotOf.size()] = id;
    return slot[std::size_t(id)].read;
}

void StripWindow::submit(int32_t index, int32_t byteCount, int32_t rows, int64_t target) {
    {
        std::lock_guard<std::mutex> hold(lock);
        Slot& s = at(index);
        s.byteCount = byteCount;
        s.rows = rows;
        s.target = target;
        s.whole = false;
        s.readied = false;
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
    s.whole =
        decodeReachesEnd(decoder, s.read, s.byteCount, s.strip, s.stripLength, s.target, s.rows);
    // A strip decoded again in order is readied then.
    if (s.whole)
        s.readied = decoder.ready(s.strip, s.stripLength, s.rows);
    const int64_t ns = nanosecondsSince(begin);
    hold.lock();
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
    if (!s.whole) {
        // As the serial import: the decoder runs on what the buffer held after the strip
        // before (zeros for the first strip).
        if (index == 0)
            std::memset(s.strip, 0, std::size_t(s.stripLength));
        else
            std::memcpy(s.strip, at(index - 1).strip, std::size_t(s.stripLength));
        decoder.decode(s.read, s.byteCount, s.strip, s.stripLength, s.target, s.rows);
        s.readied = decoder.ready(s.strip, s.stripLength, s.rows);
    }
    if (index > 0)
        freeSlots.push_back(slotOf[std::size_t(index - 1) % slotOf.size()]);
    taken = index + 1;
    lastReturn = StripClock::now();
    return s.readied ? s.strip : nullptr;
}
