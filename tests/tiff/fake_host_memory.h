// A minimal host memory table for reader tests: newHandle at 0x20, disposeHandle at 0x38.
// Block N (1-based call number) is filled with fillFor(N) when made, and all blocks move to new
// addresses (the old bytes freed) on every call, so a block pointer kept across a call is a
// use-after-free under ASan. newHandle can be told to fail at its N-th call.
#pragma once

#include "contract/host_contract.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace qvtest {

class FakeHostMemory {
  public:
    FakeHostMemory() {
        current() = this;
        HostMemoryCallbacks::NewHandle::set(table, &newHandleThunk);
        HostMemoryCallbacks::DisposeHandle::set(table, &disposeHandleThunk);
    }
    ~FakeHostMemory() {
        for (auto& [handle, size] : blocks) {
            std::free(*handle);
            delete handle;
        }
        current() = nullptr;
    }
    FakeHostMemory(const FakeHostMemory&) = delete;
    FakeHostMemory& operator=(const FakeHostMemory&) = delete;

    const void* callbacks() const { return table; }
    static uint8_t fillFor(int call) { return static_cast<uint8_t>(0xE0 | (call & 0x0F)); }

    int failNewHandleAt = 0; // 1-based call number; 0 = never
    int newHandleCalls = 0;
    int disposeCalls = 0;
    std::vector<int32_t> requestedSizes;
    bool badDispose = false; // an unknown handle was disposed

    std::size_t live() const { return blocks.size(); }
    bool isLive(MemoryHandle h) const { return blocks.count(h) != 0; }
    std::size_t sizeOf(MemoryHandle h) const {
        auto it = blocks.find(h);
        return it == blocks.end() ? 0 : it->second;
    }
    std::vector<uint8_t> bytes(MemoryHandle h) const {
        const auto* p = reinterpret_cast<const uint8_t*>(*h);
        return std::vector<uint8_t>(p, p + sizeOf(h));
    }
    void dispose(MemoryHandle h) { disposeHandleThunk(h); }

  private:
    static FakeHostMemory*& current() {
        static FakeHostMemory* host = nullptr;
        return host;
    }

    void relocateAll() {
        for (auto& [handle, size] : blocks) {
            char* moved = static_cast<char*>(std::malloc(size));
            std::memcpy(moved, *handle, size);
            std::free(*handle);
            *handle = moved;
        }
    }

    static MemoryHandle newHandleThunk(int32_t byteCount) {
        FakeHostMemory& m = *current();
        ++m.newHandleCalls;
        m.requestedSizes.push_back(byteCount);
        m.relocateAll();
        if (m.newHandleCalls == m.failNewHandleAt || byteCount < 0)
            return nullptr;
        const std::size_t size = static_cast<std::size_t>(byteCount);
        auto* handle = new char*(static_cast<char*>(std::malloc(size ? size : 1)));
        std::memset(*handle, fillFor(m.newHandleCalls), size);
        m.blocks[handle] = size;
        return handle;
    }

    static int32_t disposeHandleThunk(MemoryHandle handle) {
        FakeHostMemory& m = *current();
        ++m.disposeCalls;
        auto it = m.blocks.find(handle);
        if (it == m.blocks.end()) {
            m.badDispose = true;
            return -1;
        }
        std::free(*handle);
        delete handle;
        m.blocks.erase(it);
        m.relocateAll();
        return 0;
    }

    alignas(8) unsigned char table[HostMemoryCallbacks::size] = {};
    std::map<MemoryHandle, std::size_t> blocks;
};

} // namespace qvtest
