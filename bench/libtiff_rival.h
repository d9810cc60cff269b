// libtiff as the rival of a decoder benchmark: it reads the image from its own copy of the bytes
// (it maps them in place) and decodes every strip into one buffer, as the benchmarks time it.
#pragma once

#include "tests/codecs/mem_tiff.h"

#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchsupport {

class LibtiffRival {
  public:
    // Skips the benchmark when libtiff cannot open the image; bufferBytes: the largest strip's.
    LibtiffRival(benchmark::State& state, const codectest::MemoryFile& image,
                 std::size_t bufferBytes)
        : file(image), tif(codectest::openMemoryTiff(file, "r")), buffer(bufferBytes) {
        if (tif == nullptr)
            state.SkipWithError("libtiff cannot open the image");
    }
    LibtiffRival(const LibtiffRival&) = delete;
    LibtiffRival& operator=(const LibtiffRival&) = delete;
    ~LibtiffRival() {
        if (tif != nullptr)
            TIFFClose(tif);
    }

    bool opened() const { return tif != nullptr; }

    // Strips 0 .. strips - 1, each decoded into the buffer.
    void decodeStrips(std::size_t strips) {
        for (std::size_t i = 0; i < strips; ++i) {
            TIFFReadEncodedStrip(tif, uint32_t(i), buffer.data(), tmsize_t(buffer.size()));
            benchmark::DoNotOptimize(buffer.data());
        }
    }

  private:
    codectest::MemoryFile file;
    TIFF* tif;
    std::vector<uint8_t> buffer;
};

} // namespace benchsupport
