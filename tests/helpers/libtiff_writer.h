// The one libtiff writer of the tests, fuzz seeds and benchmarks: an image's tags and its rows
// through libtiff's own encoder, strip by strip, to a file or to any TIFF* (in memory, say).
//
// Needs libtiff only: built as quorvane_libtiff_writer, without GoogleTest or the plug-in.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

struct LibtiffStrips {
    uint32_t width = 1;
    uint32_t height = 1;
    uint16_t samples = 1;
    uint16_t bitsPerSample = 8;
    uint32_t rowsPerStrip = 0; // 0: the whole image in one strip
    uint16_t compression = COMPRESSION_NONE;
    uint16_t predictor = PREDICTOR_NONE;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    // Palette images: 3 × 2^bitsPerSample values, the reds, then the greens, then the blues.
    // None is written when empty.
    std::vector<uint16_t> colorMap;

    int64_t rowBytes() const { return (int64_t{width} * samples * bitsPerSample + 7) / 8; }
    uint32_t stripRows() const { return rowsPerStrip > 0 ? rowsPerStrip : height; }
    uint32_t stripCount() const { return height ? (height + stripRows() - 1) / stripRows() : 0; }
};

// Sets the image's tags. Samples beyond the colour ones (three for RGB, else one) are extra
// samples, the first of them unassociated alpha. A predictor other than none is written also
// for coders libtiff does not predict for (the tag registered by hand); differencing the rows
// is then the caller's. False when libtiff refuses a tag.
bool setStripTags(TIFF* tif, const LibtiffStrips& image);

// Encodes rows (height × rowBytes bytes, before any prediction libtiff applies) strip by strip;
// rows is not changed. False when libtiff fails.
bool writeEncodedStrips(TIFF* tif, const LibtiffStrips& image, const uint8_t* rows);

// A file at path in the byte order asked, through the two above. Throws std::runtime_error when
// libtiff fails.
void writeStripFile(const std::string& path, bool bigEndian, const LibtiffStrips& image,
                    const std::vector<uint8_t>& rows);

} // namespace qvtest
