#include "frame/strip_window.h"

#include <cstring>
#include <exception>

namespace {

// Two marks for the strip's last byte: a decoder that leaves the byte as it was shows the mark
// it was given; one that writes it writes the same value both times.
constexpr uint8_t firstMark = 0x5A;
constexpr uint8_t secondMark = 0xA5;

} // namespace

StripWindow::~StripWindow() { stop(); }

void StripWindow::stop() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    work.notify_all();
    // A helper in the middle of a strip finishes it first: the slots are still there.
    for (std::thread& t : threads)
        t.join();
    threads.clear();
}

bool StripWindow::start(heap::Buffer& readBuffer, heap::Buffer& stripBuffer, int32_t slots,
                        helpers::Lease& budget, int32_t helperLimit) {
    if (slots < 2 || helperLimit < 1 || !readBuffer || !stripBuffer)
        return false;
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
    for (int32_t i = slots - 1; i >= 0; --i)
        freeSlots.push_back(i); // the lent first slot on top
    lease = &budget;
    maxHelpers = helperLimit;
    if (!addHelper()) {
        slot.clear();
        return false;
    }
    return true;
}

bool StripWindow::addHelper() {
    if (helpers() >= maxHelpers)
        return false;
    const int32_t held = lease->held();
    if (lease->take(1) == held)
        return false; // the budget is spent for now
    try {
        threads.emplace_back([this] { helperLoop(); });
    } catch (const std::exception&) {
        lease->keep(helpers());
        maxHelpers = helpers(); // no more tries
        return false;
    }
    return true;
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

void StripWindow::decodeAhead(Slot& s) const {
    s.whole = true;
    if (s.target > 0) {
        uint8_t& last = s.strip[s.target - 1];
        last = firstMark;
        decoder.decode(s.read, s.byteCount, s.strip, s.stripLength, s.target, s.rows);
        if (last == firstMark) {
            last = secondMark;
            decoder.decode(s.read, s.byteCount, s.strip, s.stripLength, s.target, s.rows);
            s.whole = last != secondMark;
        }
    }
    // A strip decoded again in order is readied then.
    if (s.whole)
        s.readied = decoder.ready(s.strip, s.stripLength, s.rows);
}

void StripWindow::helperLoop() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
        work.wait(hold, [this] { return stopping || started < submitted; });
        if (stopping)
            return;
        Slot& s = at(started++);
        s.state = State::decoding;
        hold.unlock();
        decodeAhead(s);
        hold.lock();
        s.state = State::done;
        finished.notify_all();
    }
}

uint8_t* StripWindow::next() {
    const int32_t index = taken;
    Slot& s = at(index);
    {
        std::unique_lock<std::mutex> hold(lock);
        if (s.state != State::done && index > 0) {
            // Decoding is behind the conversion (the first strip always is, its helper has
            // only just started): one more helper, if the budget has one.
            hold.unlock();
            (void)addHelper();
            hold.lock();
        }
        while (s.state != State::done) {
            if (started < submitted) {
                // Decode a waiting strip rather than wait idle: the oldest first, which is
                // this one when no helper has begun it.
                Slot& other = at(started++);
                other.state = State::decoding;
                hold.unlock();
                decodeAhead(other);
                hold.lock();
                other.state = State::done;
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
    return s.readied ? s.strip : nullptr;
}
