// make-bench-images DIR: writes the benchmark images, the same bytes on every run.
//
// A 3840 x 2160 photo-like picture (smooth shading, hard-edged shapes, sensor-like noise) as
// RGB, RGBA, 8-bit gray and 8-bit palette, and a 4960 x 7016 text-like bilevel page (lines of
// glyph-like strokes, rules and a box). Every image is written in both byte orders ("-ii" and
// "-mm" in the name) with 16 rows per strip, except the one-strip LZW file. With --large, an
// 8192 x 8192 RGBA LZW image alone (tiles of the photo), for the writers' memory figures.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// At four bytes a pixel the photo takes 33,177,600 bytes.
constexpr uint32_t photoWidth = 3840, photoHeight = 2160;
constexpr uint32_t pageWidth = 4960, pageHeight = 7016;
// The photo divides evenly into 135 strips; the page needs 439, the last one holding only 8 rows.
constexpr uint32_t stripRows = 16;

// Small, fixed PRNG: the images depend on nothing but this code.
struct Random {
    // Must not be zero: shifting and XORing zero gives zero again, so every draw would be 0.
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed) {}
    // One 64-bit xorshift step, handing out bits 16 to 47 of the new state. Adding, dropping or
    // reordering a draw changes everything drawn later from the same generator, and with it the
    // image bytes.
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return uint32_t(state >> 16);
    }
    // Gives 0 to n - 1. n must be positive: zero would divide by zero. The remainder is taken
    // unsigned, so it cannot come out negative.
    int below(int n) { return int(next() % uint32_t(n)); }
};

// The range is tested before rounding, so the cast cannot wrap: 256 gives 255, -0.3 gives 0 and
// 254.6 rounds to 255.
uint8_t clampByte(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// R, G, B, A per pixel, top row first.
std::vector<uint8_t> makePhoto() {
    std::vector<uint8_t> px(std::size_t(photoWidth) * photoHeight * 4);
    struct Shape {
        double cx, cy, r;
        double colour[3];
        bool disc;
    };
    Random rnd(0x5EED0001);
    std::vector<Shape> shapes;
    for (int i = 0; i < 40; ++i) {
        Shape s{};
        s.cx = rnd.below(int(photoWidth));
        s.cy = rnd.below(int(photoHeight));
        // 40 to 299 pixels.
        s.r = 40 + rnd.below(260);
        for (double& c : s.colour)
            c = rnd.below(256);
        s.disc = rnd.below(2) == 0;
        shapes.push_back(s);
    }
    // The noise has its own generator, so a change to the shapes leaves the noise pattern as it
    // was.
    Random noise(0x5EED0002);
    for (uint32_t y = 0; y < photoHeight; ++y) {
        for (uint32_t x = 0; x < photoWidth; ++x) {
            const double u = double(x) / photoWidth, v = double(y) / photoHeight;
            // Sky-like shading: slow gradients and broad waves.
            double c[3] = {90 + 110 * v + 25 * std::sin(6.3 * u + 1.0),
                           110 + 60 * std::sin(3.1 * u + 2.0 * v) + 30 * v,
                           170 - 90 * v + 30 * std::cos(4.2 * u * v + 0.5)};
            // Shapes with hard edges and their own gentle shading, the last one on top.
            for (const Shape& s : shapes) {
                const double dx = x - s.cx, dy = y - s.cy;
                // r is the radius of a disc but half the width of a box, whose half height is 0.6
                // r: r = 100 gives a box of about 200 x 120.
                const bool inside = s.disc ? dx * dx + dy * dy < s.r * s.r
                                           : std::fabs(dx) < s.r && std::fabs(dy) < s.r * 0.6;
                // The shading may leave the byte range, which clampByte puts right below. A point
                // with dx = 100 and dy = -50 gets 12 added to each channel.
                if (inside)
                    for (int k = 0; k < 3; ++k)
                        c[k] = s.colour[k] + 0.08 * (dx - dy);
            }
            // Sensor noise: two levels either way, independent per channel.
            uint8_t* p = &px[(std::size_t(y) * photoWidth + x) * 4];
            for (int k = 0; k < 3; ++k)
                p[k] = clampByte(c[k] + (noise.below(5) - 2));
            // Alpha is about 255 along the top and left edges and falls to about 55 in the bottom
            // right corner. The clamp matters at the start, where noise can make it 256.
            p[3] = clampByte(255 - 200 * u * v + (noise.below(3) - 1));
        }
    }
    return px;
}

// One bit per pixel, 1 = black, MSB first, rows padded to a byte.
std::vector<uint8_t> makePage() {
    // 620 bytes. write() works out the same figure for bilevel rows and uses it to index this
    // buffer, so the two must agree.
    const std::size_t rowBytes = (pageWidth + 7) / 8;
    std::vector<uint8_t> bits(rowBytes * pageHeight, 0);
    // Points off the page are dropped here, so the helpers below need no bounds checks. For x = 10
    // the bit is 0x20 in byte 1 of the row; OR keeps the neighbours already drawn.
    auto dot = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= int(pageWidth) || y >= int(pageHeight))
            return;
        bits[std::size_t(y) * rowBytes + std::size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    };
    // x1 and y1 are exclusive, so an empty or reversed range draws nothing.
    auto box = [&](int x0, int y0, int x1, int y1) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                dot(x, y);
    };
    // Stamps a pen x pen square at points along the line. There are more steps than pixels on the
    // longer axis, so no gap appears, and at least one step, so a zero-length stroke does not
    // divide by zero. The squares reach pen pixels past the end point, which is why callers take
    // pen off the far ends.
    auto stroke = [&](int x0, int y0, int x1, int y1, int pen) {
        const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) + 1;
        for (int i = 0; i <= steps; ++i) {
            const int x = x0 + (x1 - x0) * i / steps, y = y0 + (y1 - y0) * i / steps;
            box(x, y, x + pen, y + pen);
        }
    };
    Random rnd(0x5EED0003);
    const int margin = 300, lineHeight = 96, xHeight = 36, ascender = 22, pen = 6;
    box(margin - 60, margin - 60, int(pageWidth) - margin + 60, margin - 48); // top rule
    int y = margin + 40;
    // y advances in the loop header so that the continue for a rule still moves down. Lines start
    // at 340 and the last at 6580; its descenders end at 6662, clear of the box that starts at
    // 6676.
    for (int line = 0; y + lineHeight < int(pageHeight) - margin; ++line, y += lineHeight) {
        if (line % 17 == 16) { // a rule between paragraphs
            box(margin, y + 40, int(pageWidth) - margin, y + 46);
            continue;
        }
        // The last line before a rule stops 1400 pixels short, like the end of a paragraph.
        const int right = int(pageWidth) - margin - (line % 17 == 15 ? 1400 : 0);
        // x advances only in the body. The inner loop repeats this condition, so each word has at
        // least one glyph and the loop always ends. A glyph starts more than 60 pixels before
        // right and is at most 39 wide, so it stays inside the margin.
        for (int x = margin; x < right - 60;) {
            const int letters = 2 + rnd.below(9);
            for (int l = 0; l < letters && x < right - 60; ++l) {
                const int w = 22 + rnd.below(18), base = y + xHeight + ascender;
                // One glyph in four has a stem of full height; the others start 22 pixels lower.
                const int top = rnd.below(4) == 0 ? y : y + ascender;
                // A glyph: a stem or two, a bar, maybe a diagonal or a bowl.
                const int kind = rnd.below(6);
                stroke(x, top, x, base - pen, pen);
                // The bits and ranges of kind combine the parts: 0 is a lone stem, 1 two stems, 2
                // a stem with a top bar, 3 a closed box, 4 a stem with a diagonal and a bottom
                // bar, 5 two stems joined at the bottom.
                if (kind & 1)
                    stroke(x + w - pen, y + ascender, x + w - pen, base - pen, pen);
                if (kind & 2)
                    stroke(x, y + ascender, x + w - pen, y + ascender, pen);
                if (kind == 4)
                    stroke(x, base - pen, x + w - pen, y + ascender, pen);
                if (kind >= 3)
                    stroke(x, base - pen, x + w - pen, base - pen, pen);
                if (rnd.below(8) == 0)
                    stroke(x + w / 2, base, x + w / 2, base + 18, pen); // descender
                x += w + 8;
            }
            // Added to the 8 pixels after the last glyph, this makes word gaps of 38 to 57 pixels.
            x += 30 + rnd.below(20);
        }
    }
    const int boxTop = int(pageHeight) - margin - 40;
    box(margin, boxTop, int(pageWidth) - margin, boxTop + 8);
    box(margin, boxTop + 200, int(pageWidth) - margin, boxTop + 208);
    box(margin, boxTop, margin + 8, boxTop + 208);
    box(int(pageWidth) - margin - 8, boxTop, int(pageWidth) - margin, boxTop + 208);
    return bits;
}

enum class Layout { rgb, rgba, gray, palette, bilevel };

// One picture to write, in both byte orders; name becomes the start of the file name.
struct Job {
    const char* name;
    Layout layout;
    uint16_t compression;
    // 1 means no predictor, 2 horizontal differencing.
    uint16_t predictor;
    bool oneStrip;
};

// The pixel sources, built once and only read by the jobs. photo has four bytes a pixel, page
// eight pixels a byte.
struct Images {
    std::vector<uint8_t> photo, page;
    std::vector<uint8_t> gray, palette; // one byte per pixel
    // Red, green and blue tables of 16-bit values, as a TIFF colour map wants them.
    uint16_t map[3][256];
};

Images makeImages() {
    Images im;
    im.photo = makePhoto();
    im.page = makePage();
    const std::size_t n = std::size_t(photoWidth) * photoHeight;
    im.gray.resize(n);
    im.palette.resize(n);
    // A 6 x 7 x 6 colour cube (252 entries) with ordered dithering; the last 4 entries gray.
    for (int i = 0; i < 256; ++i) {
        // Undoes the index r * 42 + g * 6 + b used for the pixels below: 100 gives r = 2, g = 2, b
        // = 4.
        const int r = i / 42, g = i / 6 % 7, b = i % 6;
        const bool cube = i < 252;
        const int level = (i - 252) * 85;
        // Multiplying by 257 stretches 0..255 to exactly 0..65535. level is negative for cube
        // entries but is not used there; entries 252 to 255 get 0, 85, 170 and 255.
        im.map[0][i] = uint16_t((cube ? r * 51 : level) * 257);
        im.map[1][i] = uint16_t((cube ? g * 255 / 6 : level) * 257);
        im.map[2][i] = uint16_t((cube ? b * 51 : level) * 257);
    }
    static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (std::size_t i = 0; i < n; ++i) {
        const uint8_t* p = &im.photo[i * 4];
        // The weights add up to 256 and 128 rounds, so white stays 255.
        im.gray[i] = uint8_t((77 * p[0] + 150 * p[1] + 29 * p[2] + 128) >> 8);
        const std::size_t x = i % photoWidth, y = i / photoWidth;
        // A threshold between 1/32 and 31/32 that depends on the position in a 4 x 4 cell. Red 128
        // is 2.51 cube steps, so half the positions of a cell round down to 2 and half up to 3.
        const double t = (bayer[y % 4][x % 4] + 0.5) / 16.0;
        const int r = std::min(5, int(p[0] / 51.0 + t - 0.5 + 0.5));
        const int g = std::min(6, int(p[1] * 6 / 255.0 + t - 0.5 + 0.5));
        const int b = std::min(5, int(p[2] / 51.0 + t - 0.5 + 0.5));
        // The largest index is 5 * 42 + 6 * 6 + 5 = 251, so no pixel uses the four gray entries.
        im.palette[i] = uint8_t(r * 42 + g * 6 + b);
    }
    return im;
}

bool write(const Images& im, const Job& job, const std::string& path, bool bigEndian) {
    // In libtiff's modes b means big-endian, not binary as in fopen, and l means little-endian.
    TIFF* tif = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
    if (!tif)
        return false;
    const bool page = job.layout == Layout::bilevel;
    const uint32_t width = page ? pageWidth : photoWidth, height = page ? pageHeight : photoHeight;
    const uint16_t samples = job.layout == Layout::rgb ? 3 : job.layout == Layout::rgba ? 4 : 1;
    const uint16_t bits = page ? 1 : 8;
    // Min-is-white matches makePage, where a set bit is black; the other choice would invert the
    // page.
    const uint16_t photometric = page                            ? PHOTOMETRIC_MINISWHITE
                                 : job.layout == Layout::gray    ? PHOTOMETRIC_MINISBLACK
                                 : job.layout == Layout::palette ? PHOTOMETRIC_PALETTE
                                                                 : PHOTOMETRIC_RGB;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, job.compression);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, job.oneStrip ? height : stripRows);
    // Has to follow the compression tag: libtiff knows the predictor tag only once a codec that
    // supports it is chosen.
    if (job.predictor != 1)
        TIFFSetField(tif, TIFFTAG_PREDICTOR, job.predictor);
    // Photometric RGB accounts for three samples; this declares the fourth as alpha not multiplied
    // into the colours.
    if (job.layout == Layout::rgba) {
        const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // libtiff takes the length of each table from the bits per sample, so that tag must be set
    // before this one.
    if (job.layout == Layout::palette)
        TIFFSetField(tif, TIFFTAG_COLORMAP, im.map[0], im.map[1], im.map[2]);

    // Rounded up to whole bytes: 11520 for RGB, 620 for the page.
    const std::size_t rowBytes = (std::size_t(width) * samples * bits + 7) / 8;
    std::vector<uint8_t> row(rowBytes);
    bool ok = true;
    // Each row goes through a scratch buffer because libtiff's horizontal differencing changes the
    // data it is given, and later jobs need the pictures intact. The first failed row ends the
    // loop, but the file is still closed.
    for (uint32_t y = 0; y < height && ok; ++y) {
        const std::size_t base = std::size_t(y) * width;
        switch (job.layout) {
        case Layout::rgb:
            // Copies three of every four bytes, leaving out alpha.
            for (uint32_t x = 0; x < width; ++x)
                std::memcpy(&row[x * 3], &im.photo[(base + x) * 4], 3);
            break;
        case Layout::rgba:
            std::memcpy(row.data(), &im.photo[base * 4], rowBytes);
            break;
        case Layout::gray:
            std::memcpy(row.data(), &im.gray[base], rowBytes);
            break;
        case Layout::palette:
            std::memcpy(row.data(), &im.palette[base], rowBytes);
            break;
        case Layout::bilevel:
            std::memcpy(row.data(), &im.page[y * rowBytes], rowBytes);
            break;
        }
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

// An 8192 x 8192 RGBA LZW image (256 MiB as a frame) of the photo, tiled and mirrored so that
// no seam is flat: the large frame of the writers' memory figures.
bool writeLarge(const std::vector<uint8_t>& photo, const std::string& path) {
    constexpr uint32_t side = 8192;
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    if (!tif)
        return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, side);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, side);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, stripRows);
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    // Only one output row is held at a time, so the memory needed is mainly the photo's.
    std::vector<uint8_t> row(std::size_t(side) * 4);
    // Maps a coordinate back and forth over 0 to n - 1. With n = 3840, 3839 and 3840 both give
    // 3839, 7679 gives 0, and 7680 starts over at 0.
    const auto mirrored = [](uint32_t i, uint32_t n) {
        const uint32_t k = i % (2 * n);
        return k < n ? k : 2 * n - 1 - k;
    };
    bool ok = true;
    for (uint32_t y = 0; y < side && ok; ++y) {
        const uint32_t py = mirrored(y, photoHeight);
        for (uint32_t x = 0; x < side; ++x)
            std::memcpy(&row[std::size_t(x) * 4],
                        &photo[(std::size_t(py) * photoWidth + mirrored(x, photoWidth)) * 4], 4);
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

} // namespace

// Returns 0 when everything was written, 1 when a file failed and 2 for wrong usage. Written paths
// go to stdout, errors to stderr.
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--large") {
        const std::string path = std::string(argv[2]) + "/rgba-lzw-8192-ii.tif";
        if (!writeLarge(makePhoto(), path)) {
            std::fprintf(stderr, "make-bench-images: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-bench-images DIR, or make-bench-images --large DIR "
                             "(the 8192 x 8192 RGBA image alone)\n");
        return 2;
    }
    // Fifteen jobs in two byte orders make 30 files, such as rgb-lzw-pred-mm.tif.
    const Job jobs[] = {
        {"rgb-none", Layout::rgb, COMPRESSION_NONE, 1, false},
        {"rgb-lzw", Layout::rgb, COMPRESSION_LZW, 1, false},
        {"rgb-lzw-pred", Layout::rgb, COMPRESSION_LZW, 2, false},
        {"rgb-packbits", Layout::rgb, COMPRESSION_PACKBITS, 1, false},
        {"rgb-lzw-onestrip", Layout::rgb, COMPRESSION_LZW, 1, true},
        {"rgba-lzw", Layout::rgba, COMPRESSION_LZW, 1, false},
        {"gray-none", Layout::gray, COMPRESSION_NONE, 1, false},
        {"gray-lzw", Layout::gray, COMPRESSION_LZW, 1, false},
        {"gray-packbits", Layout::gray, COMPRESSION_PACKBITS, 1, false},
        {"palette-none", Layout::palette, COMPRESSION_NONE, 1, false},
        {"palette-lzw", Layout::palette, COMPRESSION_LZW, 1, false},
        {"palette-packbits", Layout::palette, COMPRESSION_PACKBITS, 1, false},
        {"bilevel-mh", Layout::bilevel, COMPRESSION_CCITTRLE, 1, false},
        {"bilevel-packbits", Layout::bilevel, COMPRESSION_PACKBITS, 1, false},
        {"bilevel-none", Layout::bilevel, COMPRESSION_NONE, 1, false},
    };
    const Images images = makeImages();
    const std::string dir = argv[1];
    int failed = 0;
    // A failed file is reported and counted, and the rest are still tried.
    for (const Job& job : jobs) {
        for (const bool bigEndian : {false, true}) {
            const std::string path = dir + "/" + job.name + (bigEndian ? "-mm" : "-ii") + ".tif";
            if (write(images, job, path, bigEndian)) {
                std::printf("%s\n", path.c_str());
            } else {
                std::fprintf(stderr, "make-bench-images: cannot write %s\n", path.c_str());
                ++failed;
            }
        }
    }
    return failed ? 1 : 0;
}
