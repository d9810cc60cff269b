// Boundary tests drive the real module through the reference host, with records filled with
// 0xEE so that every byte the plug-in writes shows up.
#pragma once

#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/seams/seam_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

inline constexpr uint8_t fill = 0xEE;

using Bytes = std::vector<uint8_t>;

inline Bytes filled(std::size_t n) { return Bytes(n, fill); }
inline intptr_t addr(const void* p) { return reinterpret_cast<intptr_t>(p); }

template <class T>
void put(Bytes& bytes, std::size_t offset, T value) {
    storeAt(bytes.data(), offset, value);
}

// The offsets where two byte strings differ, e.g. "0x36 0x37"; empty when equal.
std::string differingOffsets(const Bytes& expected, const Bytes& actual);

// A FileRefSlot with guard bytes on both sides.
struct GuardedSlot {
    Bytes bytes = filled(24);
    void set(intptr_t v) { storeAt(bytes.data(), 8, v); }
    intptr_t get() const { return loadAt<intptr_t>(bytes.data(), 8); }
    intptr_t address() { return addr(bytes.data() + 8); }
    bool guardsIntact() const {
        for (int i = 0; i < 8; ++i)
            if (bytes[i] != fill || bytes[16 + i] != fill)
                return false;
        return true;
    }
};

class EntryTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Loads path (the probe module by default) freshly for this test.
    void load(const std::string& path);

    ImportResult call(ImportSelector selector, intptr_t param1, intptr_t param2) {
        return driver().call(selector, param1, param2);
    }
    qvhost::PluginDriver driver() { return qvhost::PluginDriver(module.entry(), host); }

    // Selector 39 with a raw record: path, private data, openMode, importerId. The record is
    // returned as the plug-in left it.
    ImportResult openRaw(const std::u16string& path, GuardedSlot& slot, MemoryHandle privateData,
                         int32_t openMode, uint32_t importerId, Bytes* recordOut = nullptr);

    qvhost::ReferenceHost host;
    qvhost::PluginModule module;
};

} // namespace qvtest
