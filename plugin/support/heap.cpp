#include "support/heap.h"

#include <cstdlib>

namespace heap {
void* allocate(uint64_t bytes) { return std::malloc(bytes ? bytes : 1); }
void* zeroAllocate(uint64_t bytes) { return std::calloc(bytes ? bytes : 1, 1); }
void release(void* block) { std::free(block); }
} // namespace heap
