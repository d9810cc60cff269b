// Helpers shared by the fuzz targets: a sink that keeps results observable, and a reader of
// the bytes at the end of an input that steer a target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// The plug-in's heap requests, as its test seam reports them. A target starts each input with
// startInput, notes every request, and calls checkHeapBound once the input is done: a request
// above the bound is a finding. With QUORVANE_FUZZ_ALLOCATIONS set in the environment the
// largest request, and the most bytes asked per megabyte of input, are printed at exit.
void startInput(size_t inputSize);
void noteHeapRequest(uint64_t bytes);
void checkHeapBound(const char* target, uint64_t bound);
// The same for one figure the target keeps itself (largest, against bound).
void checkHeapBound(const char* target, uint64_t largest, uint64_t bound);
// The largest request of one frame import and the frame's bytes (width x height x 4): the
// most asked per frame byte is printed at exit too.
void noteFrameRequest(uint64_t bytes, uint64_t frameBytes);

// Folds bytes into a global hash so the optimiser cannot drop the work that made them.
void consume(const uint8_t* data, size_t size);

// Takes control bytes from the end of an input, leaving the rest as the payload.
class Trailer {
  public:
    Trailer(const uint8_t* data, size_t size) : data(data), size(size) {}
    uint8_t byte() {
        if (size == 0)
            return 0;
        return data[--size];
    }
    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    const uint8_t* payload() const { return data; }
    size_t payloadSize() const { return size; }

  private:
    const uint8_t* data;
    size_t size;
};

} // namespace fuzz
