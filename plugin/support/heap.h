// Process-heap scratch memory for the plug-in: allocate, zero-allocate, free. Plug-in code never
// throws, so buffers are plain blocks owned by HeapBuffer and tested for null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace heap {

// Null on failure (also for sizes that do not fit the address space).
void* allocate(uint64_t bytes);
void* zeroAllocate(uint64_t bytes);
void release(void* block);

struct FreeDeleter {
    void operator()(void* block) const { release(block); }
};

template <class T>
using Owned = std::unique_ptr<T, FreeDeleter>;

// A byte buffer that travels with its length.
struct Buffer {
    Owned<uint8_t[]> bytes;
    int64_t length = 0;
    uint8_t* data() const { return bytes.get(); }
    explicit operator bool() const { return bytes != nullptr; }
};

inline Buffer makeBuffer(uint64_t bytes, bool zeroed) {
    Buffer b;
    b.bytes.reset(static_cast<uint8_t*>(zeroed ? zeroAllocate(bytes) : allocate(bytes)));
    b.length = b.bytes ? static_cast<int64_t>(bytes) : 0;
    return b;
}

} // namespace heap
