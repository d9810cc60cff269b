// The reference decoder of the frame tests: libtiff decodes the strips, and the conversion
// rules of the importer turn the samples into B, G, R, A, written here independently of the
// plug-in, one sample at a time.
//
// Needs libtiff: the definitions are compiled only into quorvane_libtiff_support.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// What the conversion rules look at.
struct SampleLayout {
    int samplesPerPixel = 1;
    int bitsPerSample = 8;
    int photometric = 1;
    // red[256], green[256], blue[256] as the importer keeps them (one byte per entry).
    std::array<uint8_t, 768> colorMap{};
};

// Pixel j of one row of packed samples as B, G, R, A:
//   3 × 8 / 4 × 8: B = s2, G = s1, R = s0, A = s3 or 255; photometric not looked at;
//   1 × 8 / 1 × 4: photometric 3 a palette entry, else gray 255 × v / max, inverted for 0;
//   1 × 1, 3 × 1, 4 × 1: each bit 0 or 255, A 255, photometric 0 inverting every bit; one
//   sample is gray, three or four R, G, B (the fourth unused: the host is told of no alpha).
std::array<uint8_t, 4> pixelByRules(const SampleLayout& layout, const uint8_t* row, int j);

// The importer's colour-map bytes from 16-bit values: the high bytes, or the values themselves
// when none is above 255 (maps written with 8-bit levels).
std::array<uint8_t, 768> colorMapBytes(const uint16_t* red, const uint16_t* green,
                                       const uint16_t* blue, int entries);

struct OracleImage {
    bool ok = false;
    std::string error;
    int width = 0, height = 0;
    std::vector<uint8_t> bgra; // width × height × 4, top row first, rows as stored
    std::string warnings;      // what libtiff warned about while decoding
    // What libtiff reported as errors while decoding and yet went on (a strip byte count it
    // cut to what it thinks reasonable, for one): it read something else than the file says.
    std::string errors;
};

// The first directory, every strip through TIFFReadEncodedStrip, predictor 2 undone here after
// PackBits (libtiff leaves it), then the rules above.
OracleImage decodeStripsByRules(const std::string& path);

// TIFFReadRGBAImageOriented (top-left), as B, G, R, A. ok is false when libtiff refuses, or when
// its reading means something else than the rules: alpha or extra samples, 1-bit colour,
// an Orientation other than 1, prediction it leaves in.
OracleImage decodeRgbaWhereComparable(const std::string& path);

// The Predictor tag of the first directory read from the file's bytes (1 when absent).
int predictorTag(const std::string& path);

} // namespace qvtest
