// Compressed strips decoded ahead on helper threads, inside one import.
//
// The calling thread reads each strip's bytes into a slot of the window and submits it, in
// strip order; helpers (and the caller while it waits) decode submitted strips into the slot's
// strip buffer. The caller then takes the strips back in order with next(). A window of slots
// bounds the strips in flight: a slot is reused for a later strip once the caller has taken the
// strip after it.
//
// A decoder that runs short leaves the rest of the strip buffer as it was, and the serial
// import's buffer then still holds the strip before (after its conversion): such a strip is
// decoded again by next(), in order, on a copy of the previous strip's buffer, so every strip
// comes out byte for byte as the serial import would have it. The decoders write a prefix of
// their output (or all of it), so a strip whose last byte was written is whole.
//
// Helpers are started by start() and joined by the destructor; they touch nothing but the
// slots and the decoder.
#pragma once

#include "support/heap.h"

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

class StripWindow {
  public:
    explicit StripWindow(const StripDecoder& decoder) : decoder(decoder) {}
    ~StripWindow();
    StripWindow(const StripWindow&) = delete;
    StripWindow& operator=(const StripWindow&) = delete;

    // Lends the serial import's two buffers to the window as its first slot, allocates
    // slots - 1 more of the same sizes and starts up to helpers threads. False, with nothing
    // left running or allocated, when the memory or not a single thread could be had: the
    // import then goes on serially with its own buffers.
    bool start(heap::Buffer& readBuffer, heap::Buffer& stripBuffer, int32_t slots, int32_t helpers);
    int32_t helpers() const { return int32_t(threads.size()); }
    int32_t slots() const { return int32_t(slot.size()); }

    // True while strip index may be read: its slot is free.
    bool canRead(int32_t index) const {
        return index >= 0 && index < (taken > 0 ? taken - 1 : 0) + slots();
    }
    // The read buffer of strip index's slot (canRead(index) must hold).
    uint8_t* readBuffer(int32_t index) const { return at(index).read; }
    int64_t readLength() const { return slot.front().readLength; }
    // Hands strip index (the next in order) to the decoders: byteCount bytes of its read
    // buffer, rows rows into target bytes of its strip buffer.
    void submit(int32_t index, int32_t byteCount, int32_t rows, int64_t target);

    // The next strip in order (submitted before), decoded and readied: its rows, null when
    // ready() refused them. The strip before it is done with: its slot becomes free.
    uint8_t* next();

    // Bytes of all slots, for the working-memory report.
    int64_t bytes() const;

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

    Slot& at(int32_t index) { return slot[std::size_t(index) % slot.size()]; }
    const Slot& at(int32_t index) const { return slot[std::size_t(index) % slot.size()]; }
    void decodeAhead(Slot& s) const;
    void helperLoop();
    void stop();

    const StripDecoder& decoder;
    std::vector<Slot> slot;
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable work, finished;
    int32_t submitted = 0; // strips handed in
    int32_t started = 0;   // strips a decoder has begun
    int32_t taken = 0;     // strips given back by next()
    bool stopping = false;
};
