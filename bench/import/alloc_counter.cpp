/*
 * Replaces the process's allocation functions with wrappers over glibc's __libc_ entry points and
 * keeps atomic totals for calls that return into one address range. watchModuleOf has to set that
 * range before start() zeroes the totals and opens counting; stop() closes it and reads them. The
 * range itself is not atomic, so it must not change while other threads may be counting. Builds
 * without the hook get stubs that report it as unavailable.
 */
#include "alloc_counter.h"

#include <cstddef>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_ALLOC_HOOK 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) ||                         \
    __has_feature(memory_sanitizer)
#define QV_ALLOC_HOOK 0
#endif
#endif
#if !defined(QV_ALLOC_HOOK) && defined(__GLIBC__)
#define QV_ALLOC_HOOK 1
#endif
#ifndef QV_ALLOC_HOOK
#define QV_ALLOC_HOOK 0
#endif

#if QV_ALLOC_HOOK
#include <atomic>
#include <link.h>
#include <malloc.h>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> counting{false};
// Half-open range. While both ends are 0 no address matches, so nothing is counted before a
// successful watchModuleOf.
uintptr_t watchLow = 0, watchHigh = 0;
std::atomic<int64_t> held{0}, peak{0}, allocations{0};

bool fromWatched(const void* returnAddress) {
    const auto a = reinterpret_cast<uintptr_t>(returnAddress);
    return a >= watchLow && a < watchHigh;
}

void add(void* block) {
    if (!block)
        return;
    // free receives no size, so both directions ask the allocator for the usable size, and a block
    // is subtracted with the same figure it was added with.
    const auto size = int64_t(malloc_usable_size(block));
    const int64_t now = held.fetch_add(size, std::memory_order_relaxed) + size;
    allocations.fetch_add(1, std::memory_order_relaxed);
    int64_t top = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads top with the current peak, so the loop ends as soon as another
    // thread has stored a value at least as high.
    while (now > top && !peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
    }
}

void subtract(void* block) {
    if (block)
        held.fetch_sub(int64_t(malloc_usable_size(block)), std::memory_order_relaxed);
}

bool watched(const void* returnAddress) {
    return counting.load(std::memory_order_relaxed) && fromWatched(returnAddress);
}

} // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    void* block = __libc_malloc(size);
    if (watched(__builtin_return_address(0)))
        add(block);
    return block;
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    void* block = __libc_calloc(count, size);
    if (watched(__builtin_return_address(0)))
        add(block);
    return block;
}

void* realloc(void* old, std::size_t size) noexcept {
    const bool count = watched(__builtin_return_address(0));
    // The old block's size has to be read before the call, which may free it.
    if (count)
        subtract(old);
    void* block = __libc_realloc(old, size);
    // A failed resize leaves the old block alive, so its size is added back; with size 0 glibc has
    // freed it, and nothing is.
    if (count)
        add(block ? block : (size ? old : nullptr));
    return block;
}

void free(void* block) noexcept {
    if (watched(__builtin_return_address(0)))
        subtract(block);
    __libc_free(block);
}

} // extern "C"

namespace qvcli::alloc {

bool available() { return true; }

bool watchModuleOf(const void* address) {
    struct Search {
        uintptr_t target, low, high;
        bool found;
    } search{reinterpret_cast<uintptr_t>(address), 0, 0, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            uintptr_t low = UINTPTR_MAX, high = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD)
                    continue;
                // Program headers hold link-time addresses; dlpi_addr is the offset at which the
                // module was loaded.
                const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
                if (begin < low)
                    low = begin;
                if (begin + ph.p_memsz > high)
                    high = begin + ph.p_memsz;
            }
            if (s->target < low || s->target >= high)
                return 0;
            *s = {s->target, low, high, true};
            // A nonzero return ends the walk over the loaded modules.
            return 1;
        },
        &search);
    if (!search.found)
        return false;
    watchLow = search.low;
    watchHigh = search.high;
    return true;
}

void start() {
    // The totals are cleared before the flag is set, so no counted call is lost to the reset.
    held = 0;
    peak = 0;
    allocations = 0;
    counting = true;
}

Stats stop() {
    counting = false;
    return {peak.load(), held.load(), allocations.load()};
}

} // namespace qvcli::alloc

#else

namespace qvcli::alloc {
bool available() { return false; }
bool watchModuleOf(const void*) { return false; }
void start() {}
Stats stop() { return {}; }
} // namespace qvcli::alloc

#endif
