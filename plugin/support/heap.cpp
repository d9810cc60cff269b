#include "support/heap.h"

#include "support/test_seams.h"

#include <cstdlib>

namespace heap {
namespace {

// Nothing the plug-in makes legitimately comes near this (a whole 16-bit image with its strips
// is a few GiB); larger requests are refused rather than handed to the allocator.
constexpr uint64_t maxBlockBytes = uint64_t{1} << 36;
static_assert(maxBlockBytes <= SIZE_MAX, "the cap fits the address space");

} // namespace

void* allocate(uint64_t bytes) {
    if (bytes > maxBlockBytes || seams::shouldFail(seamHeapAllocate, bytes))
        return nullptr;
    return std::malloc(bytes ? static_cast<std::size_t>(bytes) : 1);
}

void* zeroAllocate(uint64_t bytes) {
    if (bytes > maxBlockBytes || seams::shouldFail(seamHeapZeroAllocate, bytes))
        return nullptr;
    return std::calloc(bytes ? static_cast<std::size_t>(bytes) : 1, 1);
}

void release(void* block) { std::free(block); }

} // namespace heap
