// Process-heap scratch memory for the plug-in: allocate, zero-allocate, free. Plug-in code never
// throws, so buffers are plain blocks owned by HeapBuffer and tested for null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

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

// count objects of T made in place in one heap block and destroyed with it: an array that
// reports a failed allocation instead of throwing.
template <class T>
class Array {
    static_assert(std::is_nothrow_default_constructible_v<T> && std::is_nothrow_destructible_v<T>);

  public:
    Array() = default;
    ~Array() { clear(); }
    Array(const Array&) = delete;
    Array& operator=(const Array&) = delete;

    // Replaces the contents with count new objects; false (and empty) when the memory cannot
    // be had.
    bool make(std::size_t count) {
        static_assert(std::is_nothrow_default_constructible_v<T> &&
                      std::is_nothrow_destructible_v<T>);
        clear();
        if (count == 0 || count > SIZE_MAX / sizeof(T))
            return false;
        void* block = allocate(uint64_t(count) * sizeof(T));
        if (block == nullptr)
            return false;
        items = static_cast<T*>(block);
        for (std::size_t i = 0; i < count; ++i)
            new (items + i) T();
        n = count;
        return true;
    }
    void clear() {
        for (std::size_t i = n; i > 0; --i)
            items[i - 1].~T();
        release(items);
        items = nullptr;
        n = 0;
    }
    std::size_t size() const { return n; }
    T& operator[](std::size_t i) { return items[i]; }
    const T& operator[](std::size_t i) const { return items[i]; }

  private:
    T* items = nullptr;
    std::size_t n = 0;
};

} // namespace heap
