/*
 * Decodes TIFF files through libtiff into top-down BGRA images that serve as a reference.
 * decodeStripsByRules takes only the strip bytes from libtiff and turns samples into pixels itself
 * with pixelByRules, while decodeRgbaWhereComparable takes libtiff's own RGBA rendering and turns
 * down layouts outside a short list. Both set ok as their last step and describe an earlier exit
 * in error. rawTag bypasses libtiff for tags whose stored value matters more than libtiff's view
 * of it. Messages travel from libtiff's handlers to the decoders through thread-local strings.
 */
#if defined(QUORVANE_WITH_LIBTIFF)

#include "tests/support/libtiff_oracle.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

namespace qvtest {

namespace {

// libtiff's plain handlers receive no user pointer, so the text is handed over here; being
// thread-local, it does not mix with decodes on other threads.
thread_local std::string lastTiffError;
thread_local std::string tiffWarnings;
thread_local std::string tiffErrors; // every error reported, also those libtiff decodes past

// Messages longer than 511 characters are cut by vsnprintf, and a null module name becomes empty
// text.
void keepError(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    lastTiffError = std::string(module ? module : "") + ": " + text;
    tiffErrors += lastTiffError + "; ";
}

void keepWarning(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    tiffWarnings += std::string(module ? module : "") + ": " + text + "; ";
}

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The handlers are installed for the whole process, not for this file alone. Clearing
// lastTiffError keeps an earlier file's message out of this one's error.
TiffPtr openQuietly(const std::string& path) {
    TIFFSetWarningHandler(keepWarning);
    TIFFSetErrorHandler(keepError);
    lastTiffError.clear();
    return TiffPtr(TIFFOpen(path.c_str(), "r"));
}

// A single SHORT or LONG value of the first directory, read from the file's bytes.
uint32_t rawTag(const std::string& path, uint16_t tag, uint32_t absent) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The header needs 8 bytes: the order mark "II" or "MM", a version, and the offset of the
    // first directory.
    if (b.size() < 8 || (b[0] != b[1]) || (b[0] != 'I' && b[0] != 'M'))
        return absent;
    const bool big = b[0] == 'M';
    // Bytes 01 00 read as 1 in an "II" file and as 256 in an "MM" file.
    auto u16 = [&](std::size_t at) -> uint32_t {
        return big ? uint32_t(b[at]) << 8 | b[at + 1] : uint32_t(b[at + 1]) << 8 | b[at];
    };
    auto u32 = [&](std::size_t at) -> uint32_t {
        return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
    };
    const std::size_t ifd = u32(4);
    if (ifd + 2 > b.size())
        return absent;
    const std::size_t count = u16(ifd);
    // An entry takes 12 bytes after the 2-byte count; the size check stops at the last entry that
    // lies wholly in the file, whatever the count claims.
    for (std::size_t i = 0; i < count && ifd + 2 + 12 * (i + 1) <= b.size(); ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (u16(e) != tag)
            continue;
        // A SHORT fills the first two bytes of the 4-byte value field in either byte order.
        // Reading four bytes would turn a 1 in an "MM" file into 65536.
        if (u16(e + 2) == 3)
            return u16(e + 8);
        if (u16(e + 2) == 4)
            return u32(e + 8);
    }
    return absent;
}

uint8_t bitLevel(int bit, bool invert) { return (bit ^ int(invert)) ? 255 : 0; }

} // namespace

// Gives pixel j of a packed row in the order blue, green, red, alpha. The row must hold all
// samples of that pixel, highest bit first, with the samples of a pixel side by side.
std::array<uint8_t, 4> pixelByRules(const SampleLayout& l, const uint8_t* row, int j) {
    const int spp = l.samplesPerPixel, bps = l.bitsPerSample;
    auto sample = [&](int k) {
        int v = 0;
        for (int b = 0; b < bps; ++b) {
            // With one 4-bit sample per pixel, pixel 3 covers bits 12 to 15, the low half of byte
            // 1.
            const long bit = (long(j) * spp + k) * bps + b;
            v = v << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
        }
        return v;
    };
    if (bps == 1) {
        const bool invert = l.photometric == 0;
        // The map holds 256 reds, then 256 greens, then 256 blues, so blue, which comes first in
        // the result, is read at offset 512.
        if (spp == 1 && l.photometric == 3)
            return {l.colorMap[std::size_t(512 + sample(0))],
                    l.colorMap[std::size_t(256 + sample(0))], l.colorMap[std::size_t(sample(0))],
                    255};
        if (spp == 1) {
            const uint8_t g = bitLevel(sample(0), invert);
            return {g, g, g, 255};
        }
        // With 1-bit samples a fourth sample is ignored and the pixel is opaque; photometric 0
        // inverts each colour.
        return {bitLevel(sample(2), invert), bitLevel(sample(1), invert),
                bitLevel(sample(0), invert), 255};
    }
    if (spp == 1) {
        const int v = sample(0);
        if (l.photometric == 3)
            return {l.colorMap[std::size_t(512 + v)], l.colorMap[std::size_t(256 + v)],
                    l.colorMap[std::size_t(v)], 255};
        // Stretches the range to 0..255: a 4-bit 5 gives 5 * 255 / 15 = 85, or 170 when
        // photometric 0 inverts it to 10 first. 8-bit values keep their size.
        const int max = (1 << bps) - 1;
        const auto g = uint8_t((l.photometric == 0 ? max - v : v) * 255 / max);
        return {g, g, g, 255};
    }
    // Reached only with several samples, and the casts keep whole values only up to 8 bits. The
    // fourth sample is taken as alpha without touching the colours.
    return {uint8_t(sample(2)), uint8_t(sample(1)), uint8_t(sample(0)),
            spp == 4 ? uint8_t(sample(3)) : uint8_t(255)};
}

std::array<uint8_t, 768> colorMapBytes(const uint16_t* red, const uint16_t* green,
                                       const uint16_t* blue, int entries) {
    const uint16_t* channels[3] = {red, green, blue};
    // Decided over all three channels before any conversion: a single value above 255 means 16-bit
    // levels, and every entry then gives its high byte, 0x8080 becoming 0x80. Otherwise the values
    // are already 8-bit levels and are kept.
    bool wide = false;
    for (auto* ch : channels)
        for (int v = 0; v < entries; ++v)
            wide = wide || ch[v] > 0xFF;
    // Each channel starts at a multiple of 256 however few entries there are, so pixelByRules can
    // use fixed offsets; unused entries stay 0.
    std::array<uint8_t, 768> map{};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < entries && v < 256; ++v)
            map[std::size_t(256 * c + v)] = uint8_t(wide ? channels[c][v] >> 8 : channels[c][v]);
    return map;
}

// Read from the bytes because libtiff knows this tag only for some codecs; 1, no prediction,
// stands in for a missing tag.
int predictorTag(const std::string& path) { return int(rawTag(path, TIFFTAG_PREDICTOR, 1)); }

OracleImage decodeStripsByRules(const std::string& path) {
    OracleImage out;
    TiffPtr tif = openQuietly(path);
    if (!tif) {
        out.error = "libtiff cannot open: " + lastTiffError;
        return out;
    }
    uint32_t width = 0, height = 0, rps = 0;
    uint16_t bps = 1, spp = 1, compression = 1;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &rps);
    SampleLayout layout;
    layout.samplesPerPixel = spp;
    layout.bitsPerSample = bps;
    // As the importer reads it: a missing tag means 1, whatever libtiff would guess.
    layout.photometric = int(rawTag(path, TIFFTAG_PHOTOMETRIC, 1));
    if (layout.photometric == 3 && spp == 1) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &r, &g, &b)) {
            out.error = "no colour map that libtiff accepts";
            return out;
        }
        layout.colorMap = colorMapBytes(r, g, b, 1 << bps);
    }
    if (TIFFIsTiled(tif.get())) {
        out.error = "tiled";
        return out;
    }
    // Without the tag libtiff reports the largest 32-bit value, meaning one strip; the clamp keeps
    // the strip buffer at image size.
    rps = std::min(rps, height);
    // Rows are padded to whole bytes: 9 pixels of three 1-bit samples are 27 bits, so 4 bytes. The
    // 64-bit product avoids overflow for wide rows.
    const int64_t rowBytes = (int64_t{bps} * spp * width + 7) / 8;
    // libtiff's PackBits decoder (32773) does not undo prediction, so its rows come back as
    // differences and are summed below.
    const bool undoHere = compression == 32773 && predictorTag(path) == 2 && bps == 8;
    // Cleared after the tags are read, so out.warnings and out.errors hold only what strip
    // decoding reports.
    tiffWarnings.clear();
    tiffErrors.clear();
    out.width = int(width);
    out.height = int(height);
    out.bgra.assign(std::size_t(width) * height * 4, 0);
    std::vector<uint8_t> strip(std::size_t(rowBytes * std::max<uint32_t>(rps, 1)));
    for (uint32_t y0 = 0, s = 0; y0 < height; y0 += rps, ++s) {
        const uint32_t rows = std::min(rps, height - y0);
        const tmsize_t want = tmsize_t(rows * rowBytes);
        // A short strip counts as a failure too. The image keeps its size and the rows decoded so
        // far, with ok not set.
        if (TIFFReadEncodedStrip(tif.get(), s, strip.data(), want) != want) {
            out.error = "strip " + std::to_string(s) + ": " + lastTiffError;
            return out;
        }
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* row = strip.data() + r * rowBytes;
            // Must run left to right, as each sum needs its restored neighbour: with one sample
            // per pixel 10, 5, 250 becomes 10, 15, 9, wrapping at 256.
            if (undoHere)
                for (int64_t k = spp; k < int64_t(width) * spp; ++k)
                    row[k] = uint8_t(row[k] + row[k - spp]);
            uint8_t* dst = out.bgra.data() + std::size_t(y0 + r) * width * 4;
            for (uint32_t j = 0; j < width; ++j) {
                const auto px = pixelByRules(layout, row, int(j));
                std::copy(px.begin(), px.end(), dst + 4 * j);
            }
        }
    }
    out.warnings = tiffWarnings;
    out.errors = tiffErrors;
    out.ok = true;
    return out;
}

OracleImage decodeRgbaWhereComparable(const std::string& path) {
    OracleImage out;
    TiffPtr tif = openQuietly(path);
    if (!tif) {
        out.error = "libtiff cannot open";
        return out;
    }
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, compression = 1, extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    // The fallback 1000 matches none of the cases below, so a file without the tag is not
    // compared; decodeStripsByRules assumes 1 instead.
    const int photometric = int(rawTag(path, TIFFTAG_PHOTOMETRIC, 1000));
    const bool gray = spp == 1 && (photometric == 0 || photometric == 1) && bps != 2;
    const bool rgb = spp == 3 && bps == 8 && photometric == 2;
    bool palette = spp == 1 && (bps == 1 || bps == 4 || bps == 8) && photometric == 3;
    if (palette) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        palette = TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &r, &g, &b) != 0;
    }
    // libtiff would render the undecoded differences as if they were samples.
    const bool leftInPrediction = compression == 32773 && predictorTag(path) == 2;
    if (!(gray || rgb || palette) || extraCount != 0 || leftInPrediction ||
        rawTag(path, TIFFTAG_ORIENTATION, 1) != 1 || TIFFIsTiled(tif.get())) {
        out.error = "not comparable";
        return out;
    }
    std::vector<uint32_t> raster(std::size_t(width) * height);
    // The top-left orientation puts the first row first, as in the strip decoder; the final 1
    // makes libtiff stop at an error instead of returning a partly decoded picture.
    if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT,
                                   1)) {
        out.error = "TIFFReadRGBAImageOriented failed: " + lastTiffError;
        return out;
    }
    out.width = int(width);
    out.height = int(height);
    out.bgra.resize(raster.size() * 4);
    // The macros pick channels by shifting, so the result does not depend on the machine's byte
    // order.
    for (std::size_t i = 0; i < raster.size(); ++i) {
        const uint32_t p = raster[i];
        out.bgra[4 * i] = uint8_t(TIFFGetB(p));
        out.bgra[4 * i + 1] = uint8_t(TIFFGetG(p));
        out.bgra[4 * i + 2] = uint8_t(TIFFGetR(p));
        out.bgra[4 * i + 3] = uint8_t(TIFFGetA(p));
    }
    out.ok = true;
    return out;
}

} // namespace qvtest

#endif
