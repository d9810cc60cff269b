/*
 * Exercises the heap wrapper in three ways: sizes it must refuse with null, small sizes it must
 * serve, and allocations made to fail through the seam plan. The plan is state shared between
 * cases, so the last test resets it before setting a fault and again after the allocations.
 */
#include "support/heap.h"
#include "support/test_seams.h"
#include "tests/seams/seam_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(Heap, RefusesSizesNoBlockCanHave) {
    // The smallest size here, 2^36 + 1, is one byte over 64 GiB.
    const uint64_t sizes[] = {UINT64_MAX, uint64_t{1} << 63, (uint64_t{1} << 36) + 1,
                              uint64_t{1} << 40};
    for (uint64_t size : sizes) {
        SCOPED_TRACE(size);
        EXPECT_EQ(heap::allocate(size), nullptr);
        EXPECT_EQ(heap::zeroAllocate(size), nullptr);
        EXPECT_FALSE(heap::makeBuffer(size, true));
    }
}

TEST(Heap, SmallBlocksAreUsableAndZeroedOnRequest) {
    // Size 0 must give a non-null block too; its bytes are never touched.
    for (uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{4096}}) {
        SCOPED_TRACE(size);
        heap::Owned<uint8_t[]> plain(static_cast<uint8_t*>(heap::allocate(size)));
        heap::Owned<uint8_t[]> zeroed(static_cast<uint8_t*>(heap::zeroAllocate(size)));
        ASSERT_NE(plain, nullptr);
        ASSERT_NE(zeroed, nullptr);
        for (uint64_t i = 0; i < size; ++i)
            ASSERT_EQ(zeroed[i], 0) << i;
        if (size)
            std::memset(plain.get(), 0x5A, size);
    }
}

TEST(Heap, SeamMakesEachKindOfAllocationFail) {
    struct Case {
        const char* name;
        int32_t op;
        bool plainFails, zeroedFails;
    } cases[] = {
        {"allocate", seamHeapAllocate, true, false},
        {"zero-allocate", seamHeapZeroAllocate, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvseams::reset();
        qvseams::plan().faults = {qvseams::failEvery(qvseams::opBit(c.op))};
        // Both kinds are tried under one plan, so the kind not named must still succeed.
        heap::Owned<void> plain(heap::allocate(16));
        heap::Owned<void> zeroed(heap::zeroAllocate(16));
        qvseams::reset();
        EXPECT_EQ(plain == nullptr, c.plainFails);
        EXPECT_EQ(zeroed == nullptr, c.zeroedFails);
    }
}

} // namespace
