// Compressed strips decoded ahead on helper threads, inside one import.
//
// The calling thread reads each strip's bytes into a slot of the window and submits it, in
// strip order; helpers (and the caller while it waits) decode submitted strips into the slot's
// strip buffer. The caller then takes the strips back in order with next(). A window of slots
// bounds the strips in flight: a slot is reused for a later strip once the caller has taken the
// strip after it. The window times a strip's decoding and the caller's own work between two
// strips; when the caller has to wait, it starts as many helpers as keep decoding ahead of that
// work, so an image whose conversion costs more than its decoding keeps few. The caller decodes
// a strip itself only when no helper has begun the one it needs, or when the budget gives fewer
// helpers than the image asks for.
//
// A decoder that runs short leaves the rest of the strip buffer as it was, and the serial
// import's buffer then still holds the strip before (after its conversion): such a strip is
// decoded again by next(), in order, on a copy of the previous strip's buffer, so every strip
// comes out byte for byte as the serial import would have it. The decoders write a prefix of
// their output (or all of it), so a strip whose last byte was written is whole.
//
// Helpers are taken from the lease by the caller and joined by the destructor; the first helper
// starts the others, so the caller does not wait for thread creation, and helpers leave as soon
// as every strip is decoded and no more will come. They touch nothing but the slots and the
// decoder.
#pragma once

#include "support/heap.h"
#include "support/thread_budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

// Decoding of one image's strips. Called on helper threads at once: may use only its arguments
// and its own constant state (nothing of the host, the heap or the file).
class StripDecoder {
  public:
    // Decodes src[0, srcLen) into dst[0, target), dst holding dstLen >= target bytes.
    virtual void decode(const uint8_t* src, int32_t srcLen, uint8_t* dst, int64_t dstLen,
                        int64_t target, int32_t rows) const = 0;
    // Readies decoded rows in place (undoes prediction); false ends the import.
    virtual bool ready(uint8_t* dst, int64_t dstLen, int32_t rows) const = 0;

  protected:
    ~StripDecoder() = default;
};

// Decodes src[0, srcLen) into dst[0, target) (dst holding dstLen >= target bytes, target >= 0)
// and tells whether the decoder reached the strip's last byte, and so wrote all of it (the
// decoders write a prefix of their output). Decodes twice where the answer is not plain from
// once; prediction is not undone.
bool decodeReachesEnd(const StripDecoder& decoder, const uint8_t* src, int32_t srcLen, uint8_t* dst,
                      int64_t dstLen, int64_t target, int32_t rows);

// The clock the import and the window time their turns with.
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

// Where a window takes over from the serial import: the strip it starts at (the lent
// buffers then hold the strip before it, as the serial import left them), the helpers to
// start at once, and what the serial import measured of the strip before, if anything.
struct WindowStart {
    int32_t firstIndex = 0;
    int32_t helpers = 1;
    int64_t decodeNs = 0; // the strip's decoding
    int64_t callerNs = 0; // the rest of its turn: reading, converting, copying
};

class StripWindow {
  public:
    explicit StripWindow(const StripDecoder& decoder) : decoder(decoder) {}
    ~StripWindow();
    StripWindow(const StripWindow&) = delete;
    StripWindow& operator=(const StripWindow&) = delete;

    // Lends the serial import's two buffers to the window as its first slot, allocates
    // slots - 1 more of the same sizes and starts from.helpers helpers (at least one), taken
    // from lease. Later helpers, up to maxHelpers, are started (and taken from lease) while
    // the caller finds the strip it needs not yet decoded. False, with nothing left running or
    // allocated, when the memory or not a single thread could be had: the import then goes on
    // serially with its own buffers.
    bool start(heap::Buffer& readBuffer, heap::Buffer& stripBuffer, int32_t slots,
               helpers::Lease& lease, int32_t maxHelpers, const WindowStart& from = WindowStart{});
    // Helpers taken from the lease: running, or about to be started by the first.
    int32_t helpers() const { return planned.load(std::memory_order_relaxed); }
    int32_t slots() const { return int32_t(slot.size()); }

    // True while strip index (the next to read) may be read: twice the decoding threads ahead
    // of the strip being converted, within the slots.
    bool canRead(int32_t index) const {
        const int32_t inFlight = std::min(slots(), 2 * (helpers() + 1) + 1);
        return index >= 0 && index < (taken > 0 ? taken - 1 : 0) + inFlight;
    }
    // A free slot for strip index (canRead(index) must hold); its read buffer, of readLength()
    // bytes. The most recently freed slot comes first: its memory is warm.
    uint8_t* claim(int32_t index);
    int64_t readLength() const { return slot.front().readLength; }
    // Hands strip index (the one claimed last) to the decoders: byteCount bytes of its read
    // buffer, rows rows into target bytes of its strip buffer.
    void submit(int32_t index, int32_t byteCount, int32_t rows, int64_t target);

    // No strip is submitted after this: helpers leave once the strips in hand are decoded.
    void endOfStrips();

    // The next strip in order (submitted before), decoded and readied: its rows, null when
    // ready() refused them. The strip before it is done with: its slot becomes free.
    uint8_t* next();

  private:
    enum class State : uint8_t { idle, queued, decoding, done };
    struct Slot {
        heap::Buffer ownRead, ownStrip; // empty for the lent first slot
        uint8_t* read = nullptr;
        int64_t readLength = 0;
        uint8_t* strip = nullptr;
        int64_t stripLength = 0;
        int32_t byteCount = 0;
        int32_t rows = 0;
        int64_t target = 0;
        State state = State::idle;
        bool whole = false; // the decoder reached the strip's last byte
        bool readied = false;
    };

    // The slot of a strip in flight (or the one before the strip converted).
    Slot& at(int32_t index) {
        return slot[std::size_t(slotOf[std::size_t(index) % slotOf.size()])];
    }
    // Decodes and readies the oldest strip no decoder has begun (one must wait), with the lock
    // released meanwhile; counts its time.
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
    void stop();

    const StripDecoder& decoder;
    std::vector<Slot> slot;
    std::vector<int32_t> slotOf;      // by strip index modulo the slots
    std::vector<int32_t> freeSlots;   // a stack; the caller's alone
    std::vector<std::thread> threads; // under lock; its capacity set once, never exceeded
    std::atomic<int32_t> planned{0};  // threads plus toStart
    int32_t toStart = 0;              // under lock: helpers the first is still to start
    bool unsettled = false;           // under lock: planned fell below what the lease holds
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
