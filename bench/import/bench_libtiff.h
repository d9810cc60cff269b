// The rivals in bench: libtiff reading a whole file the two usual ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvcli::bench {

// Where a rival puts its frame, allocated the way the host allocates the import's frame:
// memory kept from one run to the next (as the host's frame pool keeps it), or a fresh malloc
// for every run, given back when the run ends.
class FrameMemory {
  public:
    explicit FrameMemory(bool reuse) : reuse(reuse) {}
    ~FrameMemory();
    FrameMemory(const FrameMemory&) = delete;
    FrameMemory& operator=(const FrameMemory&) = delete;
    // At least bytes bytes, valid until release(); null when memory runs out.
    uint8_t* get(std::size_t bytes);
    void release();

  private:
    bool reuse;
    uint8_t* memory = nullptr;
    std::size_t size = 0;
};

// Open, read every strip with TIFFReadEncodedStrip and convert the rows to a top-down
// B, G, R, A frame the way a careful user does (tables of finished pixels, a word per pixel);
// close. False with error set for a file or layout
// that this reader does not handle.
bool libtiffStrips(const std::string& path, FrameMemory& frame, std::string& error);

// Open, TIFFReadRGBAImageOriented (top-left) into a raster from frame, close.
bool libtiffRgbaImage(const std::string& path, FrameMemory& frame, std::string& error);

// Silences libtiff's warning and error handlers for the run.
void quietLibtiff();

} // namespace qvcli::bench
