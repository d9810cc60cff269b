#include "bench_libtiff.h"

#include <tiffio.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace qvcli::bench {

namespace {

// Keeps the converted frames observable, so no store is optimised away.
volatile uint8_t sink;

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

struct Layout {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t samples = 1, bits = 1, photometric = 0, planar = 1, compression = 1, predictor = 1;
    uint8_t palette[256][3] = {};
};

void put(uint8_t* px, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    px[0] = b;
    px[1] = g;
    px[2] = r;
    px[3] = a;
}

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The conversions a careful user of a strip API writes: finished B,G,R,A pixels (one u32 in
// memory order; this machine is little-endian) looked up per 8- or 4-bit sample, eight pixels
// per step for 1-bit rows, a word per pixel for RGB and RGBA.
struct Tables {
    uint32_t levels[256];  // of a 4- or 8-bit sample: gray or palette
    uint32_t bits[256][8]; // 1-bit rows: the eight pixels of each byte, bit 7 first
};

void makeTables(const Layout& l, Tables& t) {
    const unsigned top = (1u << l.bits) - 1;
    for (unsigned v = 0; v <= top; ++v) {
        uint8_t px[4];
        if (l.photometric == PHOTOMETRIC_PALETTE) {
            put(px, l.palette[v][0], l.palette[v][1], l.palette[v][2], 255);
        } else {
            const unsigned level = l.photometric == PHOTOMETRIC_MINISWHITE ? top - v : v;
            const auto g = uint8_t(level * 255 / top);
            put(px, g, g, g, 255);
        }
        std::memcpy(&t.levels[v], px, 4);
    }
    if (l.bits == 1)
        for (unsigned b = 0; b < 256; ++b)
            for (unsigned k = 0; k < 8; ++k)
                t.bits[b][k] = t.levels[(b >> (7 - k)) & 1];
}

// The loops walk the destination by pointer, as the peers' harness writes them: indexed
// forms of the same loops let the compiler vectorise the table lookups into slower code.
void convertRow(const Layout& l, const Tables& t, const uint8_t* src, uint8_t* dst) {
    const uint32_t w = l.width;
    if (l.samples == 1 && l.bits == 8) {
        const uint32_t* const levels = t.levels;
        for (uint32_t x = 0; x < w; ++x, dst += 4)
            store32(dst, levels[src[x]]);
    } else if (l.samples == 1 && l.bits == 1) {
        const uint32_t whole = w / 8;
        for (uint32_t i = 0; i < whole; ++i, dst += 32)
            std::memcpy(dst, t.bits[src[i]], 32);
        if (w % 8)
            std::memcpy(dst, t.bits[src[whole]], 4 * (w % 8));
    } else if (l.samples == 1) { // 4 bits, high nibble first
        for (uint32_t x = 0; x < w; ++x)
            store32(dst + 4 * x, t.levels[x % 2 ? src[x / 2] & 15 : src[x / 2] >> 4]);
    } else if (l.bits == 8 && l.samples == 3) {
        // R,G,B,x loaded as a word and its bytes moved to B,G,R,A. The last pixel
        // is read byte by byte so that nothing past the row is read.
        for (uint32_t x = 0; x + 1 < w; ++x, src += 3, dst += 4) {
            const uint32_t v = load32(src); // R | G << 8 | B << 16 | x << 24
            // A byte swap (one instruction; compilers see it) puts B, G, R in the low bytes.
            const uint32_t swapped =
                (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
            store32(dst, (swapped >> 8) | 0xFF000000u);
        }
        put(dst, src[0], src[1], src[2], 255);
    } else if (l.bits == 8) {
        for (uint32_t x = 0; x < w; ++x, src += 4, dst += 4) {
            const uint32_t v = load32(src); // R | G << 8 | B << 16 | A << 24
            store32(dst, (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16));
        }
    } else { // 3 or 4 one-bit samples per pixel, packed across the row
        const unsigned flip = l.photometric == PHOTOMETRIC_MINISWHITE ? 1 : 0;
        for (uint32_t x = 0, bit = 0; x < w; ++x) {
            uint8_t s[4] = {1, 1, 1, 1};
            for (unsigned k = 0; k < l.samples; ++k, ++bit)
                s[k] = uint8_t(((src[bit / 8] >> (7 - bit % 8)) & 1) ^ flip);
            put(dst + 4 * x, uint8_t(s[0] * 255), uint8_t(s[1] * 255), uint8_t(s[2] * 255),
                uint8_t(s[3] * 255));
        }
    }
}

// libtiff leaves horizontal prediction in place after PackBits.
void undoPrediction(const Layout& l, uint8_t* row) {
    for (uint32_t i = l.samples; i < l.width * l.samples; ++i)
        row[i] = uint8_t(row[i] + row[i - l.samples]);
}

bool readLayout(TIFF* tif, Layout& l, std::string& error) {
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &l.predictor);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.rowsPerStrip);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric))
        l.photometric = PHOTOMETRIC_MINISWHITE;
    const bool layoutOk = (l.samples == 1 && (l.bits == 1 || l.bits == 4 || l.bits == 8)) ||
                          ((l.samples == 3 || l.samples == 4) && (l.bits == 1 || l.bits == 8));
    if (!layoutOk || l.planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tif) || l.photometric > 3 ||
        l.width == 0 || l.height == 0) {
        error = "a layout the strip reader does not convert";
        return false;
    }
    if (l.rowsPerStrip == 0 || l.rowsPerStrip > l.height)
        l.rowsPerStrip = l.height;
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        uint16_t *r, *g, *b;
        if (l.samples != 1 || !TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
            error = "a palette image without a colour map";
            return false;
        }
        // 16-bit intensities; maps written with 8-bit values are taken as they are.
        const unsigned n = 1u << l.bits;
        bool wide = false;
        for (unsigned i = 0; i < n; ++i)
            wide = wide || r[i] > 255 || g[i] > 255 || b[i] > 255;
        const unsigned shift = wide ? 8 : 0;
        for (unsigned i = 0; i < n; ++i)
            for (unsigned c = 0; c < 3; ++c)
                l.palette[i][c] = uint8_t((c == 0 ? r : c == 1 ? g : b)[i] >> shift);
    }
    return true;
}

} // namespace

FrameMemory::~FrameMemory() { std::free(memory); }

uint8_t* FrameMemory::get(std::size_t bytes) {
    if (memory && size >= bytes)
        return memory;
    std::free(memory);
    memory = static_cast<uint8_t*>(std::malloc(bytes));
    size = memory ? bytes : 0;
    return memory;
}

void FrameMemory::release() {
    if (reuse)
        return;
    std::free(memory);
    memory = nullptr;
    size = 0;
}

void quietLibtiff() {
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
}

bool libtiffStrips(const std::string& path, FrameMemory& frameMemory, std::string& error) {
    TiffFile tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) {
        error = "libtiff cannot open it";
        return false;
    }
    Layout l;
    if (!readLayout(tif.get(), l, error))
        return false;
    const tmsize_t stripSize = TIFFStripSize(tif.get());
    const tmsize_t rowBytes = TIFFScanlineSize(tif.get());
    if (stripSize <= 0 || rowBytes <= 0) {
        error = "libtiff gives no strip size";
        return false;
    }
    const std::size_t frameRow = std::size_t(l.width) * 4;
    uint8_t* const frame = frameMemory.get(frameRow * l.height);
    if (!frame) {
        error = "out of memory";
        return false;
    }
    std::unique_ptr<uint8_t[]> strip(new uint8_t[std::size_t(stripSize)]);
    const bool predicted = l.compression == COMPRESSION_PACKBITS && l.predictor == 2 && l.bits == 8;
    std::unique_ptr<Tables> tables(new Tables);
    if (l.samples == 1)
        makeTables(l, *tables);
    const uint32_t strips = TIFFNumberOfStrips(tif.get());
    uint32_t y = 0;
    for (uint32_t s = 0; s < strips && y < l.height; ++s) {
        if (TIFFReadEncodedStrip(tif.get(), s, strip.get(), stripSize) < 0) {
            error = "libtiff cannot decode strip " + std::to_string(s);
            return false;
        }
        for (uint32_t r = 0; r < l.rowsPerStrip && y < l.height; ++r, ++y) {
            uint8_t* row = strip.get() + rowBytes * r;
            if (predicted)
                undoPrediction(l, row);
            convertRow(l, *tables, row, frame + frameRow * y);
        }
    }
    sink = frame[frameRow * l.height - 1];
    frameMemory.release();
    return true;
}

bool libtiffRgbaImage(const std::string& path, FrameMemory& frameMemory, std::string& error) {
    TiffFile tif(TIFFOpen(path.c_str(), "r"));
    if (!tif) {
        error = "libtiff cannot open it";
        return false;
    }
    uint32_t width = 0, height = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0) {
        error = "an empty image";
        return false;
    }
    const std::size_t pixels = std::size_t(width) * height;
    auto* raster = reinterpret_cast<uint32_t*>(frameMemory.get(pixels * 4));
    if (!raster) {
        error = "out of memory";
        return false;
    }
    const bool ok =
        TIFFReadRGBAImageOriented(tif.get(), width, height, raster, ORIENTATION_TOPLEFT, 0) != 0;
    if (ok)
        sink = uint8_t(raster[pixels - 1]);
    else
        error = "TIFFReadRGBAImageOriented fails";
    frameMemory.release();
    return ok;
}

} // namespace qvcli::bench
