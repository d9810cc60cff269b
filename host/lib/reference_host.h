// The reference host: a stand-in for the video-editing application, built to catch a plug-in
// that misbehaves. It lays out StdParms and the tables behind it at the contract's offsets,
// hands out relocatable memory blocks, serves the frame creator and cache suites and the
// frame-buffer functions, keeps guard bytes around every pixel buffer, and can inject faults.
//
// Host functions carry no context argument, so each thread has one current host: a
// ReferenceHost makes itself current on construction (and on makeCurrent()). Several hosts may
// run at once, one per thread.
//
// The function tables behind StdParms (memory callbacks, frame services, utility functions,
// suite broker and the two suites) are process-wide constants: a module keeps the suite tables
// it acquired for the rest of its life, whichever host it got them from, and every entry
// dispatches to the calling thread's current host. The offer* options therefore govern only
// what getSuiteBroker and acquireSuite answer.
//
// No exception leaves a host function: one that cannot do its work (memory short, say) fails
// the call as the contract allows (a null handle or buffer, a nonzero status).
//
// Memory blocks: a MemoryHandle is a pointer to a master pointer. Each block is allocated at its
// exact size (so ASan sees overruns); with relocateBlocks every live block moves on every
// newHandle and disposeHandle, and the old bytes are poisoned before they are freed. A disposed
// handle's master pointer is set to null.
//
// Pixel buffers hold 4 bytes per pixel (B, G, R, A), rows bottom-up: fbufGetPixels gives the
// start of the bottom row and each row above follows at fbufGetRowbytes. The stride is at least
// 16 bytes beyond 4 × width; those padding bytes and 64 bytes before and after the pixels hold a
// guard pattern that is checked when the buffer is disposed or cached, and by problems().
#pragma once

#include "contract/host_contract.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvhost {

struct HostOptions {
    // Move every live block to a new address (poisoning the old bytes) on each newHandle and
    // disposeHandle, so a plug-in that keeps a block pointer across those calls is caught.
    bool relocateBlocks = true;
    // Fill of fresh memory blocks and pixel buffers.
    uint8_t freshFill = 0xA5;
    // The block of the N-th newHandle call is filled with freshFill + (N - 1) * freshFillStep
    // (mod 256), so a byte shows which block it came from.
    uint8_t freshFillStep = 0;
    // Fail the N-th call (1-based; 0 = never).
    int failNewHandleAt = 0;
    int failCreateFrameAt = 0;
    int failFbufNewAt = 0;
    // The copy of the N-th frame that cacheFrame copies out fails as when memory is short.
    int failFrameCopyAt = 0;
    bool offerSuiteBroker = true;
    // Every acquireSuite first sleeps this long, as the broker of a busy host may take: imports
    // on other threads go on meanwhile.
    int slowSuiteBrokerMs = 0;
    bool offerCreatorSuite = true;
    bool offerCacheSuite = true;
    // createFrame and fbufNew refuse buffers of more pixel bytes than this (lastFrameRefusal()
    // says which).
    int64_t maxFrameBytes = int64_t{1} << 30;
    // Every allocation of the host's own above this many bytes (pixel memory, memory blocks,
    // the copy of a cached frame) fails as it does when memory is short; 0: none fails.
    int64_t allocationCeiling = 0;
    // Log every host call with its arguments (callLog()).
    bool recordCalls = false;
    // Keep every cached frame (cachedFrames()); when false only the newest one is kept, which
    // bounds the memory of long runs.
    bool keepCachedFrames = true;
    // Write freshFill over the pixels of every new frame and band. Off: their pixels hold
    // whatever the memory held, as with a host that does not clear new frames (guards are set
    // either way).
    bool freshFillPixels = true;
    // What cacheFrame does once the frame's guards are checked: keepCopy copies the frame out
    // (cachedFrames()); countOnly only counts it (cachedFrameCount()), as a host that takes the
    // frame over without copying it; keepFrame takes the frame's own memory over and keeps the
    // newest one until takeHeldFrame(), so that the frame exists once.
    enum class CacheMode { keepCopy, countOnly, keepFrame };
    CacheMode cacheMode = CacheMode::keepCopy;
    // Keep the memory of disposed and cached pixel buffers for later buffers of the same size,
    // as a host's frame pool does, instead of giving it back to the allocator at once.
    bool reuseBufferMemory = false;
    // Time every host function the plug-in calls (callbackTimes()), so that the plug-in's own
    // share of an import can be told apart from the host's.
    bool timeCallbacks = false;
};

// Time spent inside host functions called by the plug-in, while timeCallbacks is on.
struct CallbackTimes {
    int64_t allNanoseconds = 0;       // every host function, the frame copies included
    int64_t frameCopyNanoseconds = 0; // fbufCopy alone
};

// The last memory the host could not give, by its limit or for want of memory: a pixel buffer,
// the copy of a cached frame, or a memory block (width and height 0).
struct FrameRefusal {
    enum class Buffer { frame, band, frameCopy, memoryBlock };
    int32_t width = 0, height = 0;
    int64_t bytes = 0;      // 4 bytes a pixel (with the row padding when memory was short)
    bool overLimit = false; // over maxFrameBytes; otherwise the memory could not be had
    Buffer buffer = Buffer::frame;
};

// The bytes the host allocates for a pixel buffer of width x height: padded rows and guards.
int64_t pixelBufferBytes(int64_t width, int64_t height);

// A frame handed to the cache suite, copied out top-down as B, G, R, A.
struct CachedFrame {
    uint32_t importerId = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bgra; // width × height × 4, top row first
};

// A frame the cache suite took over (CacheMode::keepFrame): the host's own pixel memory, not a
// copy. Its rows, reached top-down, belong to the holder, who may change them.
class HeldFrame {
  public:
    HeldFrame() = default;
    HeldFrame(int32_t width, int32_t height, int32_t stride, uint8_t* memory,
              std::size_t pixelOffset);
    ~HeldFrame();
    HeldFrame(HeldFrame&& other) noexcept;
    HeldFrame& operator=(HeldFrame&& other) noexcept;
    HeldFrame(const HeldFrame&) = delete;
    HeldFrame& operator=(const HeldFrame&) = delete;

    bool empty() const { return memory == nullptr; }
    int32_t width() const { return w; }
    int32_t height() const { return h; }
    // Row y counted from the top: width x 4 bytes of B, G, R, A.
    uint8_t* rowFromTop(int32_t y) const {
        return memory + pixelOffset + static_cast<std::size_t>(h - 1 - y) * stride;
    }
    // From a row to the one below it (negative: the memory holds its rows bottom-up).
    std::ptrdiff_t rowStep() const { return -static_cast<std::ptrdiff_t>(stride); }

  private:
    int32_t w = 0, h = 0;
    std::size_t stride = 0;
    uint8_t* memory = nullptr; // from malloc, freed on destruction
    std::size_t pixelOffset = 0;
};

class ReferenceHost {
  public:
    explicit ReferenceHost(HostOptions options = {});
    ~ReferenceHost();
    ReferenceHost(const ReferenceHost&) = delete;
    ReferenceHost& operator=(const ReferenceHost&) = delete;

    void makeCurrent();
    HostOptions& options();

    // The second argument of every xImportEntry call.
    void* stdParms();

    // Memory blocks handed out and not yet disposed.
    std::size_t liveHandles() const;
    std::size_t handleSize(MemoryHandle handle) const; // 0 for an unknown handle
    int newHandleCalls() const;

    int createFrameCalls() const;
    int fbufNewCalls() const;

    // Pixel buffers (frames and bands) alive; frames still in an output slot count.
    std::size_t livePixelBuffers() const;
    // True while the buffer is alive (made by this host and not yet disposed or cached).
    bool isLiveBuffer(FrameBuffer buffer) const;
    // Empty when every guard is intact and nothing else went wrong; otherwise what was found
    // (broken guards, bad rectangles, unknown or twice-disposed handles and buffers, unexpected
    // constant arguments). Also scans the guards of every live buffer.
    std::vector<std::string> problems() const;
    // Adds a finding of the caller's (the driver reports a plug-in that broke a record rule).
    void reportProblem(std::string problem);
    void clearProblems();

    // Frames given to the cache suite, in order (only the newest without keepCachedFrames).
    const std::vector<CachedFrame>& cachedFrames() const;
    // Frames ever given to the cache suite, also when keepCachedFrames is off.
    std::size_t cachedFrameCount() const;
    void clearCachedFrames();
    // The newest frame kept by CacheMode::keepFrame, taken over by the caller (empty when none
    // is kept); heldFrameReady() says whether one is kept.
    HeldFrame takeHeldFrame();
    bool heldFrameReady() const;
    // A frame still in an output slot (for example after a failed import), copied top-down.
    CachedFrame snapshot(FrameBuffer frame) const;
    // Disposes a frame that an import left in its output slot.
    void disposeFrame(FrameBuffer frame);
    // The memory kept for reuse (reuseBufferMemory), and giving it back to the allocator.
    std::size_t pooledBytes() const;
    void releasePooledMemory();

    // One line per host call, when recordCalls is on. Rectangles print as (left,top,right,bottom).
    //   newHandle 808                 byte count asked for (also when refused)
    //   disposeHandle 808             size of the block given back ("disposeHandle unknown")
    //   getSuiteBroker
    //   acquireSuite Quillmar Fbuf Creator 2 Suite 3
    //   createFrame w=5 h=3
    //   cacheFrame id=7
    //   fbufNew (0,0,5,32)
    //   fbufDispose
    //   fbufGetPixels
    //   fbufGetRowbytes
    //   fbufCopy src=(0,13,5,16) dst=(0,0,5,3)
    //   translateRect (0,0,5,3)       the rectangle as passed in, before mapping
    const std::vector<std::string>& callLog() const;
    void clearCallLog();

    CallbackTimes callbackTimes() const;
    void clearCallbackTimes();

    FrameRefusal lastFrameRefusal() const; // all zero when none was refused
    void clearFrameRefusal();

    struct Impl;

  private:
    std::unique_ptr<Impl> impl;
};

// The per-file slots that the host keeps for the plug-in.
struct FileSlots {
    intptr_t fileRef = fileRefEmpty;
    MemoryHandle privateData = nullptr;
};

} // namespace qvhost
