// Compressed strips decoded ahead on helper threads, inside one import: the strip source's
// parallel path.
//
// The calling thread reads each strip's bytes into a slot of the window and submits it, in
// strip order; helpers (and the caller while it waits) decode submitted strips into the slot's
// strip buffer. The caller takes the strips back in order with next() and converts the rows in
// place; the slot stays the caller's until it takes the strip after. The window times a strip's
// decoding and the caller's own work between two strips; when the caller has to wait, it starts
// as many helpers as keep decoding ahead of that work, so an image whose conversion costs more
// than its decoding keeps few. The caller decodes a strip itself only when no helper has begun
// the one it needs, or when the budget gives fewer helpers than the image asks for.
//
// Every strip is decoded on its own (decodeStrip zeroes what its decoder does not reach), so a
// strip comes out the same whichever thread decodes it and in whatever order.
//
// Helpers are taken from the lease by the caller and joined by the destructor; the first helper
// starts the others, so the caller does not wait for thread creation, and helpers leave as soon
// as every strip is decoded and no more will come. They touch nothing but the slots and the
// decoder.
#pragma once

#include "frame/decode_strip.h"
#include "support/heap.h"
#include "support/thread_budget.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

// The clock the strip source and the window time their turns with.
using StripClock = std::chrono::steady_clock;
inline int64_t nanosecondsSince(StripClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(StripClock::now() - t).count();
}

// Helpers enough that strips are decoded as fast as the caller takes them, from the time a
// strip's decoding takes and the caller's own time per strip, with a quarter to spare for the
// times' spread.
inline double helpersKeepingAhead(double decodeNs, double callerNs) {
    return 1.25 * decodeNs / callerNs;
}

// The strips a window holds at once for so many helpers: read ahead for twice the decoding
// threads (the caller's and the helpers'), and the strip whose rows the caller is converting.
constexpr int64_t slotsFor(int64_t helpers) { return 2 * (helpers + 1) + 1; }

// Where a window takes over from the serial path: the strip it starts at, the helpers to start
// at once, and what the serial path measured of the strip before, if anything.
struct WindowStart {
    int32_t firstIndex = 0;
    int32_t helpers = 1;
    int64_t decodeNs = 0; // the strip's decoding
    int64_t callerNs = 0; // the rest of its turn: reading, converting, copying
};

// One strip in flight: its buffers and where its decoding stands.
enum class WindowSlotState : uint8_t { idle, queued, decoding, done };
struct WindowSlot {
    heap::Buffer ownRead, ownStrip; // empty for the lent first slot
    uint8_t* read = nullptr;
    int64_t readLength = 0;
    uint8_t* strip = nullptr;
    int64_t stripLength = 0;
    int32_t byteCount = 0;
    int32_t rows = 0;
    WindowSlotState state = WindowSlotState::idle;
    bool decoded = false;
};

class StripWindow {
  public:
    explicit StripWindow(const StripDecoder& decoder) : decoder(decoder) {}
    ~StripWindow();
    StripWindow(const StripWindow&) = delete;
    StripWindow& operator=(const StripWindow&) = delete;

    // Makes slotsFor(maxHelpers) slots (at most strips - from.firstIndex) with read buffers of
    // readLength and strip buffers of stripLength bytes (the first slot takes the two lent
    // buffers, free now), and starts from.helpers helpers (at least one), taken from lease.
    // Later helpers, up to maxHelpers, are started (and taken from lease) while the caller
    // finds the strip it needs not yet decoded. False, with nothing left running or allocated
    // but the lent buffers, when the memory or not a single thread could be had: the caller
    // then goes on serially with its own buffers.
    bool start(heap::Buffer& readBuffer, heap::Buffer& stripBuffer, int32_t strips,
               helpers::Lease& lease, int32_t maxHelpers, const WindowStart& from);
    // Helpers taken from the lease: running, or about to be started by the first.
    int32_t helpers() const { return planned.load(std::memory_order_relaxed); }
    int32_t slots() const { return int32_t(slot.size()); }

    // True while strip index (the next to read) may be read: within the slots the helpers so
    // far call for, counted from the strip being converted.
    bool canRead(int32_t index) const;
    // A free slot for strip index (canRead(index) must hold); its read buffer, of readLength()
    // bytes. The most recently freed slot comes first: its memory is warm.
    uint8_t* claim(int32_t index);
    int64_t readLength() const { return slot[0].readLength; }
    // Hands strip index (the one claimed last) to the decoders: byteCount bytes of its read
    // buffer, rows rows.
    void submit(int32_t index, int32_t byteCount, int32_t rows);

    // No strip is submitted after this: helpers leave once the strips in hand are decoded.
    void endOfStrips();

    // The next strip in order (submitted before), decoded: its rows, null when the decoder
    // refused them. The strip before it is done with: its slot becomes free.
    uint8_t* next();

    // Joins every helper and frees the slots; the window is done with (also on destruction).
    void close();

  private:
    using State = WindowSlotState;
    using Slot = WindowSlot;

    // The slot of a strip in flight (or of the strip being converted).
    Slot& at(int32_t index) {
        return slot[std::size_t(slotOf[std::size_t(index) % slotOf.size()])];
    }
    // Decodes the oldest strip no decoder has begun (one must wait), with the lock released
    // meanwhile; counts its time.
    void decodeOldestWaiting(std::unique_lock<std::mutex>& hold);
    void helperLoop();
    // The first helper: starts the others taken for it, then decodes as they do.
    void startOthersThenLoop();
    // Starts one more helper from the caller (taken from the lease); false when none may be.
    bool addHelper();
    // Gives back to the lease what was taken for helpers that will not run (under lock).
    void settleLease();
    // The helpers that keep decoding ahead of the caller, from the times so far (under lock).
    int32_t helpersWanted() const;
    // Makes a thread running body into the next free entry of threads (under lock); false when
    // none could be made.
    template <class Body>
    bool spawn(Body body);
    void stop();
    void release(); // the slots and arrays, once no helper runs

    const StripDecoder& decoder;
    heap::Array<Slot> slot;
    heap::Array<int32_t> slotOf;    // by strip index modulo the slots
    heap::Array<int32_t> freeSlots; // a stack; the caller's alone
    int32_t freeCount = 0;
    heap::Array<std::thread> threads; // entries [0, threadCount) under lock; never reallocated
    int32_t threadCount = 0;
    std::atomic<int32_t> planned{0}; // threads plus toStart
    int32_t toStart = 0;             // under lock: helpers the first is still to start
    bool unsettled = false;          // under lock: planned fell below what the lease holds
    helpers::Lease* lease = nullptr;
    int32_t maxHelpers = 0;
    std::mutex lock;
    std::condition_variable work, finished;
    int32_t firstIndex = 0;
    int32_t submitted = 0; // strips handed in
    int32_t started = 0;   // strips a decoder has begun
    int32_t taken = 0;     // strips given back by next()
    bool stopping = false;
    bool noMoreStrips = false;         // under lock
    bool endSignalled = false;         // the caller's
    int64_t decodeNs = 0, decodes = 0; // under lock
    int64_t callerNs = 0, callerTurns = 0;
    StripClock::time_point lastReturn; // of next(), once taken > firstIndex
};
