// The generated file matrix: TIFF files written through libtiff's writing API over every
// compression, sample layout, byte order, predictor, strip height and a range of widths.
//
// Needs libtiff: the definitions are compiled only into quorvane_libtiff_support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

struct MatrixCase {
    int compression = 1; // 1, 2, 5 or 32773
    int samplesPerPixel = 1;
    int bitsPerSample = 8;
    int photometric = 1;
    bool bigEndian = false;
    int predictor = 1;
    int rowsPerStrip = 0; // 0: the whole image in one strip
    int width = 1;
    int height = 37;
    uint32_t seed = 1;

    std::string name() const;
    // What cases of one kind share: compression, layout, byte order and predictor.
    std::string kind() const;
};

// The matrix: every compression × layout (palettes and min-is-white included) × byte order ×
// predictor (2 for the 8-bit layouts) × rows per strip 1, 7, 16, 17 and whole × widths 1, 3,
// 7, 9, 17 and 1000. Modified Huffman only for one sample of one bit.
std::vector<MatrixCase> matrixCases();

// The sample rows of a case, rowBytes × height bytes, before any prediction: runs and noise, so
// that both run-length and dictionary coders meet literal and repeated data.
std::vector<uint8_t> matrixSamples(const MatrixCase& c);

// 16-bit colour map of the palette layouts (3 × 2^bitsPerSample values: red, green, blue).
std::vector<uint16_t> matrixColorMap(const MatrixCase& c);

// What the case's samples mean as B, G, R, A by the conversion rules, top-down: the frame an
// import must give whatever any decoder says.
std::vector<uint8_t> matrixFrame(const MatrixCase& c);

// Writes the case through libtiff. PackBits and uncompressed files with predictor 2 get the
// Predictor tag as well (libtiff only knows it for its own predicting coders); PackBits rows
// are then differenced here. Throws std::runtime_error when libtiff fails.
void writeMatrixFile(const MatrixCase& c, const std::string& path);

} // namespace qvtest
