// Files libtiff writes for the extended import's tests: a case (layout, compression, byte
// order, strips or tiles, planes, predictor, fill order, size), its samples, the file, libtiff's
// decoding of it and the frame the conversion rules make of that.
#pragma once

#include "tests/helpers/test_env.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace extcases {

// The photometric value is the TIFF tag's own number: 0 min-is-white, 1 min-is-black, 2 RGB, 3
// palette, 5 separated (CMYK). {2, 16, 1, 2} is thus 16-bit RGB plus one unassociated alpha
// sample, four samples a pixel.
struct Layout {
    int photometric, bits, extras; // extras: samples after the colour ones
    // ExtraSamples value of the first extra (0 unspecified); -1: no extra is alpha.
    int alpha;
};

// Grey and palette images both fall to 1; a palette pixel's one sample is an index into the colour
// map.
inline int colourSamples(int photometric) {
    return photometric == 2 ? 3 : photometric == 5 ? 4 : 1;
}

// Cases are built by position, here and in the tests, so a new field belongs at the end with a
// default; one put earlier would silently shift the values after it. Tile sides must be multiples
// of 16, as TIFF asks.
struct Case {
    Layout layout;
    int compression;
    bool bigEndian, tiled, separate, predictor, lsbFirst;
    int width, height;
    uint32_t t4Options = 0;
    int tileWidth = 16, tileLength = 16, rowsPerStrip = 4;
    bool bigTiff = false; // version 43, 8-byte offsets

    int samples() const { return colourSamples(layout.photometric) + layout.extras; }
    // Samples of one pixel that lie side by side in a chunk. With separate planes a chunk holds a
    // single sample of each pixel, so an RGB image with alpha has 1 here but 4 in samples().
    int planeSamples() const { return separate ? 1 : samples(); }
    int chunkWidth() const { return tiled ? tileWidth : width; }
    int chunkLength() const { return tiled ? tileLength : rowsPerStrip; }
    std::string name() const {
        char text[160];
        std::snprintf(
            text, sizeof text, "comp %d ph%d %d-bit x%d alpha %d %s %s %s%s%s w%d h%d t4 %u",
            compression, layout.photometric, layout.bits, samples(), layout.alpha,
            bigEndian ? "MM" : "II", tiled ? "tiles" : "strips", separate ? "planes" : "contig",
            predictor ? " pred" : "", lsbFirst ? " fill2" : "", width, height, t4Options);
        return text;
    }
};

using Samples = std::vector<uint32_t>; // [y][x][k]

// Samples are always interleaved here, even when the file keeps separate planes. In a
// 37-pixel-wide RGB image, y 1, x 2, k 1 is element (37 + 2) * 3 + 1 = 118. Nothing checks the
// range, so callers clip to the image first.
inline uint32_t& at(Samples& v, const Case& c, int y, int x, int k) {
    return v[(std::size_t(y) * std::size_t(c.width) + std::size_t(x)) * std::size_t(c.samples()) +
             std::size_t(k)];
}

// The bytes of one chunk of plane p at chunk (cx, cy), rows of chunkWidth pixels; pixels past
// the image are 0.
inline std::vector<uint8_t> packChunk(const Case& c, Samples& v, int p, int cx, int cy, int rows) {
    const int n = c.planeSamples(), bits = c.layout.bits, w = c.chunkWidth();
    // Each row starts on a whole byte: 37 one-bit pixels take (37 + 7) / 8 = 5 bytes, the last 3
    // bits being padding.
    const std::size_t rowBytes = (std::size_t(w) * std::size_t(n) * std::size_t(bits) + 7) / 8;
    std::vector<uint8_t> out(rowBytes * std::size_t(rows));
    for (int r = 0; r < rows; ++r)
        for (int j = 0; j < w; ++j)
            for (int k = 0; k < n; ++k) {
                const int y = cy + r, x = cx + j;
                // The buffer starts out zeroed, so skipping is what pads edge tiles. At width 37
                // the third 16-pixel tile starts at x = 32 and has 5 real columns and 11 zero
                // ones.
                if (y >= c.height || x >= c.width)
                    continue;
                const uint32_t s = at(v, c, y, x, c.separate ? p : k);
                uint8_t* row = out.data() + std::size_t(r) * rowBytes;
                const std::size_t index = std::size_t(j) * std::size_t(n) + std::size_t(k);
                if (bits == 16) {
                    // Samples go in the host's byte order, whatever c.bigEndian says: libtiff
                    // swaps them to the file's order as it writes. Swapping here as well would
                    // undo that.
                    const auto x16 = uint16_t(s);
                    std::memcpy(row + 2 * index, &x16, 2);
                } else {
                    // Depths other than 16, 8 bits included, are packed bit by bit from the
                    // highest. The fourth 2-bit sample of a row (index 3) with value 2 sets bit 6
                    // only, which is 0x80 >> 6 = 0x02. FillOrder 2 is not applied here, since
                    // libtiff reverses the bits itself.
                    for (int b = 0; b < bits; ++b)
                        if ((s >> (bits - 1 - b)) & 1) {
                            const std::size_t bit = index * std::size_t(bits) + std::size_t(b);
                            row[bit / 8] = uint8_t(row[bit / 8] | 0x80 >> (bit % 8));
                        }
                }
            }
    return out;
}

// Returns false at the first tag or chunk libtiff refuses, closing the file either way. The
// samples are only read; v is non-const because at() hands out a mutable reference.
inline bool writeCase(const Case& c, Samples& v, const std::vector<uint16_t>& map,
                      const std::string& path) {
    // The mode's b or l picks the file's byte order and the 8 asks for BigTIFF.
    TIFF* tif = TIFFOpen(path.c_str(), c.bigTiff     ? (c.bigEndian ? "wb8" : "wl8")
                                       : c.bigEndian ? "wb"
                                                     : "wl");
    if (!tif)
        return false;
    const Layout& l = c.layout;
    // TIFFSetField is variadic, so the casts matter: each value must arrive in the type its tag
    // expects. Depth and sample count come before the extra samples and colour map, which libtiff
    // checks or sizes by them.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(c.width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(c.height)) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(l.bits)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(c.samples())) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(l.photometric)) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(c.compression)) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                           uint16_t(c.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
    if (ok && c.tiled)
        ok = TIFFSetField(tif, TIFFTAG_TILEWIDTH, uint32_t(c.tileWidth)) &&
             TIFFSetField(tif, TIFFTAG_TILELENGTH, uint32_t(c.tileLength));
    else if (ok)
        ok = TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(c.chunkLength()));
    // libtiff knows the predictor and Group 3 option tags only once a codec that has them is
    // selected, so the compression must already be set.
    if (ok && c.predictor)
        ok = TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    if (ok && c.lsbFirst)
        ok = TIFFSetField(tif, TIFFTAG_FILLORDER, uint16_t(FILLORDER_LSB2MSB));
    if (ok && c.compression == COMPRESSION_CCITTFAX3)
        ok = TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, c.t4Options);
    if (ok && l.extras > 0) {
        std::vector<uint16_t> extra(std::size_t(l.extras), EXTRASAMPLE_UNSPECIFIED);
        // Alpha -1 and 0 both write "unspecified" into the file. They differ only in frameByRules,
        // where 0 can still make the fourth RGB sample alpha.
        extra[0] = uint16_t(l.alpha < 0 ? 0 : l.alpha);
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(extra.size()), extra.data());
    }
    if (ok && l.photometric == PHOTOMETRIC_PALETTE) {
        // The map is all reds, then all greens, then all blues. At 2 bits each run has 4 entries,
        // starting at 0, 4 and 8, so the caller must supply at least 3 << bits values.
        const std::size_t n = std::size_t(1) << l.bits;
        ok = TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    const int planes = c.separate ? c.samples() : 1;
    for (int p = 0; ok && p < planes; ++p)
        for (int cy = 0; ok && cy < c.height; cy += c.chunkLength())
            for (int cx = 0; ok && cx < c.width; cx += c.chunkWidth()) {
                // The last strip holds only the rows left: with 21 rows in strips of 4, the one at
                // cy = 20 has 1 row. Tiles keep their full length and are padded.
                const int rows = c.tiled ? c.tileLength : std::min(c.chunkLength(), c.height - cy);
                std::vector<uint8_t> bytes = packChunk(c, v, p, cx, cy, rows);
                ok =
                    c.tiled
                        ? TIFFWriteEncodedTile(
                              tif, TIFFComputeTile(tif, uint32_t(cx), uint32_t(cy), 0, uint16_t(p)),
                              bytes.data(), tmsize_t(bytes.size())) >= 0
                        : TIFFWriteEncodedStrip(tif,
                                                TIFFComputeStrip(tif, uint32_t(cy), uint16_t(p)),
                                                bytes.data(), tmsize_t(bytes.size())) >= 0;
                if (cx == 0 && !c.tiled)
                    break;
            }
    TIFFClose(tif);
    return ok;
}

// libtiff's decoding of every chunk, as native samples [y][x][k].
inline bool libtiffSamples(const Case& c, const std::string& path, Samples& out) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    out.assign(std::size_t(c.width) * std::size_t(c.height) * std::size_t(c.samples()), 0);
    const tmsize_t size = c.tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    // The buffer is sized from the file's tags but walked with c's geometry, so c must describe
    // this very file; a larger width or depth in c would read past its end.
    std::vector<uint8_t> chunk(static_cast<std::size_t>(size));
    const int n = c.planeSamples(), bits = c.layout.bits, w = c.chunkWidth();
    const std::size_t rowBytes = (std::size_t(w) * std::size_t(n) * std::size_t(bits) + 7) / 8;
    bool ok = true;
    const int planes = c.separate ? c.samples() : 1;
    for (int p = 0; ok && p < planes; ++p)
        for (int cy = 0; ok && cy < c.height; cy += c.chunkLength())
            for (int cx = 0; ok && cx < c.width; cx += w) {
                ok = (c.tiled ? TIFFReadEncodedTile(tif,
                                                    TIFFComputeTile(tif, uint32_t(cx), uint32_t(cy),
                                                                    0, uint16_t(p)),
                                                    chunk.data(), size)
                              : TIFFReadEncodedStrip(
                                    tif, TIFFComputeStrip(tif, uint32_t(cy), uint16_t(p)),
                                    chunk.data(), size)) >= 0;
                // Rows and columns beyond the image are dropped, so tile padding never reaches the
                // samples and a short last strip is not read past its rows.
                for (int r = 0; ok && r < c.chunkLength() && cy + r < c.height; ++r)
                    for (int j = 0; j < w && cx + j < c.width; ++j)
                        for (int k = 0; k < n; ++k) {
                            const uint8_t* row = chunk.data() + std::size_t(r) * rowBytes;
                            const std::size_t index =
                                std::size_t(j) * std::size_t(n) + std::size_t(k);
                            uint32_t s = 0;
                            if (bits == 16) {
                                uint16_t x16;
                                std::memcpy(&x16, row + 2 * index, 2);
                                s = x16;
                            } else {
                                for (int b = 0; b < bits; ++b) {
                                    const std::size_t bit =
                                        index * std::size_t(bits) + std::size_t(b);
                                    // Rebuilds the value from its highest bit down, the reverse of
                                    // packChunk: bits 1 then 0 give 1, then 2.
                                    s = s << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
                                }
                            }
                            at(out, c, cy + r, cx + j, c.separate ? p : k) = s;
                        }
            }
    TIFFClose(tif);
    return ok;
}

// The conversion rules, one sample at a time.
inline std::vector<uint8_t> frameByRules(const Case& c, Samples& v,
                                         const std::vector<uint16_t>& map) {
    const Layout& l = c.layout;
    const uint32_t top = (1u << l.bits) - 1;
    // Scales a sample to 8 bits. At 16 bits it rounds to the nearest step of 257: 128 gives 0 and
    // 129 gives 1, while 65406 gives 254 and 65407 gives 255. Lower depths stretch over the full
    // range, so a 2-bit 1 becomes 255 / 3 = 85.
    auto narrow = [&](uint32_t s) {
        return l.bits == 16 ? (s + 128) / 257 : l.bits == 8 ? s : s * 255 / top;
    };
    const std::size_t entries = std::size_t(1) << l.bits;
    std::vector<uint8_t> f(std::size_t(c.width) * std::size_t(c.height) * 4);
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            uint32_t r, g, b;
            auto s = [&](int k) { return at(v, c, y, x, k); };
            if (l.photometric == PHOTOMETRIC_PALETTE) {
                // Map entries are 16-bit but keep just their high byte, without the rounding of
                // narrow: 0x80FF gives 0x80.
                r = map[s(0)] >> 8, g = map[entries + s(0)] >> 8, b = map[2 * entries + s(0)] >> 8;
            } else if (l.photometric == PHOTOMETRIC_RGB) {
                r = narrow(s(0)), g = narrow(s(1)), b = narrow(s(2));
            } else if (l.photometric == PHOTOMETRIC_SEPARATED) {
                // Ink is turned into remaining light, and each colour is dimmed by the black
                // sample with the division rounded down. Cyan 100 and black 55 give red 155 * 200
                // / 255 = 121.
                const uint32_t k = 255 - narrow(s(3));
                r = (255 - narrow(s(0))) * k / 255;
                g = (255 - narrow(s(1))) * k / 255;
                b = (255 - narrow(s(2))) * k / 255;
            } else {
                const uint32_t n = narrow(s(0));
                r = g = b = l.photometric == PHOTOMETRIC_MINISWHITE ? 255 - n : n;
            }
            // An unspecified fourth sample of RGB is alpha too, as in the standard 4 x 8 layout.
            const bool alpha =
                l.alpha > 0 || (l.alpha == 0 && l.photometric == PHOTOMETRIC_RGB && l.extras == 1);
            // Alpha is the sample right after the colours: index 1 for grey, 3 for RGB, 4 for
            // CMYK. Colours are neither multiplied nor divided by it, whether it is associated or
            // not.
            const uint32_t a = alpha ? narrow(s(colourSamples(l.photometric))) : 255u;
            uint8_t* px = f.data() + (std::size_t(y) * std::size_t(c.width) + std::size_t(x)) * 4;
            // Pixels are stored as B, G, R, A, with no padding between rows.
            px[0] = uint8_t(b), px[1] = uint8_t(g), px[2] = uint8_t(r), px[3] = uint8_t(a);
        }
    return f;
}

// The generated matrix: every compression x layout x byte order x strips or tiles x planes x
// predictor x size, FillOrder 2 on a share of them; and bilevel pages for fax.
inline std::vector<Case> matrixCases() {
    const Layout layouts[] = {
        {1, 8, 0, -1}, {0, 16, 0, -1}, {1, 8, 1, 2},  {1, 16, 1, 1}, {2, 16, 0, -1},
        {2, 16, 1, 2}, {2, 8, 2, 1},   {5, 8, 0, -1}, {5, 16, 1, 2}, {3, 2, 0, -1},
        {1, 2, 0, -1}, {2, 8, 0, -1},  {3, 8, 0, -1}, {2, 8, 1, 2},  {2, 8, 1, 0},
    };
    // One column, one row, and a size that is no multiple of the tile or strip: 37 x 21 makes 3 x
    // 2 tiles with partial ones at both edges, or 6 strips of which the last has one row.
    const int sizes[][2] = {{1, 5}, {37, 1}, {37, 21}};
    std::vector<Case> all;
    for (int compression : {1, 5, 8, 32773, 32946})
        for (const Layout& l : layouts)
            for (bool big : {false, true})
                for (bool tiled : {false, true})
                    for (bool separate : {false, true})
                        for (bool predictor : {false, true}) {
                            // With one sample a pixel, separate planes would only repeat the
                            // contiguous case.
                            if (separate && colourSamples(l.photometric) + l.extras == 1)
                                continue;
                            // libtiff predicts for LZW and Deflate only, on 8 and 16 bits.
                            if (predictor &&
                                (compression == 1 || compression == 32773 || l.bits < 8))
                                continue;
                            // Widths 1 and 37 both leave 1 when divided by 3, so the sum below is
                            // divisible by 3 only when big and tiled are both set, as in 37 + 1 +
                            // 1 = 39. FillOrder 2 therefore falls on the big-endian tiled files
                            // here; other widths would move it.
                            for (const auto& s : sizes) {
                                // FillOrder 2 on a share of the cases, every compression.
                                const bool fill2 = (s[0] + int(big) + int(tiled)) % 3 == 0;
                                all.push_back({l, compression, big, tiled, separate, predictor,
                                               fill2, s[0], s[1]});
                            }
                        }
    // Bilevel: fax, Group 3 one- and two-dimensional, Group 4, and the other compressions.
    for (int compression : {3, 4, 1, 8})
        for (bool big : {false, true})
            for (bool tiled : {false, true})
                for (bool fill2 : {false, true})
                    for (const auto& s : {std::array<int, 2>{1, 5}, std::array<int, 2>{37, 21}})
                        for (uint32_t t4 : {0u, 1u}) {
                            // Option bit 0 selects two-dimensional coding and is written for Group
                            // 3 alone; for the other compressions it would give the same file
                            // twice.
                            if (t4 && compression != 3)
                                continue;
                            Case c{{0, 1, 0, -1}, compression, big,  tiled, false,
                                   false,         fill2,       s[0], s[1]};
                            c.t4Options = t4;
                            all.push_back(c);
                        }
    // The first set adds 2328 cases and the bilevel one 80.
    return all;
}

// Draws from the caller's generator and advances it, so a case's samples depend on the cases drawn
// before it; adding or reordering cases changes the data of the later ones.
inline Samples sampleValues(const Case& c, std::mt19937& rng) {
    const uint32_t top = (1u << c.layout.bits) - 1;
    // Several values sit in pairs on either side of a rounding step of 16-bit narrowing: 128 and
    // 129, 385 and 386 (giving 1 and 2), 65406 and 65407. An error of one in the rounding shows up
    // there.
    const uint32_t edges[] = {0, top, 127, 128, 129, 385, 386, 32767, 32768, 65406, 65407};
    Samples v(std::size_t(c.width) * std::size_t(c.height) * std::size_t(c.samples()));
    // Bilevel pages in runs, as scans have them; other samples noise with the range's edges.
    uint32_t run = 0;
    for (auto& s : v) {
        if (c.layout.bits == 1) {
            // The value flips on about one sample in six, and a run carries on from one row into
            // the next.
            if (rng() % 6 == 0)
                run ^= 1;
            s = run;
            continue;
        }
        const uint32_t pick = rng() % 16;
        // Picks 0 to 10 take an edge value and 11 to 15 take noise. The mask brings both into
        // range, so 386 becomes 130 at 8 bits and 2 at 2 bits.
        s = (pick < std::size(edges) ? edges[pick] : rng()) & top;
    }
    return v;
}

} // namespace extcases
