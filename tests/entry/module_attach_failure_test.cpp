// The load hook makes the module object and its reference count with nothrow allocations. When
// either cannot be had the module is left without an object (what was made is given back) and
// Shutdown and unload find nothing to drop. The program replaces the nothrow allocation to
// make one of them fail, then calls the hook as the loader would.
#include "entry/module_ref.h"
#include "platform/platform.h"
#include "tests/seams/seam_plan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace {

// When above 0, the nothrow allocation that brings it to 0 fails (1: the next one).
std::atomic<int> failNothrowIn{0};

} // namespace

// Plain operator new underneath, so plain delete (and a sanitizer's accounting) matches.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (failNothrowIn.load() > 0 && failNothrowIn.fetch_sub(1) == 1)
        return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace {

TEST(ModuleAttach, WithoutMemoryNoObjectIsKeptAndNothingLeaks) {
    ASSERT_NE(currentModule(), nullptr) << "made by the load hook before main";
    shutdownModule();
    ASSERT_EQ(qvseams::plan().created, 1);
    ASSERT_EQ(qvseams::plan().destroyed, 1);

    // 1: the module object cannot be had; 2: it can, but its count cannot (it is deleted
    // again: the leak check of the sanitizer build sees it otherwise).
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        failNothrowIn = failing;
        platform::onLibraryAttached(nullptr);
        EXPECT_EQ(failNothrowIn.load(), 0) << "the hook made fewer allocations than expected";
        failNothrowIn = 0;
        EXPECT_EQ(currentModule(), nullptr);
        EXPECT_EQ(qvseams::plan().created, 1) << "no creation is reported for an object dropped";
        shutdownModule();
        unloadModule();
        EXPECT_EQ(qvseams::plan().destroyed, 1);
    }

    // With memory again, the hook makes a module that Shutdown destroys once.
    platform::onLibraryAttached(nullptr);
    ASSERT_NE(currentModule(), nullptr);
    EXPECT_EQ(qvseams::plan().created, 2);
    shutdownModule();
    unloadModule();
    EXPECT_EQ(qvseams::plan().destroyed, 2);
}

} // namespace
