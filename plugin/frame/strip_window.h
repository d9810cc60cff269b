// Compressed strips read, decoded and converted ahead on helper threads, inside one import: the
// strip source's parallel path.
//
// Helpers take the strips in order, each strip whole: it reads the strip into a slot of the
// window (the reads start in strip order, each once the one before is bound for the system, and
// run at once from there), decodes it into the slot's strip buffer and converts its rows to
// B,G,R,A where the work converts. The caller takes the strips back in order with next(); the
// slot stays the caller's until it takes the strip after. Reads started in order make a strip
// that cannot be read end the strips at it, as serially: where the read is refused before it
// reaches the system, none after it is read. The window times a strip's work and the caller's
// own work between two strips; when the caller has to wait, it starts as many helpers as keep
// the work ahead of its own. While it waits, the caller takes the next strip itself where no
// helper is free to.
//
// Every strip is decoded on its own (decodeStrip zeroes what its decoder does not reach), so a
// strip comes out the same whichever thread decodes it and in whatever order.
//
// Helpers are taken from the lease by the caller and joined by the destructor; the first helper
// starts the others, so the caller does not wait for thread creation, and helpers leave as soon
// as every strip is decoded or none more can be read. They touch nothing but the slots and the
// work.
#pragma once

#include "frame/decode_strip.h"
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

// By measure, a thread is worth starting for this many decoded bytes: well above what starting
// and joining it costs.
constexpr int64_t decodedBytesPerThread = int64_t{128} << 10;

// The strips a window holds at once for so many helpers: read ahead for twice the decoding
// threads (the caller's and the helpers'), and the strip whose rows the caller is converting.
constexpr int64_t slotsFor(int64_t helpers) { return 2 * (helpers + 1) + 1; }

// The helpers a window over units (strips or chunks) may take for a setting: the caller
// decodes too, so N threads are N - 1 helpers, and by measure a thread per
// decodedBytesPerThread of the image's decodedBytes; never more than the budget could ever
// grant (threads), and no more than keep their slots, slotBytes each, within slotBudget.
// Below 1: the import stays serial.
inline int64_t windowHelpers(int32_t setting, int64_t units, int64_t threads, int64_t decodedBytes,
                             int64_t slotBytes, int64_t slotBudget) {
    int64_t wanted = std::min(units - 1, threads - 1);
    wanted = std::min(wanted, setting == helpers::threadsByMeasure
                                  ? decodedBytes / decodedBytesPerThread - 1
                                  : int64_t{setting} - 1);
    while (wanted >= 1 && slotsFor(wanted) * slotBytes > slotBudget)
        --wanted;
    return wanted;
}

// Where a window takes over from the serial path: the strip it starts at, the helpers to start
// at once, and what the serial path measured of the strip before, if anything.
struct WindowStart {
    int32_t firstIndex = 0;
    int32_t helpers = 1;
    int64_t decodeNs = 0; // the strip's reading and decoding
    int64_t callerNs = 0; // the rest of its turn: converting, copying
};

// What helpers do with a strip, for the window: several threads at once, so it may use only its
// arguments and its own constant state (nothing of the host or the heap).
class StripWork {
  public:
    // Reads strip index's stored bytes into buffer[0, length): their count, or -1 when the strip
    // cannot be read. The window starts reads in strip order: it starts the next once this one
    // has called started(context) (when it has decided to go to the system) or the strip's work
    // is over.
    virtual int32_t read(int32_t index, uint8_t* buffer, int64_t length, void (*started)(void*),
                         void* context) const = 0;
    // Rows of strip index.
    virtual int32_t rows(int32_t index) const = 0;
    // Decodes src[0, srcLen) into strip[0, stripLength) (rows rows) and, where converted is not
    // null, converts them into it; false when the decoder refuses the rows.
    virtual bool decode(const uint8_t* src, int32_t srcLen, uint8_t* strip, int64_t stripLength,
                        int32_t rows, uint8_t* converted) const = 0;

  protected:
    ~StripWork() = default;
};

// One strip in flight: its buffers and where its decoding stands.
enum class WindowSlotState : uint8_t { idle, working, done, failed };
struct WindowSlot {
    heap::Buffer ownRead, ownStrip; // empty for the lent first slot
    heap::Buffer converted;         // empty where the work does not convert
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
    explicit StripWindow(const StripWork& work) : work(work) {}
    ~StripWindow();
    StripWindow(const StripWindow&) = delete;
    StripWindow& operator=(const StripWindow&) = delete;

    // Makes slotsFor(maxHelpers) slots (at most strips - from.firstIndex) with read buffers of
    // readLength and strip buffers of stripLength bytes (the first slot takes the two lent
    // buffers, free now) and, where convertedLength is above 0, buffers of that many bytes for
    // the converted rows; and starts from.helpers helpers (at least one), taken from lease.
    // Later helpers, up to maxHelpers, are started (and taken from lease) while the caller
    // finds the strip it needs not yet decoded. False, with nothing left running or allocated
    // but the lent buffers, when the memory or not a single thread could be had: the caller
    // then goes on serially with its own buffers.
    bool start(heap::Buffer& readBuffer, heap::Buffer& stripBuffer, int64_t convertedLength,
               int32_t strips, helpers::Lease& lease, int32_t maxHelpers, const WindowStart& from);
    // Helpers taken from the lease: running, or about to be started by the first.
    int32_t helpers() const { return planned.load(std::memory_order_relaxed); }
    int32_t slots() const { return int32_t(slot.size()); }

    // The next strip in order, read, decoded (and converted, where the work converts); its
    // decoded rows, or null when it could not be read (readFailed() then holds) or the decoder
    // refused them. The strip before it is done with: its slot becomes free.
    uint8_t* next();
    // The converted rows of the strip next() returned last.
    uint8_t* converted() const { return lastConverted; }
    // True once a strip could not be read: next() gives that strip as null.
    bool readFailed() const { return failedAt >= 0; }

    // Joins every helper and frees the slots; the window is done with (also on destruction).
    void close();

  private:
    using State = WindowSlotState;
    using Slot = WindowSlot;

    // The slot of a strip in flight (or of the strip being converted).
    Slot& at(int32_t index) {
        return slot[std::size_t(slotOf[std::size_t(index) % slotOf.size()])];
    }
    const Slot& at(int32_t index) const {
        return slot[std::size_t(slotOf[std::size_t(index) % slotOf.size()])];
    }
    // True when a thread may take the next strip now (under lock): no read is still starting,
    // and it falls within the slots the helpers so far call for, counted from the strip the
    // caller has.
    bool mayClaim() const;
    // True when no strip will be taken any more (under lock).
    bool claimsOver() const;
    // Wakes a waiting helper where a strip may be taken (under lock).
    void wakeOneIfClaimable();
    // Takes the next strip into a free slot (mayClaim must hold) and, with the lock released
    // meanwhile, reads, decodes and converts it; counts its time.
    void processNext(std::unique_lock<std::mutex>& hold);
    // The read of the strip last taken is bound for the system: the next may be taken.
    static void readStarted(void* window);
    void helperLoop();
    // The first helper: starts the others taken for it, then works as they do.
    void startOthersThenLoop();
    // Starts one more helper from the caller (taken from the lease); false when none may be.
    bool addHelper();
    // Gives back to the lease what was taken for helpers that will not run (under lock).
    void settleLease();
    // The helpers that keep the strips' work ahead of the caller, from the times so far (under
    // lock).
    int32_t helpersWanted() const;
    // Makes a thread running body into the next free entry of threads (under lock); false when
    // none could be made.
    template <class Body>
    bool spawn(Body body);
    void stop();
    void release(); // the slots and arrays, once no helper runs

    const StripWork& work;
    heap::Array<Slot> slot;
    heap::Array<int32_t> slotOf;    // by strip index modulo the slots
    heap::Array<int32_t> freeSlots; // a stack, under lock
    int32_t freeCount = 0;
    heap::Array<std::thread> threads; // entries [0, threadCount) under lock; never reallocated
    int32_t threadCount = 0;
    std::atomic<int32_t> planned{0}; // threads plus toStart
    int32_t toStart = 0;             // under lock: helpers the first is still to start
    bool unsettled = false;          // under lock: planned fell below what the lease holds
    helpers::Lease* lease = nullptr;
    int32_t maxHelpers = 0;
    std::mutex lock;
    std::condition_variable workToDo, finished;
    // Under lock:
    int32_t strips = 0;
    int32_t firstIndex = 0;
    int32_t nextRead = 0;      // the next strip to take
    bool readStarting = false; // the read of strip nextRead - 1 has not yet started
    int32_t failedAt = -1;     // the first strip that could not be read
    int32_t idle = 0;          // helpers waiting for a strip
    int32_t callerWaitsFor = -1;
    int32_t taken = 0; // strips given back by next()
    bool stopping = false;
    int64_t workNs = 0, decodes = 0; // reading, decoding and converting; strips done
    // The caller's:
    int64_t callerNs = 0, callerTurns = 0;
    StripClock::time_point lastReturn; // of next(), once taken > firstIndex
    uint8_t* lastConverted = nullptr;
};
