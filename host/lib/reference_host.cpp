/*
 * Plays the host application to a plug-in: function tables offer it callbacks for memory blocks,
 * pixel buffers and suites, and each callback goes to the Impl of the host that is current on the
 * calling thread. The plug-in starts from stdParms() and reaches the creator and cache suites
 * through the broker. A frame begins in createFrame, is filled by fbufCopy or through its pixel
 * pointer, and ends in cacheFrame or a dispose, which check its guards. Misuse is collected as
 * text for problems(), and options make chosen calls fail. The tables are shared by the process;
 * blocks, buffers, counters and problems belong to one host.
 */
#include "reference_host.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace qvhost {

namespace {

// A band row copied into a frame is not read again soon: stream it past the caches, as a host's
// frame copy would, so that writing the frame does not first read it in. Rows too short to gain
// from it, and the ends that are not 16-byte aligned, take an ordinary copy.
void copyRowToFrame(uint8_t* to, const uint8_t* from, std::size_t bytes) {
#if defined(__SSE2__)
    constexpr std::size_t streamMinimum = 1024;
    if (bytes >= streamMinimum) {
        // The streaming store needs a 16-byte aligned target, so up to 15 bytes go ahead by
        // memcpy: a target address ending in 4 gives a head of 12, an aligned one gives 0. The
        // source may be unaligned, as it is loaded with loadu.
        const std::size_t head = (16 - (reinterpret_cast<uintptr_t>(to) & 15)) & 15;
        std::memcpy(to, from, head);
        std::size_t i = head;
        for (; i + 64 <= bytes; i += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
        }
        // Fewer than 64 bytes are left here: 1100 bytes with a head of 0 stream 17 × 64 = 1088 and
        // leave 12; with a head of 12 they leave none.
        std::memcpy(to + i, from + i, bytes - i);
        return;
    }
#endif
    std::memcpy(to, from, bytes);
}

// Streamed stores become visible to other readers only after a fence.
void finishFrameCopies() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

constexpr uint8_t tableMarker = 0xEE;      // unnamed bytes of the host tables
constexpr uint8_t poisonByte = 0xDD;       // bytes of a block that moved or was disposed
constexpr std::size_t guardBytes = 64;     // before and after the pixels of every buffer
constexpr int64_t minRowPadding = 16;      // stride is at least 4 × width + this, rounded to 16
constexpr std::size_t keptDisposed = 4096; // how many disposed handles/buffers stay recognisable
constexpr std::size_t pooledBuffers = 4;   // pixel memory kept for reuse, at most

// The guard pattern depends on the byte's position, so a shifted copy of it is still caught.
uint8_t guardByte(std::size_t offset) {
    // offset counts from the start of the allocation, not from the pixels, and writer and checker
    // must agree on that. Bytes 0 and 1 are 0xB7 and 0x8C; the last term makes stretches of 256
    // bytes differ, so byte 256 is 0xB6.
    return static_cast<uint8_t>(0xB7 ^ (offset * 0x3B) ^ (offset >> 8));
}

std::string rectText(const HostRect& r) {
    char text[80];
    std::snprintf(text, sizeof text, "(%d,%d,%d,%d)", r.left, r.top, r.right, r.bottom);
    return text;
}

// What a FrameBuffer points at. Its allocation holds a guard, the rows at stride, and a second
// guard. The struct does not free memory: whoever ends the buffer must free it, pool it or hand it
// on first.
struct PixelBuffer {
    HostRect rect{};
    int32_t width = 0, height = 0, stride = 0;
    bool isFrame = false; // made by createFrame (else fbufNew)
    uint8_t* memory = nullptr;
    std::size_t memorySize = 0;
    uint8_t* pixels() const { return memory + guardBytes; }
    // Memory row r counted from the first pixel byte holds rect row (height - 1 - r).
    uint8_t* rowFromTop(int32_t y) const {
        // With a height of 3, row 0 from the top is memory row 2, and row 2 is memory row 0. y
        // must lie in 0 to height - 1.
        return pixels() +
               static_cast<std::size_t>(height - 1 - y) * static_cast<std::size_t>(stride);
    }
    std::string name() const {
        char text[64];
        std::snprintf(text, sizeof text, "%s %dx%d", isFrame ? "frame" : "buffer", width, height);
        return text;
    }
};

// First broken guard byte of a buffer, as text; empty when every guard holds.
std::string findBrokenGuard(const PixelBuffer& b) {
    const std::size_t rowPixels = static_cast<std::size_t>(b.width) * 4;
    const std::size_t stride = static_cast<std::size_t>(b.stride);
    char text[160];
    for (std::size_t i = 0; i < guardBytes; ++i) {
        if (b.memory[i] != guardByte(i)) {
            std::snprintf(text, sizeof text, "guard broken: %s, %d bytes before the pixels",
                          b.name().c_str(), static_cast<int>(guardBytes - i));
            return text;
        }
    }
    for (int32_t r = 0; r < b.height; ++r) {
        const std::size_t rowStart = guardBytes + static_cast<std::size_t>(r) * stride;
        // The padding between a row's last pixel and the stride is guard too, so a row written one
        // pixel too wide is caught in the row where it happened.
        for (std::size_t i = rowStart + rowPixels; i < rowStart + stride; ++i) {
            if (b.memory[i] != guardByte(i)) {
                std::snprintf(text, sizeof text,
                              "guard broken: %s, padding of memory row %d (rect row %d), "
                              "byte %d past the row's pixels",
                              b.name().c_str(), r, b.height - 1 - r,
                              static_cast<int>(i - rowStart - rowPixels));
                return text;
            }
        }
    }
    // Equals memorySize - guardBytes by the formula of pixelBufferBytes, so the loop covers just
    // the trailing guard, also when height is 0.
    const std::size_t tail = guardBytes + static_cast<std::size_t>(b.height) * stride;
    for (std::size_t i = tail; i < b.memorySize; ++i) {
        if (b.memory[i] != guardByte(i)) {
            std::snprintf(text, sizeof text, "guard broken: %s, byte %d after the pixels",
                          b.name().c_str(), static_cast<int>(i - tail));
            return text;
        }
    }
    return {};
}

// Width 10 gives 40 + 16 + 15 = 71, rounded down to 64: 40 bytes of pixels and 24 of padding. The
// result is 64-bit so that makeBuffer can see and refuse a stride too large for int32_t.
int64_t rowStride(int64_t width) { return (width * 4 + minRowPadding + 15) / 16 * 16; }

// A rect lies inside a buffer's rect and has no negative extent.
bool rectInside(const HostRect& r, const HostRect& outer) {
    // Empty rectangles pass, so fbufCopy accepts a copy of nothing.
    return r.left <= r.right && r.top <= r.bottom && r.left >= outer.left && r.top >= outer.top &&
           r.right <= outer.right && r.bottom <= outer.bottom;
}

} // namespace

int64_t pixelBufferBytes(int64_t width, int64_t height) {
    // Has to match the layout makeBuffer fills and findBrokenGuard reads: 10 × 2 pixels take 128 +
    // 64 × 2 = 256 bytes.
    return static_cast<int64_t>(guardBytes) * 2 + rowStride(width) * height;
}

// Takes over memory, which must come from malloc because the destructor calls free. pixelOffset is
// where the pixels start in it, past the leading guard.
HeldFrame::HeldFrame(int32_t width, int32_t height, int32_t stride, uint8_t* memory,
                     std::size_t pixelOffset)
    : w(width), h(height), stride(static_cast<std::size_t>(stride)), memory(memory),
      pixelOffset(pixelOffset) {}

HeldFrame::~HeldFrame() { std::free(memory); }

HeldFrame::HeldFrame(HeldFrame&& other) noexcept { *this = std::move(other); }

HeldFrame& HeldFrame::operator=(HeldFrame&& other) noexcept {
    // Without this test a move onto itself would free the memory and keep the dangling pointer.
    if (this != &other) {
        std::free(memory);
        // The source is left with a null pointer and zero sizes, so its destructor frees nothing
        // and the memory has one owner.
        w = std::exchange(other.w, 0);
        h = std::exchange(other.h, 0);
        stride = std::exchange(other.stride, 0);
        memory = std::exchange(other.memory, nullptr);
        pixelOffset = std::exchange(other.pixelOffset, 0);
    }
    return *this;
}

// Holds all that one host owns and does the work behind the callbacks. Its containers and counters
// are not locked, so calls on one host must not overlap between threads.
struct ReferenceHost::Impl {
    HostOptions opts;
    std::array<uint8_t, 0x40> stdParmsBytes{};

    struct Block {
        char* data = nullptr;
        std::size_t size = 0;
    };
    // Keyed by the master pointer the plug-in holds. *handle and block.data must name the same
    // memory, so code that moves or frees a block changes both.
    std::unordered_map<MemoryHandle, Block> handles;
    std::deque<MemoryHandle> disposedHandleOrder; // master pointers kept to catch reuse
    // The set tells whether a handle is known as disposed; the deque beside it gives the order in
    // which they are forgotten.
    std::unordered_set<MemoryHandle> disposedHandles;
    int newHandleCount = 0;

    // The key is the buffer's own address, so a pointer from the plug-in can be looked up by value
    // before it is followed.
    std::unordered_map<PixelBuffer*, std::unique_ptr<PixelBuffer>> buffers;
    std::deque<PixelBuffer*> disposedBufferOrder;
    std::unordered_set<PixelBuffer*> disposedBuffers;
    int createFrameCount = 0;
    int fbufNewCount = 0;
    int frameCopyCount = 0;

    std::vector<CachedFrame> cached;
    HeldFrame held; // the newest frame kept by CacheMode::keepFrame
    // Rises for every known buffer given to cacheFrame, in each cache mode and even when the copy
    // fails. clearCachedFrames() leaves it alone, so comparing it before and after a call stays
    // meaningful.
    std::size_t cachedCount = 0;
    // Memory of released pixel buffers, with its size, for reuseBufferMemory.
    std::vector<std::pair<std::size_t, uint8_t*>> pool;
    std::vector<std::string> found;
    std::vector<std::string> log;
    CallbackTimes times;
    FrameRefusal refusal;

    // Also frees blocks and buffers the plug-in did not give back, and the master pointers kept
    // after their disposal. The PixelBuffer objects themselves go with their unique_ptr.
    ~Impl() {
        for (auto& [handle, block] : handles) {
            std::free(block.data);
            delete handle;
        }
        for (MemoryHandle h : disposedHandleOrder)
            delete h;
        for (auto& [key, buffer] : buffers)
            std::free(buffer->memory);
        for (auto& [size, memory] : pool)
            std::free(memory);
    }

    void note(std::string problem) { found.push_back(std::move(problem)); }
    // Callers that have to build their line test recordCalls first, so a run without the log does
    // not pay for the text.
    void record(const std::string& line) {
        if (opts.recordCalls)
            log.push_back(line);
    }

    // --- memory blocks

    bool overCeiling(std::size_t size) const {
        // A ceiling of 0 or less means none. It limits each single request, not the sum of the
        // live ones.
        return opts.allocationCeiling > 0 && size > static_cast<uint64_t>(opts.allocationCeiling);
    }

    // Null when memory is short: the caller fails its call as the contract allows.
    char* allocBlock(std::size_t size) const {
        if (overCeiling(size))
            return nullptr;
        // malloc(0) may answer null, which would look like a shortage, so an empty block gets one
        // byte and an address of its own.
        return static_cast<char*>(std::malloc(size ? size : 1));
    }

    void poisonAndFree(Block& block) {
        // Poisoned before it is freed, so that a stale pointer is less likely to find the old,
        // plausible contents.
        if (block.size)
            std::memset(block.data, poisonByte, block.size);
        std::free(block.data);
        block.data = nullptr;
    }

    // Moves every live block, so that a pointer kept from before now points at freed memory.
    void relocateAll() {
        if (!opts.relocateBlocks)
            return;
        for (auto& [handle, block] : handles) {
            // The new block is allocated while the old one still exists, so its address is sure to
            // differ. The ceiling applies here too: a block above a ceiling lowered since stays
            // where it is.
            char* moved = allocBlock(block.size);
            if (!moved)
                continue; // memory is short: this block stays where it is
            if (block.size)
                std::memcpy(moved, block.data, block.size);
            poisonAndFree(block);
            block.data = moved;
            *handle = moved;
        }
    }

    MemoryHandle newHandle(int32_t byteCount) {
        ++newHandleCount;
        if (opts.recordCalls)
            record("newHandle " + std::to_string(byteCount));
        // Comes before the checks, so a call that goes on to fail has moved the blocks as well.
        // The plug-in must read *handle again after either outcome.
        relocateAll();
        if (byteCount < 0)
            return nullptr;
        // Counts from 1 over all newHandle calls of this host: 3 fails the third, whatever sizes
        // were asked for.
        if (opts.failNewHandleAt > 0 && newHandleCount == opts.failNewHandleAt)
            return nullptr;
        Block block;
        block.size = static_cast<std::size_t>(byteCount);
        block.data = allocBlock(block.size);
        if (!block.data) {
            // Set for a real shortage or the ceiling; the failure asked for by failNewHandleAt
            // leaves no refusal.
            refusal = FrameRefusal{0, 0, byteCount, false, FrameRefusal::Buffer::memoryBlock};
            return nullptr;
        }
        // With a fill of 0x10 and a step of 3 the first three calls fill with 0x10, 0x13 and 0x16,
        // and the cast wraps past 255. Code that reads a block before writing it thus gets
        // differing values.
        const auto fill =
            static_cast<uint8_t>(opts.freshFill + (newHandleCount - 1) * opts.freshFillStep);
        if (block.size)
            std::memset(block.data, fill, block.size);
        MemoryHandle handle = nullptr;
        // Both new and emplace can throw. The handler gives back the block and the master pointer,
        // and hostNewHandle turns the exception into null.
        try {
            handle = new char*(block.data);
            forgetDisposedHandle(handle);
            handles.emplace(handle, block);
        } catch (...) {
            delete handle;
            std::free(block.data);
            throw;
        }
        return handle;
    }

    void forgetDisposedHandle(MemoryHandle handle) {
        // A new master pointer at the address of a forgotten one is not a reuse.
        disposedHandles.erase(handle);
    }

    int32_t disposeHandle(MemoryHandle handle) {
        // Looked up before the null test because the log line wants the size; null is not a key,
        // so it lands on end().
        auto it = handles.find(handle);
        if (opts.recordCalls)
            record(it == handles.end() ? std::string("disposeHandle unknown")
                                       : "disposeHandle " + std::to_string(it->second.size));
        int32_t status = 0;
        if (!handle) {
            note("disposeHandle of a null handle");
            status = -1;
        } else if (it == handles.end()) {
            note(disposedHandles.count(handle) ? "disposeHandle of a handle already disposed"
                                               : "disposeHandle of an unknown handle");
            status = -1;
        } else {
            // The block is freed through the entry before the entry is erased. The master pointer
            // stays allocated and is set to null, so its address cannot be handed out again and a
            // second dispose is recognised, until keptDisposed newer ones push it out.
            poisonAndFree(it->second);
            *handle = nullptr;
            handles.erase(it);
            disposedHandles.insert(handle);
            disposedHandleOrder.push_back(handle);
            if (disposedHandleOrder.size() > keptDisposed) {
                MemoryHandle oldest = disposedHandleOrder.front();
                disposedHandleOrder.pop_front();
                disposedHandles.erase(oldest);
                delete oldest;
            }
        }
        // Runs after a refused dispose too, so no dispose call lets the plug-in rely on a block
        // staying put.
        relocateAll();
        return status;
    }

    // --- pixel buffers

    PixelBuffer* makeBuffer(const HostRect& rect, bool isFrame) {
        // Widened before subtracting: edges at -2000000000 and 2000000000 lie 4000000000 apart,
        // more than int32_t holds.
        const int64_t width = int64_t{rect.right} - rect.left;
        const int64_t height = int64_t{rect.bottom} - rect.top;
        // A height of 0 is accepted and gives a buffer of guards alone, while a width of 0 is
        // refused. This failure sets no refusal.
        if (width <= 0 || height < 0)
            return nullptr;
        const auto kind = isFrame ? FrameRefusal::Buffer::frame : FrameRefusal::Buffer::band;
        if (width * height * 4 > opts.maxFrameBytes) {
            // The fourth value is true when maxFrameBytes refused the size and false when the
            // memory could not be had.
            refusal = FrameRefusal{static_cast<int32_t>(width), static_cast<int32_t>(height),
                                   width * height * 4, true, kind};
            return nullptr;
        }
        const int64_t stride = rowStride(width);
        // The stride is stored as int32_t and handed out so by fbufGetRowbytes.
        if (stride > INT32_MAX)
            return nullptr;
        auto buffer = std::make_unique<PixelBuffer>();
        buffer->rect = rect;
        buffer->width = static_cast<int32_t>(width);
        buffer->height = static_cast<int32_t>(height);
        buffer->stride = static_cast<int32_t>(stride);
        buffer->isFrame = isFrame;
        buffer->memorySize = static_cast<std::size_t>(pixelBufferBytes(width, height));
        // Pooled memory does not pass through allocBlock, so neither the ceiling nor malloc is
        // asked. It still holds the pixels of its last buffer; the guards are written anew below.
        buffer->memory = takePooled(buffer->memorySize);
        if (!buffer->memory)
            buffer->memory = reinterpret_cast<uint8_t*>(allocBlock(buffer->memorySize));
        if (!buffer->memory) {
            refusal = FrameRefusal{buffer->width, buffer->height,
                                   static_cast<int64_t>(buffer->memorySize), false, kind};
            return nullptr;
        }
        // Guards go only where no pixel lies, so a large frame costs one fill of its pixels.
        const std::size_t rowPixels = static_cast<std::size_t>(width) * 4;
        uint8_t* memory = buffer->memory;
        auto guard = [memory](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i)
                memory[i] = guardByte(i);
        };
        guard(0, guardBytes);
        for (int32_t r = 0; r < buffer->height; ++r) {
            const std::size_t rowStart = guardBytes + static_cast<std::size_t>(r) * buffer->stride;
            // With the option off, the pixels hold whatever the memory had before, so looking for
            // pixels the plug-in left unwritten needs it on.
            if (opts.freshFillPixels)
                std::memset(memory + rowStart, opts.freshFill, rowPixels);
            guard(rowStart + rowPixels, rowStart + static_cast<std::size_t>(buffer->stride));
        }
        guard(buffer->memorySize - guardBytes, buffer->memorySize);
        PixelBuffer* key = buffer.get();
        try {
            // A new buffer can get the address of a destroyed one, and would then be listed as
            // live and disposed at once.
            disposedBuffers.erase(key);
            buffers.emplace(key, std::move(buffer));
        } catch (...) {
            std::free(key->memory);
            throw;
        }
        return key;
    }

    // The callbacks that take a FrameBuffer resolve it here. A pointer that is not live is noted
    // under the caller's name and answered null, and the caller then ends its call without
    // following it.
    PixelBuffer* findBuffer(FrameBuffer buffer, const char* caller) {
        auto* key = static_cast<PixelBuffer*>(buffer);
        auto it = buffers.find(key);
        if (it != buffers.end())
            return it->second.get();
        std::string what = !buffer                      ? "a null pixel buffer"
                           : disposedBuffers.count(key) ? "a pixel buffer already disposed"
                                                        : "an unknown pixel buffer";
        note(std::string(caller) + " of " + what);
        return nullptr;
    }

    // Has to run before destroyBuffer, the last moment the bytes can be read; problems() looks at
    // the buffers still live.
    void checkGuards(const PixelBuffer& b, const char* when) {
        std::string broken = findBrokenGuard(b);
        if (!broken.empty())
            note(broken + " (found at " + when + ")");
    }

    uint8_t* takePooled(std::size_t size) {
        for (auto it = pool.begin(); it != pool.end(); ++it) {
            // Only an exact size matches, so the size noted with pooled memory remains the size of
            // its allocation.
            if (it->first != size)
                continue;
            uint8_t* memory = it->second;
            pool.erase(it);
            return memory;
        }
        return nullptr;
    }

    void releaseMemory(uint8_t* memory, std::size_t size) {
        if (!opts.reuseBufferMemory) {
            std::free(memory);
            return;
        }
        // Testing for equality is enough, since entries are added one at a time and only here: at
        // 4 the front is freed and the new one makes 4 again.
        if (pool.size() == pooledBuffers) { // the oldest goes
            std::free(pool.front().second);
            pool.erase(pool.begin());
        }
        pool.emplace_back(size, memory);
    }

    // Ends a buffer; its memory goes back unless the caller took it over (keepMemory).
    void destroyBuffer(PixelBuffer* b, bool keepMemory = false) {
        if (!keepMemory)
            releaseMemory(b->memory, b->memorySize);
        buffers.erase(b); // destroys *b
        // From here on b is only an address, kept to tell a second dispose from an unknown
        // pointer; it must not be followed.
        disposedBuffers.insert(b);
        disposedBufferOrder.push_back(b);
        if (disposedBufferOrder.size() > keptDisposed) {
            disposedBuffers.erase(disposedBufferOrder.front());
            disposedBufferOrder.pop_front();
        }
    }

    // Gives a packed copy, top row first and without padding: pixel (x, y) starts at byte (y ×
    // width + x) × 4.
    CachedFrame copyOut(const PixelBuffer& b, uint32_t importerId) const {
        CachedFrame frame;
        frame.importerId = importerId;
        frame.width = b.width;
        frame.height = b.height;
        const std::size_t rowPixels = static_cast<std::size_t>(b.width) * 4;
        const std::size_t bytes = rowPixels * static_cast<std::size_t>(b.height);
        // The vector does not allocate through allocBlock, so the ceiling is applied by hand and
        // signalled the way the vector signals a shortage.
        if (overCeiling(bytes))
            throw std::bad_alloc();
        frame.bgra.resize(bytes);
        for (int32_t y = 0; y < b.height; ++y)
            std::memcpy(frame.bgra.data() + static_cast<std::size_t>(y) * rowPixels,
                        b.rowFromTop(y), rowPixels);
        return frame;
    }

    int32_t createFrame(FrameBuffer* slot, int32_t kind, uint32_t pixelFormat, int32_t width,
                        int32_t height, uint8_t flag, int32_t a, int32_t b, int32_t c) {
        ++createFrameCount;
        if (opts.recordCalls)
            record("createFrame w=" + std::to_string(width) + " h=" + std::to_string(height));
        // Wrong constants are noted but do not fail the call, so one run can show further
        // problems.
        if (kind != 2 || flag != 0 || a != 0 || b != 1 || c != 1) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "createFrame with unexpected constants (%d, %u, %d, %d, %d)", kind,
                          unsigned{flag}, a, b, c);
            note(text);
        }
        if (!slot) {
            note("createFrame with a null output slot");
            return -1;
        }
        // Calls with a null slot have been counted too, so the number is the position among all
        // createFrame calls.
        if (opts.failCreateFrameAt > 0 && createFrameCount == opts.failCreateFrameAt)
            return -1;
        // Another pixel format fails the call without a note. As with the other failures here, the
        // slot is left as it was.
        if (pixelFormat != pixelFormatBgra)
            return -1;
        PixelBuffer* frame = makeBuffer(HostRect{0, 0, width, height}, true);
        if (!frame)
            return -1;
        *slot = frame;
        return 0;
    }

    // Once the buffer is found the host takes it over: it is gone on return even when a failed
    // copy makes the status -1, so the plug-in must not dispose it afterwards.
    int32_t cacheFrame(uint32_t importerId, int32_t a, FrameBuffer frame, int32_t b,
                       const void* reserved, int32_t c) {
        if (opts.recordCalls)
            record("cacheFrame id=" + std::to_string(importerId));
        if (a != 0 || b != 0 || reserved != nullptr || c != 0)
            note("cacheFrame with unexpected constant arguments");
        PixelBuffer* buffer = findBuffer(frame, "cacheFrame");
        if (!buffer)
            return -1;
        if (!buffer->isFrame)
            note("cacheFrame of a buffer that createFrame did not make");
        checkGuards(*buffer, "cacheFrame");
        ++cachedCount;
        int32_t status = 0;
        if (opts.cacheMode == HostOptions::CacheMode::keepCopy) {
            // Without keepCachedFrames only the newest copy is held. The old one goes before the
            // new one is made, so a failed copy leaves the list empty.
            if (!opts.keepCachedFrames)
                cached.clear();
            // Memory short for the copy is the host's own failure: the frame goes all the same,
            // and lastFrameRefusal() says what could not be had.
            try {
                // frameCopyCount moves only while the option is above 0, so 1 fails the first copy
                // tried with it on. The throw takes the same path as a real shortage.
                if (opts.failFrameCopyAt > 0 && ++frameCopyCount == opts.failFrameCopyAt)
                    throw std::bad_alloc();
                cached.push_back(copyOut(*buffer, importerId));
            } catch (const std::bad_alloc&) {
                refusal = FrameRefusal{buffer->width, buffer->height,
                                       int64_t{buffer->width} * buffer->height * 4, false,
                                       FrameRefusal::Buffer::frameCopy};
                status = -1;
            }
        } else if (opts.cacheMode == HostOptions::CacheMode::keepFrame) {
            // The memory changes hands without a copy, and the assignment frees a frame held
            // before. destroyBuffer has to be told to keep it, or held would point at freed or
            // pooled bytes.
            held = HeldFrame(buffer->width, buffer->height, buffer->stride, buffer->memory,
                             guardBytes);
            destroyBuffer(buffer, true);
            return 0;
        }
        destroyBuffer(buffer);
        return status;
    }

    FrameBuffer fbufNew(const HostRect* rect) {
        ++fbufNewCount;
        if (!rect) {
            record("fbufNew null");
            note("fbufNew with a null rectangle");
            return nullptr;
        }
        if (opts.recordCalls)
            record("fbufNew " + rectText(*rect));
        if (opts.failFbufNewAt > 0 && fbufNewCount == opts.failFbufNewAt)
            return nullptr;
        // The rectangle need not start at 0: the buffer keeps it, and fbufCopy measures against
        // it, so a band made for rows 100 to 200 is addressed by those row numbers.
        return makeBuffer(*rect, false);
    }

    void fbufDispose(FrameBuffer buffer) {
        record("fbufDispose");
        PixelBuffer* b = findBuffer(buffer, "fbufDispose");
        if (!b)
            return;
        checkGuards(*b, "fbufDispose");
        destroyBuffer(b);
    }

    uint8_t* fbufGetPixels(FrameBuffer buffer) {
        record("fbufGetPixels");
        PixelBuffer* b = findBuffer(buffer, "fbufGetPixels");
        // This is the start of memory row 0, the bottom row of the rectangle; adding the row bytes
        // goes up the image.
        return b ? b->pixels() : nullptr;
    }

    int32_t fbufGetRowbytes(FrameBuffer buffer) {
        record("fbufGetRowbytes");
        PixelBuffer* b = findBuffer(buffer, "fbufGetRowbytes");
        return b ? b->stride : 0;
    }

    int32_t fbufCopy(FrameBuffer source, FrameBuffer destination, const HostRect* sourceRect,
                     const HostRect* destinationRect, int32_t mode) {
        if (opts.recordCalls)
            record("fbufCopy src=" + (sourceRect ? rectText(*sourceRect) : "null") +
                   " dst=" + (destinationRect ? rectText(*destinationRect) : "null"));
        PixelBuffer* src = findBuffer(source, "fbufCopy (source)");
        // Both buffers are looked up before either is tested, so two bad pointers give two
        // problems.
        PixelBuffer* dst = findBuffer(destination, "fbufCopy (destination)");
        if (!src || !dst)
            return -1;
        if (!sourceRect || !destinationRect) {
            note("fbufCopy with a null rectangle");
            return -1;
        }
        if (mode != 0)
            note("fbufCopy with mode " + std::to_string(mode));
        const HostRect s = *sourceRect, d = *destinationRect;
        // Checked before a row is touched, since the pointer arithmetic below relies on both
        // rectangles lying inside their buffers.
        if (!rectInside(s, src->rect) || !rectInside(d, dst->rect)) {
            note("fbufCopy rectangle outside its buffer: src=" + rectText(s) + " in " +
                 rectText(src->rect) + ", dst=" + rectText(d) + " in " + rectText(dst->rect));
            return -1;
        }
        const int64_t width = int64_t{s.right} - s.left, height = int64_t{s.bottom} - s.top;
        // Copies are never scaled, so a difference in size is an error. The differences are taken
        // in 64 bits, as in makeBuffer.
        if (width != int64_t{d.right} - d.left || height != int64_t{d.bottom} - d.top) {
            note("fbufCopy rectangles differ in size: src=" + rectText(s) + " dst=" + rectText(d));
            return -1;
        }
        const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
        for (int64_t i = 0; i < height; ++i) {
            // Coordinates are made relative to the buffer's own rectangle: s.top 110 in a band
            // whose top is 100 is row 10 from the top. Each side finds its row by itself, as the
            // buffers can differ in height and stride.
            const uint8_t* from = src->rowFromTop(static_cast<int32_t>(s.top - src->rect.top + i)) +
                                  static_cast<std::size_t>(s.left - src->rect.left) * 4;
            uint8_t* to = dst->rowFromTop(static_cast<int32_t>(d.top - dst->rect.top + i)) +
                          static_cast<std::size_t>(d.left - dst->rect.left) * 4;
            // Within one buffer the two spans of a row can overlap, which memcpy and the streamed
            // copy do not allow for.
            if (src == dst)
                std::memmove(to, from, rowBytes);
            else
                copyRowToFrame(to, from, rowBytes);
        }
        // One fence after the last row covers all of them; it must come before the return tells
        // the plug-in that the pixels are there.
        finishFrameCopies();
        return 0;
    }

    int32_t translateRect(HostRect* rect, const HostRect* fromFrame, const HostRect* toFrame) {
        if (!rect || !fromFrame || !toFrame) {
            record("translateRect null");
            note("translateRect with a null rectangle");
            return -1;
        }
        if (opts.recordCalls)
            record("translateRect " + rectText(*rect));
        // The shift is the distance between the upper left corners of the two frames; their sizes
        // play no part. From a frame at (0,0) to one at (5,20), the rectangle (0,0,10,10) becomes
        // (5,20,15,30).
        const int64_t dx = int64_t{toFrame->left} - fromFrame->left;
        const int64_t dy = int64_t{toFrame->top} - fromFrame->top;
        HostRect mapped{static_cast<int32_t>(rect->left + dx), static_cast<int32_t>(rect->top + dy),
                        static_cast<int32_t>(rect->right + dx),
                        static_cast<int32_t>(rect->bottom + dy)};
        *rect = mapped;
        return 0;
    }
};

namespace {

// One per thread, so several hosts can work side by side. makeCurrent() sets it for the calling
// thread alone: a worker thread that calls a host function without it ends in the abort below.
thread_local ReferenceHost::Impl* currentHost = nullptr;

ReferenceHost::Impl& current() {
    if (!currentHost) {
        std::fprintf(stderr, "reference host: host function called on a thread without a "
                             "current host\n");
        // abort is no exception, so the catch blocks around the callbacks cannot turn this into an
        // ordinary failed call.
        std::abort();
    }
    return *currentHost;
}

// --- the functions behind the tables: each one forwards to the thread's current host

// Adds the time of one host function to the host's totals when timeCallbacks is on.
class CallbackTimer {
  public:
    explicit CallbackTimer(ReferenceHost::Impl& host, bool frameCopy = false)
        : host(host), frameCopy(frameCopy), on(host.opts.timeCallbacks) {
        if (on)
            start = std::chrono::steady_clock::now();
    }
    ~CallbackTimer() {
        if (!on)
            return;
        const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
        // Added in the destructor, so a callback left by an exception is counted too. Copy time
        // goes into both totals.
        host.times.allNanoseconds += ns;
        if (frameCopy)
            host.times.frameCopyNanoseconds += ns;
    }
    CallbackTimer(const CallbackTimer&) = delete;
    CallbackTimer& operator=(const CallbackTimer&) = delete;

  private:
    ReferenceHost::Impl& host;
    bool frameCopy;
    // Copied at the start, so constructor and destructor agree even if the option changes during
    // the callback.
    bool on;
    std::chrono::steady_clock::time_point start;
};

// The plug-in calls this and the functions below through plain function pointers, so no exception
// may pass out of them: each catches everything and, where it returns a value, gives the one that
// means failure.
MemoryHandle hostNewHandle(int32_t byteCount) {
    try {
        ReferenceHost::Impl& host = current();
        const CallbackTimer timer(host);
        return host.newHandle(byteCount);
    } catch (...) {
        return nullptr;
    }
}
int32_t hostDisposeHandle(MemoryHandle handle) {
    try {
        ReferenceHost::Impl& host = current();
        const CallbackTimer timer(host);
        return host.disposeHandle(handle);
    } catch (...) {
        return -1;
    }
}

// Declared ahead, because HostTables stores the addresses of these two while their bodies need
// tables().
const void* hostGetSuiteBroker();
int32_t hostAcquireSuite(const char* name, int32_t version, const void** suite);

int32_t hostCreateFrame(FrameBuffer* slot, int32_t kind, uint32_t pixelFormat, int32_t width,
                        int32_t height, uint8_t flag, int32_t a, int32_t b, int32_t c) {
    try {
        ReferenceHost::Impl& host = current();
        const CallbackTimer timer(host);
        return host.createFrame(slot, kind, pixelFormat, width, height, flag, a, b, c);
    } catch (...) {
        return -1;
    }
}
int32_t hostCacheFrame(uint32_t importerId, int32_t a, FrameBuffer frame, int32_t b,
                       const void* reserved, int32_t c) {
    try {
        ReferenceHost::Impl& host = current();
        const CallbackTimer timer(host);
        return host.cacheFrame(importerId, a, frame, b, reserved, c);
    } catch (...) {
        return -1;
    }
}
FrameBuffer hostFbufNew(const HostRect* rect) {
    try {
        ReferenceHost::Impl& host = current();
        const CallbackTimer timer(host);
        return host.fbufNew(rect);
    } catch (...) {
        return nullptr;
    }
}
void hostFbufDispose(FrameBuffer buffer) {
    try {
        ReferenceHost::Impl& host = current();
        const CallbackTimer timer(host);
        host.fbufDispose(buffer);
    } catch (...) {
        // Nothing to give back: the call fails quietly.
    }
}
uint8_t* hostFbufGetPixels(FrameBuffer buffer) {
    try {
        ReferenceHost::Impl& host = current();
        const CallbackTimer timer(host);
        return host.fbufGetPixels(buffer);
    } catch (...) {
        return nullptr;
    }
}
int32_t hostFbufGetRowbytes(FrameBuffer buffer) {
    try {
        ReferenceHost::Impl& host = current();
        const CallbackTimer timer(host);
        return host.fbufGetRowbytes(buffer);
    } catch (...) {
        return 0;
    }
}
int32_t hostFbufCopy(FrameBuffer source, FrameBuffer destination, const HostRect* sourceRect,
                     const HostRect* destinationRect, int32_t mode) {
    try {
        ReferenceHost::Impl& host = current();
        const CallbackTimer timer(host, true);
        return host.fbufCopy(source, destination, sourceRect, destinationRect, mode);
    } catch (...) {
        return -1;
    }
}
int32_t hostTranslateRect(HostRect* rect, const HostRect* fromFrame, const HostRect* toFrame) {
    try {
        ReferenceHost::Impl& host = current();
        const CallbackTimer timer(host);
        return host.translateRect(rect, fromFrame, toFrame);
    } catch (...) {
        return -1;
    }
}

// Process-wide tables; unnamed bytes hold the marker, so a call through a wrong slot faults.
template <std::size_t N>
struct Table {
    std::array<uint8_t, N> bytes;
    Table() { bytes.fill(tableMarker); }
    const void* data() const { return bytes.data(); }
    void* data() { return bytes.data(); }
};

// The plug-in's way through: the parameter block points at suites, suites at memory, frameServices
// and utility, utility yields the broker, and the broker yields creator or cache. The members hold
// one another's addresses, so an instance must not be copied or moved.
struct HostTables {
    Table<0x60> memory;
    Table<0x40> frameServices;
    Table<0x60> utility;
    Table<0x40> suites;
    Table<0x20> broker;
    Table<0x40> creator;
    Table<0x40> cache;

    HostTables() {
        HostMemoryCallbacks::NewHandle::set(memory.data(), &hostNewHandle);
        HostMemoryCallbacks::DisposeHandle::set(memory.data(), &hostDisposeHandle);
        FrameServices::FbufNew::set(frameServices.data(), &hostFbufNew);
        FrameServices::FbufDispose::set(frameServices.data(), &hostFbufDispose);
        FrameServices::FbufGetPixels::set(frameServices.data(), &hostFbufGetPixels);
        FrameServices::FbufGetRowbytes::set(frameServices.data(), &hostFbufGetRowbytes);
        FrameServices::FbufCopy::set(frameServices.data(), &hostFbufCopy);
        FrameServices::TranslateRect::set(frameServices.data(), &hostTranslateRect);
        HostUtilityFuncs::GetSuiteBroker::set(utility.data(), &hostGetSuiteBroker);
        SuiteBroker::AcquireSuite::set(broker.data(), &hostAcquireSuite);
        CreatorSuite::CreateFrame::set(creator.data(), &hostCreateFrame);
        CacheSuite::CacheFrame::set(cache.data(), &hostCacheFrame);
        HostSuites::MemoryCallbacks::set(suites.data(), memory.data());
        HostSuites::FrameServices::set(suites.data(), frameServices.data());
        HostSuites::UtilityFuncs::set(suites.data(), utility.data());
    }
};
// The set calls write into raw bytes at the contract's offsets, so a layout that outgrows its
// array has to stop the build.
static_assert(HostMemoryCallbacks::size <= 0x60 && FrameServices::size <= 0x40 &&
              HostUtilityFuncs::size <= 0x60 && HostSuites::size <= 0x40 &&
              SuiteBroker::size <= 0x20);

HostTables& tables() {
    // Built once, on first use, even if threads arrive together. It does not belong to a host, so
    // table pointers a plug-in keeps stay valid after a ReferenceHost is gone.
    static HostTables instance;
    return instance;
}

const void* hostGetSuiteBroker() {
    try {
        ReferenceHost::Impl& host = current();
        const CallbackTimer timer(host);
        host.record("getSuiteBroker");
        // With the option off the plug-in gets null and has no way to the creator and cache
        // suites.
        return host.opts.offerSuiteBroker ? tables().broker.data() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

int32_t hostAcquireSuite(const char* name, int32_t version, const void** suite) {
    try {
        ReferenceHost::Impl& host = current();
        const CallbackTimer timer(host);
        // The wait lies inside the timer's span, so it shows up in callbackTimes().
        if (host.opts.slowSuiteBrokerMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(host.opts.slowSuiteBrokerMs));
        if (host.opts.recordCalls)
            host.record(std::string("acquireSuite ") + (name ? name : "null") + " " +
                        std::to_string(version));
        if (!name || !suite) {
            host.note("acquireSuite with a null name or suite pointer");
            return -1;
        }
        // Name and version must both match. Another version is answered like an unknown name: -1,
        // no note, and *suite left as it was.
        if (host.opts.offerCreatorSuite && std::strcmp(name, creatorSuiteName) == 0 &&
            version == creatorSuiteVersion) {
            *suite = tables().creator.data();
            return 0;
        }
        if (host.opts.offerCacheSuite && std::strcmp(name, cacheSuiteName) == 0 &&
            version == cacheSuiteVersion) {
            *suite = tables().cache.data();
            return 0;
        }
        return -1;
    } catch (...) {
        return -1;
    }
}

} // namespace

ReferenceHost::ReferenceHost(HostOptions options) : impl(std::make_unique<Impl>()) {
    impl->opts = options;
    impl->stdParmsBytes.fill(tableMarker);
    // Every host's parameter block points at the same tables, so the host a callback reaches is
    // decided by currentHost and not by the block the plug-in was given.
    StdParms::Suites::set(impl->stdParmsBytes.data(), tables().suites.data());
    // Replaces whatever host was current on this thread; destroying this one does not bring the
    // earlier one back.
    makeCurrent();
}

ReferenceHost::~ReferenceHost() {
    // Clears the pointer of the destroying thread alone. Another thread that had this host current
    // needs a new makeCurrent() before its next callback.
    if (currentHost == impl.get())
        currentHost = nullptr;
}

void ReferenceHost::makeCurrent() { currentHost = impl.get(); }
HostOptions& ReferenceHost::options() { return impl->opts; }
void* ReferenceHost::stdParms() { return impl->stdParmsBytes.data(); }

std::size_t ReferenceHost::liveHandles() const { return impl->handles.size(); }
std::size_t ReferenceHost::handleSize(MemoryHandle handle) const {
    auto it = impl->handles.find(handle);
    // 0 stands for an unknown handle as well as for an empty block.
    return it == impl->handles.end() ? 0 : it->second.size;
}
int ReferenceHost::newHandleCalls() const { return impl->newHandleCount; }
int ReferenceHost::createFrameCalls() const { return impl->createFrameCount; }
int ReferenceHost::fbufNewCalls() const { return impl->fbufNewCount; }

std::size_t ReferenceHost::livePixelBuffers() const { return impl->buffers.size(); }
bool ReferenceHost::isLiveBuffer(FrameBuffer buffer) const {
    return impl->buffers.count(static_cast<PixelBuffer*>(buffer)) != 0;
}

std::vector<std::string> ReferenceHost::problems() const {
    // Live buffers are examined on each request and the findings are not stored, so
    // clearProblems() does not remove them: a broken guard shows up again until its buffer ends,
    // and is then noted for good.
    std::vector<std::string> all = impl->found;
    for (const auto& [key, buffer] : impl->buffers) {
        std::string broken = findBrokenGuard(*buffer);
        if (!broken.empty())
            all.push_back(broken + " (live buffer)");
    }
    return all;
}
void ReferenceHost::reportProblem(std::string problem) { impl->note(std::move(problem)); }
void ReferenceHost::clearProblems() { impl->found.clear(); }

const std::vector<CachedFrame>& ReferenceHost::cachedFrames() const { return impl->cached; }
std::size_t ReferenceHost::cachedFrameCount() const { return impl->cachedCount; }
void ReferenceHost::clearCachedFrames() {
    impl->cached.clear();
    impl->held = HeldFrame{};
}
// The caller takes over the memory; the host is left with a null pointer until cacheFrame keeps
// another frame.
HeldFrame ReferenceHost::takeHeldFrame() { return std::move(impl->held); }
bool ReferenceHost::heldFrameReady() const { return !impl->held.empty(); }

CachedFrame ReferenceHost::snapshot(FrameBuffer frame) const {
    auto it = impl->buffers.find(static_cast<PixelBuffer*>(frame));
    // Unlike the callbacks, this notes no problem for an unknown buffer. For a live one, a
    // shortage in copyOut reaches the caller as std::bad_alloc.
    if (it == impl->buffers.end())
        return {};
    return impl->copyOut(*it->second, 0);
}

void ReferenceHost::disposeFrame(FrameBuffer frame) {
    // Ends a buffer from the host's side with the same checks as fbufDispose, but without a log
    // line or callback time.
    PixelBuffer* b = impl->findBuffer(frame, "disposeFrame");
    if (!b)
        return;
    impl->checkGuards(*b, "disposeFrame");
    impl->destroyBuffer(b);
}

std::size_t ReferenceHost::pooledBytes() const {
    std::size_t bytes = 0;
    for (const auto& [size, memory] : impl->pool)
        bytes += size;
    return bytes;
}

void ReferenceHost::releasePooledMemory() {
    // The pool holds bare pointers, so each must be freed before the list is cleared. Live buffers
    // are not touched and may join the pool again when they end.
    for (auto& [size, memory] : impl->pool)
        std::free(memory);
    impl->pool.clear();
}

const std::vector<std::string>& ReferenceHost::callLog() const { return impl->log; }
void ReferenceHost::clearCallLog() { impl->log.clear(); }

CallbackTimes ReferenceHost::callbackTimes() const { return impl->times; }
FrameRefusal ReferenceHost::lastFrameRefusal() const { return impl->refusal; }
void ReferenceHost::clearFrameRefusal() { impl->refusal = {}; }
void ReferenceHost::clearCallbackTimes() { impl->times = {}; }

} // namespace qvhost
