// In-memory TIFF files through libtiff, for differential tests and benchmarks.
#pragma once

#include "frame/decode_strip.h"

#include <cstdint>
#include <vector>

#include <tiffio.h>

namespace codectest {

struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

// Opens f with libtiff ("w" to write, "r" to read; reading maps the bytes in place).
TIFF* openMemoryTiff(MemoryFile& f, const char* mode);

struct StripLayout {
    int width = 0;
    int height = 0;
    int samples = 1;
    int bitsPerSample = 8;
    int rowsPerStrip = 16;
    int compression = COMPRESSION_NONE;
    int predictor = PREDICTOR_NONE;
    int photometric = PHOTOMETRIC_MINISBLACK;

    int64_t rowBytes() const { return (int64_t(width) * samples * bitsPerSample + 7) / 8; }
    int stripCount() const { return (height + rowsPerStrip - 1) / rowsPerStrip; }
    int rowsInStrip(int s) const {
        return s < stripCount() - 1 ? rowsPerStrip : height - rowsPerStrip * s;
    }
};

// The layout as the plug-in's decodeStrip takes it (compression as its 16-bit pattern).
inline TiffImageInfo::Image stripCoding(const StripLayout& l) {
    TiffImageInfo::Image c;
    c.compression = static_cast<int16_t>(static_cast<uint16_t>(l.compression));
    c.predictor = static_cast<int16_t>(l.predictor);
    c.bitsPerSample = static_cast<int16_t>(l.bitsPerSample);
    c.samplesPerPixel = static_cast<int16_t>(l.samples);
    c.width = static_cast<int16_t>(l.width);
    c.rowBytes = static_cast<int32_t>(l.rowBytes());
    return c;
}

inline StripLayout stripLayout(int width, int height, int samples, int bits, int rowsPerStrip,
                               int compression, int predictor = PREDICTOR_NONE,
                               int photometric = PHOTOMETRIC_MINISBLACK) {
    StripLayout l;
    l.width = width;
    l.height = height;
    l.samples = samples;
    l.bitsPerSample = bits;
    l.rowsPerStrip = rowsPerStrip;
    l.compression = compression;
    l.predictor = predictor;
    l.photometric = photometric;
    return l;
}

// Writes raw rows (height × rowBytes) through libtiff's own encoder, strip by strip.
MemoryFile writeTiff(const StripLayout& layout, const std::vector<uint8_t>& rows);

// Writes already-encoded strips as they are (TIFFWriteRawStrip).
MemoryFile writeRawTiff(const StripLayout& layout, const std::vector<std::vector<uint8_t>>& strips);

// Every strip's stored bytes (TIFFReadRawStrip) and libtiff's decoding of it
// (TIFFReadEncodedStrip, trimmed to the strip's rows). Fails the test on libtiff errors.
struct StripSet {
    std::vector<std::vector<uint8_t>> raw;
    std::vector<std::vector<uint8_t>> decoded;
};
StripSet readStrips(MemoryFile& file);

// The tags of a file's first image that decoding its strips depends on, as libtiff reads them
// (its defaults where a tag is absent), and its row bytes (TIFFScanlineSize64).
struct StripTags {
    uint16_t compression = 0, samples = 1, bits = 1, predictor = 1;
    uint32_t width = 0;
    int64_t rowBytes = 0;
    bool tiled = false;
};
// False when libtiff cannot open the file.
bool readStripTags(MemoryFile& file, StripTags* tags);

// Keeps libtiff's warnings off the test output for the lifetime of the object.
struct QuietLibtiff {
    QuietLibtiff();
    ~QuietLibtiff();
    TIFFErrorHandler oldWarning;
};

} // namespace codectest
