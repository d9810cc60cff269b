// The reference host: a stand-in for the video-editing application, built to catch a plug-in
// that misbehaves. It lays out StdParms and the tables behind it at the contract's offsets,
// hands out relocatable memory blocks, serves the frame creator and cache suites and the
// frame-buffer functions, keeps guard bytes around every pixel buffer, and can inject faults.
//
// Host functions carry no context argument, so each thread has one current host: a
// ReferenceHost makes itself current on construction (and on makeCurrent()).
#pragma once

#include "entry/import_entry.h"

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
    // Fail the N-th call (1-based; 0 = never).
    int failNewHandleAt = 0;
    int failCreateFrameAt = 0;
    int failFbufNewAt = 0;
    bool offerSuiteBroker = true;
    bool offerCreatorSuite = true;
    bool offerCacheSuite = true;
    // createFrame refuses frames larger than this many bytes.
    int64_t maxFrameBytes = int64_t{1} << 30;
    // Log every host call with its arguments (callLog()).
    bool recordCalls = false;
};

// A frame handed to the cache suite, copied out top-down as B, G, R, A.
struct CachedFrame {
    uint32_t importerId = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bgra; // width × height × 4, top row first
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

    // Pixel buffers (frames and bands) alive; frames still in an output slot count.
    std::size_t livePixelBuffers() const;
    // Empty when every guard is intact and nothing else went wrong; otherwise what was found.
    std::vector<std::string> problems() const;

    // Frames given to the cache suite, in order.
    const std::vector<CachedFrame>& cachedFrames() const;
    // A frame still in an output slot (for example after a failed import), copied top-down.
    CachedFrame snapshot(FrameBuffer frame) const;
    // Disposes a frame that an import left in its output slot.
    void disposeFrame(FrameBuffer frame);

    // One line per host call, when recordCalls is on, e.g.
    // "fbufCopy src=(0,13,5,16) dst=(0,0,5,3)".
    const std::vector<std::string>& callLog() const;
    void clearCallLog();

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
