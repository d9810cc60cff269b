// Fill of fresh heap blocks for the sweep programs: -1 leaves them as the allocator gives them.
// Only builds without a sanitizer's heap (AddressSanitizer, ThreadSanitizer) can steer it
// (heapFillAvailable()).
#pragma once

namespace qvfault {

void setHeapFill(int fill);
bool heapFillAvailable();

} // namespace qvfault
