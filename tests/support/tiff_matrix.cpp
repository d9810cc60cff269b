/*
 * Builds a grid of small TIFF cases, writes them with libtiff and computes the pixels they should
 * decode to. Samples and colour map come from generators seeded by the case, so writeMatrixFile
 * and matrixFrame each recreate the same data and need to share nothing but the MatrixCase. The
 * expected frame is made straight from the samples by pixelByRules and never passes through the
 * file.
 */
#if defined(QUORVANE_WITH_LIBTIFF)

#include "tests/support/tiff_matrix.h"

#include "tests/support/libtiff_oracle.h"

#include <tiffio.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace qvtest {

namespace {

struct Layout {
    int spp, bps, photometric;
};

// Each row is samples per pixel, bits per sample and photometric: 0 is inverted grey, 1 grey, 2
// RGB and 3 a colour map.
const Layout matrixLayouts[] = {
    {1, 1, 1}, {1, 1, 0}, {1, 1, 3}, {1, 4, 1}, {1, 4, 0}, {1, 4, 3}, {1, 8, 1},
    {1, 8, 0}, {1, 8, 3}, {3, 1, 2}, {3, 8, 2}, {4, 1, 2}, {4, 8, 2},
};

// Rounds a row up to whole bytes: 3 pixels of 4 bits are 12 bits, so 2 bytes.
int64_t rowBytesOf(const MatrixCase& c) {
    return (int64_t{c.bitsPerSample} * c.samplesPerPixel * c.width + 7) / 8;
}

// Predictor 2 is known to libtiff only for its predicting coders; for the others the tag is
// registered by hand so that it is written.
const TIFFFieldInfo predictorField[] = {
    {TIFFTAG_PREDICTOR, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("Predictor")}};

} // namespace

std::string MatrixCase::name() const {
    return kind() + "-rps" + std::to_string(rowsPerStrip) + "-w" + std::to_string(width) + "-h" +
           std::to_string(height);
}

// Leaves out the dimensions, so cases that differ only in strip rows, width or height share a
// kind, such as "c5-3x8-ph2-MM-p2"; name() adds those to tell them apart.
std::string MatrixCase::kind() const {
    return "c" + std::to_string(compression) + "-" + std::to_string(samplesPerPixel) + "x" +
           std::to_string(bitsPerSample) + "-ph" + std::to_string(photometric) +
           (bigEndian ? "-MM" : "-II") + "-p" + std::to_string(predictor);
}

// Compression 2 adds 3 combinations of layout and predictor and the other three add 18 each, 57 in
// all; with 2 byte orders, 5 strip heights and 6 widths that makes 3420 cases.
std::vector<MatrixCase> matrixCases() {
    std::vector<MatrixCase> cases;
    uint32_t seed = 1;
    for (int compression : {1, 2, 5, 32773}) {
        for (const Layout& l : matrixLayouts) {
            // Compression 2 is CCITT run-length coding, which only takes single 1-bit samples.
            if (compression == 2 && !(l.spp == 1 && l.bps == 1))
                continue;
            for (int predictor : {1, 2}) {
                if (predictor == 2 && (l.bps != 8 || compression == 2))
                    continue;
                for (bool bigEndian : {false, true}) {
                    // 0 puts the whole image in one strip. Against a height of 37, 7, 16 and 17
                    // leave short last strips of 2, 5 and 3 rows.
                    for (int rps : {1, 7, 16, 17, 0}) {
                        for (int width : {1, 3, 7, 9, 17, 1000}) {
                            MatrixCase c;
                            c.compression = compression;
                            c.samplesPerPixel = l.spp;
                            c.bitsPerSample = l.bps;
                            c.photometric = l.photometric;
                            c.bigEndian = bigEndian;
                            c.predictor = predictor;
                            c.rowsPerStrip = rps;
                            c.width = width;
                            // Wide images stay short; narrow ones run over several bands.
                            c.height = width >= 1000 ? 19 : 37;
                            // Seeds follow the loop order, so adding a value to a loop or a layout
                            // in the middle changes the contents of the cases after it.
                            c.seed = seed++;
                            cases.push_back(c);
                        }
                    }
                }
            }
        }
    }
    return cases;
}

// Mixes runs of one repeated byte with runs of noise, 1 to 40 bytes each, so run-length coders
// meet both. Runs cross row ends, and the padding bits of a row are filled as well.
std::vector<uint8_t> matrixSamples(const MatrixCase& c) {
    const auto rowBytes = static_cast<std::size_t>(rowBytesOf(c));
    std::vector<uint8_t> out(rowBytes * static_cast<std::size_t>(c.height));
    std::mt19937 rng(c.seed * 2654435761u);
    std::size_t i = 0;
    while (i < out.size()) {
        const std::size_t run = 1 + rng() % 40;
        const bool repeated = rng() % 2;
        // Drawn even when the run is noise; the order of draws fixes the contents, so changing it
        // changes the samples of the cases.
        const auto value = static_cast<uint8_t>(rng());
        for (std::size_t k = 0; k < run && i < out.size(); ++k, ++i)
            out[i] = repeated ? value : static_cast<uint8_t>(rng());
    }
    return out;
}

std::vector<uint16_t> matrixColorMap(const MatrixCase& c) {
    const int n = 1 << c.bitsPerSample;
    std::vector<uint16_t> map(static_cast<std::size_t>(3 * n));
    std::mt19937 rng(c.seed * 40503u + 7);
    // Both common encodings of 8-bit levels in 16 bits.
    const uint16_t scale = (c.seed & 1) ? 257 : 256;
    // A level of 0x80 becomes 0x8080 or 0x8000, and colorMapBytes gets 0x80 back from either high
    // byte. The largest, 255 * 257 = 65535, just fits.
    for (auto& v : map)
        v = static_cast<uint16_t>((rng() & 0xFF) * scale);
    return map;
}

// The expected image as BGRA, rows from the top without padding.
std::vector<uint8_t> matrixFrame(const MatrixCase& c) {
    SampleLayout layout;
    layout.samplesPerPixel = c.samplesPerPixel;
    layout.bitsPerSample = c.bitsPerSample;
    layout.photometric = c.photometric;
    if (c.photometric == 3) {
        const auto map = matrixColorMap(c);
        const std::size_t n = map.size() / 3;
        layout.colorMap = colorMapBytes(map.data(), map.data() + n, map.data() + 2 * n, int(n));
    }
    const auto samples = matrixSamples(c);
    const int64_t rowBytes = rowBytesOf(c);
    std::vector<uint8_t> out;
    out.reserve(std::size_t(c.width) * std::size_t(c.height) * 4);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const auto px = pixelByRules(layout, samples.data() + y * rowBytes, x);
            out.insert(out.end(), px.begin(), px.end());
        }
    return out;
}

void writeMatrixFile(const MatrixCase& c, const std::string& path) {
    // In libtiff's modes "b" and "l" choose big-endian and little-endian; "b" does not mean
    // binary.
    TIFF* tif = TIFFOpen(path.c_str(), c.bigEndian ? "wb" : "wl");
    if (!tif)
        throw std::runtime_error("libtiff cannot create " + path);
    const int rps = c.rowsPerStrip > 0 ? c.rowsPerStrip : c.height;
    const bool ownPredictor = c.predictor == 2 && c.compression != 5;
    // The chain stops at the first refused tag. Compression has to be set before the predictor
    // further down, because LZW's own predictor tag exists only once that codec is chosen.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(c.width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(c.height)) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(c.bitsPerSample)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(c.samplesPerPixel)) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(c.photometric)) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(c.compression)) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(rps));
    if (ok && c.samplesPerPixel == 4) {
        // Declares the fourth sample as alpha that is not multiplied into the colours, matching
        // how pixelByRules passes it through.
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
    }
    if (ok && c.photometric == 3) {
        auto map = matrixColorMap(c);
        const std::size_t n = map.size() / 3;
        ok = TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (ok && c.predictor == 2) {
        // Registration has to come first, since libtiff refuses to set a tag it does not know.
        if (ownPredictor)
            ok = TIFFMergeFieldInfo(tif, predictorField, 1) == 0;
        ok = ok && TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(2));
    }

    auto samples = matrixSamples(c);
    const int64_t rowBytes = rowBytesOf(c);
    // LZW differences the rows inside libtiff, and uncompressed files carry the tag over plain
    // samples. Only PackBits needs it done here, the reverse of the summing in
    // decodeStripsByRules.
    if (c.predictor == 2 && c.compression == 32773) {
        // Difference each row from its end, so every sample still sees its stored neighbour.
        const int spp = c.samplesPerPixel;
        for (int y = 0; y < c.height; ++y) {
            uint8_t* row = samples.data() + y * rowBytes;
            // With one sample per pixel 10, 15, 9 becomes 10, 5, 250, wrapping at 256.
            for (int64_t j = rowBytes - 1; j >= spp; --j)
                row[j] = static_cast<uint8_t>(row[j] - row[j - spp]);
        }
    }
    // Rounds up: 37 rows in strips of 16 need 52 / 16 = 3 strips, the last holding 5 rows.
    const uint32_t strips = static_cast<uint32_t>((c.height + rps - 1) / rps);
    for (uint32_t s = 0; ok && s < strips; ++s) {
        const int rows = std::min(rps, c.height - int(s) * rps);
        ok = TIFFWriteEncodedStrip(tif, s, samples.data() + int64_t(s) * rps * rowBytes,
                                   tmsize_t(rows * rowBytes)) >= 0;
    }
    // Closing also writes the directory, and it comes before the throw so that a failed case does
    // not leave the file open.
    TIFFClose(tif);
    if (!ok)
        throw std::runtime_error("libtiff cannot write " + c.name());
}

} // namespace qvtest

#endif
