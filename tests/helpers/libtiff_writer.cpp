/*
 * Writes a strip-organised TIFF through libtiff from a plain image description and its packed
 * rows. writeStripFile checks the row buffer, opens the file, then runs setStripTags before
 * writeEncodedStrips, since the encoder takes its coder and strip layout from the tags. Those two
 * report failure by returning false and leave the TIFF* open for their caller; writeStripFile
 * closes the one it opened and turns failure into an exception.
 */
#include "tests/helpers/libtiff_writer.h"

#include <algorithm>
#include <stdexcept>

namespace qvtest {

namespace {

// libtiff knows Predictor only for its predicting coders; for the others the tag is registered
// by hand so that it is written.
const TIFFFieldInfo predictorField[] = {
    {TIFFTAG_PREDICTOR, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("Predictor")}};

bool libtiffPredicts(uint16_t compression) {
    return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
           compression == COMPRESSION_DEFLATE;
}

} // namespace

bool setStripTags(TIFF* tif, const LibtiffStrips& image) {
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, image.bitsPerSample) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, image.samples) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, image.photometric) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, image.compression) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.stripRows());
    // Gray and palette images have one colour sample: RGB with 4 samples leaves one extra, gray
    // with 3 leaves two, of which only the first is alpha.
    const int colourSamples = image.photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (ok && image.samples > colourSamples) {
        std::vector<uint16_t> extra(std::size_t(image.samples - colourSamples),
                                    EXTRASAMPLE_UNSPECIFIED);
        extra[0] = EXTRASAMPLE_UNASSALPHA;
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(extra.size()), extra.data());
    }
    if (ok && !image.colorMap.empty()) {
        std::vector<uint16_t> map = image.colorMap; // libtiff takes non-const pointers
        const std::size_t n = map.size() / 3;
        // The map holds three runs of n values: with 768 values the greens start at 256 and the
        // blues at 512.
        ok = TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    // Must follow the Compression tag: setting that is what makes libtiff's LZW and Deflate coders
    // register Predictor themselves.
    if (ok && image.predictor != PREDICTOR_NONE) {
        if (!libtiffPredicts(image.compression))
            ok = TIFFMergeFieldInfo(tif, predictorField, 1) == 0;
        ok = ok && TIFFSetField(tif, TIFFTAG_PREDICTOR, image.predictor);
    }
    return ok;
}

bool writeEncodedStrips(TIFF* tif, const LibtiffStrips& image, const uint8_t* rows) {
    const int64_t rowBytes = image.rowBytes();
    const uint32_t rps = image.stripRows();
    for (uint32_t s = 0; s < image.stripCount(); ++s) {
        // The last strip may be shorter: height 10 with 4 rows per strip gives strips of 4, 4 and
        // 2 rows.
        const uint32_t stripRows = std::min(rps, image.height - s * rps);
        // libtiff may change the buffer it encodes (prediction), so it gets a copy.
        const uint8_t* begin = rows + int64_t{s} * rps * rowBytes;
        std::vector<uint8_t> strip(begin, begin + stripRows * rowBytes);
        if (TIFFWriteEncodedStrip(tif, s, strip.data(), tmsize_t(strip.size())) < 0)
            return false;
    }
    return true;
}

void writeStripFile(const std::string& path, bool bigEndian, const LibtiffStrips& image,
                    const std::vector<uint8_t>& rows) {
    // Checked before the open, so a short buffer neither creates nor truncates a file.
    if (rows.size() < std::size_t(image.rowBytes()) * image.height)
        throw std::runtime_error("fewer rows than the image has: " + path);
    // In libtiff's mode string b and l choose big or little endian; b does not mean binary here.
    TIFF* tif = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
    if (!tif)
        throw std::runtime_error("libtiff cannot create " + path);
    const bool ok = setStripTags(tif, image) && writeEncodedStrips(tif, image, rows.data());
    TIFFClose(tif);
    if (!ok)
        throw std::runtime_error("libtiff cannot write " + path);
}

} // namespace qvtest
