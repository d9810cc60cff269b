#include "tests/faults/heap_fill.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

// A sanitizer's allocator must own malloc: ThreadSanitizer's is not even set up yet when the
// first malloc of the process comes, so a replacement here would run before it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) ||                         \
    __has_feature(thread_sanitizer)
#define QVFAULT_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QVFAULT_SANITIZED_HEAP 1
#endif

namespace qvfault {

namespace {

volatile int heapFill = -1;
volatile bool hookReached = false;

} // namespace

void setHeapFill(int fill) { heapFill = fill; }

bool heapFillAvailable() {
    // Asked of the allocator itself: a sanitizer's or valgrind's heap does not come through
    // the hook.
    hookReached = false;
    void* probe = std::malloc(64);
    std::free(probe);
    return hookReached;
}

} // namespace qvfault

#if !defined(QVFAULT_SANITIZED_HEAP) && defined(__GLIBC__)
// Every malloc of the process, the module's included, goes through here, so the sweep can fill
// fresh heap blocks with a byte of its choice. glibc's own allocator does the work.
extern "C" void* __libc_malloc(std::size_t bytes);
extern "C" void* malloc(std::size_t bytes) {
    qvfault::hookReached = true;
    void* block = __libc_malloc(bytes);
    const int fill = qvfault::heapFill;
    if (block && fill >= 0)
        std::memset(block, fill, bytes);
    return block;
}
#endif
