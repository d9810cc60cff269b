// Counts the heap bytes that one module's own code holds, for bench's working-memory figure.
//
// The program replaces malloc, calloc, realloc and free with thin forwards to the C library's
// allocator. While counting is on, a call whose return address lies inside the watched module
// adds or subtracts the block's usable size; every other caller is left out, so the host's
// frames and the tool's own buffers do not count. Not available under the sanitizers (they own
// malloc) or outside glibc.
#pragma once

#include <cstdint>

namespace qvcli::alloc {

bool available();

// Watch the loaded module that contains this address (the plug-in's entry point).
bool watchModuleOf(const void* address);

struct Stats {
    int64_t peakBytes = 0; // the most held at once since start()
    int64_t heldBytes = 0; // held at stop() (a leak if not 0)
    int64_t allocations = 0;
};

void start();
Stats stop();

} // namespace qvcli::alloc
