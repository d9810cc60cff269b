// The wider layouts' converter on files libtiff writes: every layout x byte order x contiguous
// or separate planes x widths 1, 3, 7 and 33, converted band by band from the stored strips,
// against libtiff's samples under the conversion rules and against its RGBA reader wherever
// that reader means the same.
#include "frame/extended_rows.h"
#include "tests/codecs/mem_tiff.h"
#include "tests/helpers/libtiff_oracle.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using codectest::MemoryFile;

struct Layout {
    int photometric, bits, alpha; // alpha: 0 none, else the ExtraSamples value of the alpha
    int skipped;                  // extra samples after it (ExtraSamples 0)
};

int colourSamples(int photometric) {
    return photometric == PHOTOMETRIC_RGB ? 3 : photometric == PHOTOMETRIC_SEPARATED ? 4 : 1;
}

// What libtiff's RGBA reader (4.5) gives for a layout, found by experiment: the one list of
// where it means something else than the rules.
enum class Rgba {
    same,          // the frame the rules give
    premultiplied, // colour multiplied by the unassociated alpha: (c × a + 127) / 255
    colourOnly,    // the same colour, the alpha not read (every pixel opaque), or an extra
                   // sample the rules skip taken as alpha
    notCompared,
};

struct RgbaMeaning {
    Rgba kind;
    bool uninverted = false; // min-is-white not applied
};

RgbaMeaning rgbaMeaning(const Layout& l, bool separate) {
    const bool gray = l.photometric <= PHOTOMETRIC_MINISBLACK;
    // 16-bit gray narrowed as v >> 8 (the rules: (v + 128) / 257), with any alpha not read;
    // 16-bit CMYK refused.
    if (l.bits == 16 && (gray || l.photometric == PHOTOMETRIC_SEPARATED))
        return {Rgba::notCompared};
    // CMYK: an alpha not read, and refused in planes.
    if (l.photometric == PHOTOMETRIC_SEPARATED)
        return {l.alpha == 0 ? Rgba::same : separate ? Rgba::notCompared : Rgba::colourOnly};
    // RGB with one unspecified extra sample: taken as alpha.
    if (l.alpha == 0)
        return {l.skipped && l.photometric == PHOTOMETRIC_RGB ? Rgba::colourOnly : Rgba::same};
    // Gray and alpha in one plane: as stored, but the alpha not read when more samples follow.
    if (gray && !separate)
        return {l.skipped ? Rgba::colourOnly : Rgba::same};
    // Alpha in planes, or with RGB: unassociated alpha premultiplied; gray in planes is not
    // inverted for min-is-white.
    return {l.alpha == EXTRASAMPLE_UNASSALPHA ? Rgba::premultiplied : Rgba::same,
            gray && l.photometric == PHOTOMETRIC_MINISWHITE};
}

struct Case {
    Layout layout;
    bool bigEndian, separate;
    int width, height;

    int samples() const {
        return colourSamples(layout.photometric) + (layout.alpha ? 1 : 0) + layout.skipped;
    }
    std::string name() const {
        char text[128];
        std::snprintf(text, sizeof text, "ph%d %d-bit alpha %d skip %d %s %s w%d",
                      layout.photometric, layout.bits, layout.alpha, layout.skipped,
                      bigEndian ? "MM" : "II", separate ? "planar" : "contig", width);
        return text;
    }
    RowFormat format(const uint8_t* palette) const {
        RowFormat f;
        f.width = width;
        f.bitsPerSample = layout.bits;
        f.samplesPerPixel = samples();
        f.photometric = int16_t(layout.photometric);
        f.alpha = layout.alpha == 0                        ? AlphaKind::none
                  : layout.alpha == EXTRASAMPLE_ASSOCALPHA ? AlphaKind::associated
                                                           : AlphaKind::unassociated;
        f.skippedSamples = layout.skipped;
        f.bigEndian = bigEndian;
        f.palette = palette;
        f.paletteEntries = 256;
        return f;
    }
};

std::vector<Case> cases() {
    std::vector<Layout> layouts;
    for (int ph : {0, 1}) {
        layouts.push_back({ph, 2, 0, 0});
        for (int bits : {8, 16})
            for (Layout l : {Layout{ph, bits, 0, 0}, Layout{ph, bits, 1, 0}, Layout{ph, bits, 2, 0},
                             Layout{ph, bits, 2, 1}})
                layouts.push_back(l);
    }
    layouts.push_back({1, 4, 0, 0});
    for (int bits : {2, 4, 8})
        layouts.push_back({3, bits, 0, 0});
    for (int bits : {8, 16})
        for (Layout l : {Layout{2, bits, 0, 0}, Layout{2, bits, 1, 0}, Layout{2, bits, 2, 0},
                         Layout{2, bits, 2, 2}, Layout{2, bits, 0, 1}, Layout{5, bits, 0, 0},
                         Layout{5, bits, 2, 0}, Layout{5, bits, 1, 1}})
            layouts.push_back(l);
    std::vector<Case> all;
    for (const Layout& l : layouts)
        for (bool big : {false, true})
            for (bool separate : {false, true})
                for (int width : {1, 3, 7, 33})
                    all.push_back({l, big, separate, width, 5});
    return all;
}

// Native sample values: noise with the ends of the range and 16-bit values whose narrowing
// rounds either way.
std::vector<uint32_t> sampleValues(const Case& c, std::mt19937& rng) {
    const uint32_t top = (1u << c.layout.bits) - 1;
    const uint32_t edges[] = {0, top, 127, 128, 129, 385, 386, 32767, 32768, 65406, 65407};
    std::vector<uint32_t> v(std::size_t(c.width) * std::size_t(c.height) *
                            std::size_t(c.samples()));
    for (auto& s : v) {
        const uint32_t pick = rng() % 16;
        s = (pick < std::size(edges) ? edges[pick] : rng()) & top;
    }
    return v;
}

// Rows of the samples of the planes [first, first + n) of every pixel, packed.
std::vector<uint8_t> packSamples(const Case& c, const std::vector<uint32_t>& v, int first, int n) {
    const int bits = c.layout.bits, spp = c.samples();
    const int64_t rowBytes = (int64_t{c.width} * n * bits + 7) / 8;
    std::vector<uint8_t> out(std::size_t(rowBytes * c.height));
    for (int y = 0; y < c.height; ++y)
        for (int j = 0; j < c.width; ++j)
            for (int k = 0; k < n; ++k) {
                const uint32_t s =
                    v[(std::size_t(y) * std::size_t(c.width) + std::size_t(j)) * std::size_t(spp) +
                      std::size_t(first + k)];
                uint8_t* row = out.data() + y * rowBytes;
                const int64_t index = int64_t{j} * n + k;
                if (bits == 16) {
                    const auto x = uint16_t(s);
                    std::memcpy(row + 2 * index, &x, 2); // native order, as libtiff takes it
                } else {
                    for (int b = 0; b < bits; ++b)
                        if ((s >> (bits - 1 - b)) & 1) {
                            const int64_t bit = index * bits + b;
                            row[bit / 8] = uint8_t(row[bit / 8] | 0x80 >> (bit % 8));
                        }
                }
            }
    return out;
}

MemoryFile writeCase(const Case& c, const std::vector<uint32_t>& v,
                     std::vector<uint16_t>& colorMap) {
    MemoryFile file;
    TIFF* tif = codectest::openMemoryTiff(file, c.bigEndian ? "wb" : "wl");
    const int spp = c.samples();
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(c.width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(c.height)) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(c.layout.bits)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp)) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(c.layout.photometric)) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                           uint16_t(c.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG)) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(c.height));
    const int extras = spp - colourSamples(c.layout.photometric);
    if (ok && extras > 0) {
        std::vector<uint16_t> extra(std::size_t(extras), EXTRASAMPLE_UNSPECIFIED);
        extra[0] = uint16_t(c.layout.alpha);
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(extra.size()), extra.data());
    }
    if (ok && c.layout.photometric == PHOTOMETRIC_PALETTE) {
        const std::size_t n = std::size_t(1) << c.layout.bits;
        ok = TIFFSetField(tif, TIFFTAG_COLORMAP, colorMap.data(), colorMap.data() + n,
                          colorMap.data() + 2 * n);
    }
    const int planes = c.separate ? spp : 1;
    for (int p = 0; ok && p < planes; ++p) {
        std::vector<uint8_t> rows = packSamples(c, v, c.separate ? p : 0, c.separate ? 1 : spp);
        ok = TIFFWriteEncodedStrip(tif, uint32_t(p), rows.data(), tmsize_t(rows.size())) >= 0;
    }
    TIFFClose(tif);
    if (!ok)
        ADD_FAILURE() << "libtiff cannot write the case";
    return file;
}

// Every strip as stored (the converter's input: samples in the file's byte order) and as
// libtiff decodes it (native samples); one strip per plane.
struct Strips {
    std::vector<std::vector<uint8_t>> raw, decoded;
};

Strips readPlaneStrips(MemoryFile& file) {
    Strips set;
    TIFF* tif = codectest::openMemoryTiff(file, "r");
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        const auto size = tmsize_t(TIFFGetStrileByteCount(tif, s));
        std::vector<uint8_t> raw(static_cast<std::size_t>(size));
        std::vector<uint8_t> decoded(static_cast<std::size_t>(TIFFStripSize(tif)));
        EXPECT_EQ(TIFFReadRawStrip(tif, s, raw.data(), size), size);
        EXPECT_EQ(TIFFReadEncodedStrip(tif, s, decoded.data(), tmsize_t(decoded.size())),
                  tmsize_t(decoded.size()));
        set.raw.push_back(std::move(raw));
        set.decoded.push_back(std::move(decoded));
    }
    TIFFClose(tif);
    return set;
}

using Frame = std::vector<uint8_t>; // B, G, R, A, top row first

// The rules, one native sample at a time from libtiff's decoding of the strips.
Frame frameByRules(const Case& c, const Strips& strips, const std::array<uint8_t, 768>& map) {
    const int bits = c.layout.bits, spp = c.samples(), ph = c.layout.photometric;
    const uint32_t top = (1u << bits) - 1;
    auto sample = [&](int y, int j, int k) -> uint32_t {
        const std::vector<uint8_t>& plane = strips.decoded[std::size_t(c.separate ? k : 0)];
        const int n = c.separate ? 1 : spp;
        const int64_t index = (int64_t{y} * c.width + j) * n + (c.separate ? 0 : k);
        if (bits == 16) {
            uint16_t x;
            std::memcpy(&x, plane.data() + 2 * index, 2);
            return x;
        }
        const int64_t rowBits = ((int64_t{c.width} * n * bits + 7) / 8) * 8;
        const int64_t bit = y * rowBits + (index - int64_t{y} * c.width * n) * bits;
        uint32_t s = 0;
        for (int b = 0; b < bits; ++b)
            s = s << 1 | ((plane[std::size_t((bit + b) / 8)] >> (7 - (bit + b) % 8)) & 1u);
        return s;
    };
    auto narrow = [&](uint32_t s) {
        return bits == 16 ? (s + 128) / 257 : bits == 8 ? s : s * 255 / top;
    };
    Frame f(std::size_t(c.width) * std::size_t(c.height) * 4);
    for (int y = 0; y < c.height; ++y)
        for (int j = 0; j < c.width; ++j) {
            uint32_t r, g, b;
            if (ph == PHOTOMETRIC_PALETTE) {
                const uint32_t s = sample(y, j, 0);
                r = map[s], g = map[256 + s], b = map[512 + s];
            } else if (ph == PHOTOMETRIC_RGB) {
                r = narrow(sample(y, j, 0)), g = narrow(sample(y, j, 1)),
                b = narrow(sample(y, j, 2));
            } else if (ph == PHOTOMETRIC_SEPARATED) {
                const uint32_t k = 255 - narrow(sample(y, j, 3));
                r = (255 - narrow(sample(y, j, 0))) * k / 255;
                g = (255 - narrow(sample(y, j, 1))) * k / 255;
                b = (255 - narrow(sample(y, j, 2))) * k / 255;
            } else {
                const uint32_t n = narrow(sample(y, j, 0));
                r = g = b = ph == PHOTOMETRIC_MINISWHITE ? 255 - n : n;
            }
            const uint32_t a = c.layout.alpha ? narrow(sample(y, j, colourSamples(ph))) : 255u;
            uint8_t* px = f.data() + (std::size_t(y) * std::size_t(c.width) + std::size_t(j)) * 4;
            px[0] = uint8_t(b), px[1] = uint8_t(g), px[2] = uint8_t(r), px[3] = uint8_t(a);
        }
    return f;
}

// The converter's frame from the stored strips, in bands of 2 rows (as the frame side hands
// them over: each band in a buffer of its own, exactly as long as its rows).
Frame frameByConverter(const Case& c, const Strips& strips, const RowFormat& format) {
    const int32_t stride = 4 * c.width + 12;
    Frame f(std::size_t(c.width) * std::size_t(c.height) * 4);
    for (int y0 = 0; y0 < c.height; y0 += 2) {
        const int n = std::min(2, c.height - y0);
        std::vector<uint8_t> band(std::size_t(stride) * std::size_t(n));
        bool ok;
        if (c.separate) {
            const int64_t rowBytes = planeRowBytes(format);
            std::vector<std::vector<uint8_t>> parts;
            std::vector<PlaneRows> planes;
            for (const auto& raw : strips.raw) {
                const auto begin = raw.begin() + y0 * rowBytes;
                parts.emplace_back(begin, begin + n * rowBytes);
            }
            for (const auto& part : parts)
                planes.push_back({part.data(), int64_t(part.size())});
            ok = convertPlaneRows(format, planes.data(), int32_t(planes.size()), band.data(),
                                  stride, n);
        } else {
            const int64_t rowBytes = contiguousRowBytes(format);
            const auto begin = strips.raw[0].begin() + y0 * rowBytes;
            const std::vector<uint8_t> rows(begin, begin + n * rowBytes);
            ok = convertFormatRows(format, rows.data(), int64_t(rows.size()), band.data(), stride,
                                   n);
        }
        EXPECT_TRUE(ok);
        for (int r = 0; r < n; ++r) // the band holds its rows bottom-up
            std::copy_n(band.begin() + (n - 1 - r) * stride, 4 * c.width,
                        f.begin() + (y0 + r) * 4 * c.width);
    }
    return f;
}

Frame frameByRgbaReader(MemoryFile& file, const Case& c) {
    TIFF* tif = codectest::openMemoryTiff(file, "r");
    std::vector<uint32_t> raster(std::size_t(c.width) * std::size_t(c.height));
    const bool ok = TIFFReadRGBAImageOriented(tif, uint32_t(c.width), uint32_t(c.height),
                                              raster.data(), ORIENTATION_TOPLEFT, 0);
    TIFFClose(tif);
    if (!ok)
        return {};
    Frame f(raster.size() * 4);
    for (std::size_t i = 0; i < raster.size(); ++i) {
        const uint32_t p = raster[i];
        f[4 * i] = uint8_t(TIFFGetB(p)), f[4 * i + 1] = uint8_t(TIFFGetG(p));
        f[4 * i + 2] = uint8_t(TIFFGetR(p)), f[4 * i + 3] = uint8_t(TIFFGetA(p));
    }
    return f;
}

// Our frame as libtiff's RGBA reader means it.
Frame asRgbaReaderMeans(Frame f, RgbaMeaning meaning, const Frame& theirs) {
    for (std::size_t i = 0; i + 3 < f.size(); i += 4) {
        for (std::size_t k = 0; k < 3 && meaning.uninverted; ++k)
            f[i + k] = uint8_t(255 - f[i + k]);
        if (meaning.kind == Rgba::premultiplied)
            for (std::size_t k = 0; k < 3; ++k)
                f[i + k] = uint8_t((f[i + k] * f[i + 3] + 127) / 255);
        if (meaning.kind == Rgba::colourOnly)
            f[i + 3] = theirs[i + 3];
    }
    return f;
}

std::string firstDifference(const Frame& a, const Frame& b, int width) {
    if (a.size() != b.size())
        return "sizes differ";
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "pixel " + std::to_string(i / 4 % std::size_t(width)) + " of row " +
                   std::to_string(i / 4 / std::size_t(width)) + ", byte " + std::to_string(i % 4) +
                   ": " + std::to_string(a[i]) + " against " + std::to_string(b[i]);
    return "";
}

TEST(ExtendedRowsMatrix, EveryLayoutAsLibtiffReadsIt) {
    const codectest::QuietLibtiff quiet;
    std::mt19937 rng(2028);
    int files = 0, againstRgba = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name());
        const std::vector<uint32_t> values = sampleValues(c, rng);
        std::vector<uint16_t> colorMap(3u << c.layout.bits);
        for (auto& v : colorMap)
            v = uint16_t(rng() | 0x100); // 16-bit levels: the importer keeps the high bytes
        MemoryFile file = writeCase(c, values, colorMap);
        const Strips strips = readPlaneStrips(file);
        ASSERT_EQ(strips.raw.size(), std::size_t(c.separate ? c.samples() : 1));
        const std::size_t entries = colorMap.size() / 3;
        const std::array<uint8_t, 768> map =
            qvtest::colorMapBytes(colorMap.data(), colorMap.data() + entries,
                                  colorMap.data() + 2 * entries, int(entries));
        const RowFormat format = c.format(map.data());
        ASSERT_TRUE(rowFormatSupported(format));

        const Frame ours = frameByConverter(c, strips, format);
        ASSERT_EQ(firstDifference(ours, frameByRules(c, strips, map), c.width), "")
            << "against libtiff's samples under the rules";
        ++files;
        const RgbaMeaning meaning = rgbaMeaning(c.layout, c.separate);
        if (meaning.kind == Rgba::notCompared)
            continue;
        const Frame theirs = frameByRgbaReader(file, c);
        ASSERT_FALSE(theirs.empty()) << "libtiff's RGBA reader refused";
        ASSERT_EQ(firstDifference(asRgbaReaderMeans(ours, meaning, theirs), theirs, c.width), "")
            << "against TIFFReadRGBAImageOriented";
        ++againstRgba;
    }
    std::printf("extended rows: %d files, %d also against the RGBA reader\n", files, againstRgba);
    EXPECT_GT(againstRgba, files * 2 / 3);
}

} // namespace
