// The extended import through the extended module: files libtiff writes over every compression
// x sample layout x byte order x strips or tiles x one plane or separate planes x predictor,
// with FillOrder 2 and odd sizes (edge tiles, one row, width 1), against libtiff's decoding of
// the same file under the conversion rules; and damaged chunks inside the file's bounds.
#include "tests/codecs/mem_tiff.h"
#include "tests/frame/extended_cases.h"
#include "tests/helpers/module_import.h"
#include "tests/helpers/tiff_builder.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace qvtest;
using namespace extcases;

// Writes the case, checks that libtiff reads back what it wrote, imports it and compares.
void expectMatch(ModuleImporter& importer, const Case& c, std::mt19937& rng) {
    SCOPED_TRACE(c.name());
    Samples written = sampleValues(c, rng);
    std::vector<uint16_t> map(3u << std::max(c.layout.bits, 1));
    for (auto& m : map)
        m = uint16_t(rng() | 0x100);
    TempFile file = TempFile::reserve();
    ASSERT_TRUE(writeCase(c, written, map, file.path()));
    Samples decoded;
    ASSERT_TRUE(libtiffSamples(c, file.path(), decoded));
    ASSERT_EQ(decoded, written) << "libtiff reads back what it wrote";

    const ModuleImport got = importer.run(file.path());
    ASSERT_EQ(got.open, resultOk);
    ASSERT_EQ(got.import, resultOk);
    ASSERT_EQ(got.frame.width, c.width);
    ASSERT_EQ(got.frame.height, c.height);
    ASSERT_EQ(firstDifference(got.frame.bgra, frameByRules(c, decoded, map), c.width), "");
}

TEST(ExtendedImport, EveryFileMatchesLibtiff) {
    const codectest::QuietLibtiff quiet;
    ModuleImporter importer(extendedModulePath());
    ASSERT_TRUE(importer.ok()) << importer.error();
    std::mt19937 rng(2831);
    int files = 0;
    for (const Case& c : matrixCases()) {
        expectMatch(importer, c, rng);
        if (testing::Test::HasFatalFailure())
            return;
        ++files;
    }
    std::printf("extended import: %d files\n", files);
    EXPECT_GT(files, 1000);
}

// Rows of chunks above the bounded band: a strip of 36 MB and a row of 375 tall tiles are
// decoded a band of each chunk at a time, with the same pixels.
TEST(ExtendedImport, ChunksAboveTheBandBudgetStream) {
    const codectest::QuietLibtiff quiet;
    ModuleImporter importer(extendedModulePath());
    ASSERT_TRUE(importer.ok()) << importer.error();
    std::mt19937 rng(31);
    Case strip{{1, 8, 0, -1}, 8, false, false, false, true, false, 6000, 6000};
    strip.rowsPerStrip = 6000;
    Case tiles{{1, 8, 0, -1}, 5, true, true, false, false, false, 6000, 6000};
    tiles.tileLength = 6016;
    Case planes{{2, 16, 0, -1}, 8, false, false, true, false, true, 1500, 3000};
    planes.rowsPerStrip = 3000;
    for (const Case& c : {strip, tiles, planes}) {
        expectMatch(importer, c, rng);
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// Chunks damaged inside the file's bounds (garbage through them, or their second half zero):
// the import succeeds with a frame of the image's size and leaves the host clean.
TEST(ExtendedImport, DamagedChunksImport) {
    const codectest::QuietLibtiff quiet;
    ModuleImporter importer(extendedModulePath());
    ASSERT_TRUE(importer.ok()) << importer.error();
    std::mt19937 rng(7);
    const Case cases[] = {
        {{2, 16, 1, 2}, 8, false, true, false, true, false, 37, 33},
        {{1, 8, 0, -1}, 5, true, false, true, false, false, 37, 33},
        {{0, 1, 0, -1}, 4, false, true, false, false, true, 37, 33},
        {{0, 1, 0, -1}, 3, true, false, false, false, false, 37, 33, 1},
        {{5, 8, 1, 1}, 32773, false, true, true, false, false, 37, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name());
        Samples written = sampleValues(c, rng);
        std::vector<uint16_t> map(3u << c.layout.bits);
        TempFile file = TempFile::reserve();
        ASSERT_TRUE(writeCase(c, written, map, file.path()));
        const ModuleImport whole = importer.run(file.path());
        ASSERT_EQ(whole.import, resultOk);
        // Where the chunks' bytes lie.
        TIFF* tif = TIFFOpen(file.path().c_str(), "r");
        ASSERT_TRUE(tif);
        const uint32_t chunks = c.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        uint64_t first = UINT64_MAX, last = 0;
        for (uint32_t i = 0; i < chunks; ++i) {
            first = std::min(first, TIFFGetStrileOffset(tif, i));
            last = std::max(last, TIFFGetStrileOffset(tif, i));
        }
        TIFFClose(tif);
        std::vector<uint8_t> bytes = file.bytes();
        // Garbage in the middle of every chunk's bytes, the table left as it is.
        std::vector<uint8_t> garbled = bytes;
        for (uint64_t at = first + 3; at < last; at += 7)
            garbled[std::size_t(at)] = uint8_t(rng());
        const ModuleImport damaged = importer.run(TempFile(garbled).path());
        EXPECT_EQ(damaged.import, resultOk);
        // The later half of the chunks' bytes zero (the directory, after them, kept).
        std::vector<uint8_t> cut = bytes;
        for (uint64_t at = first + (last - first) / 2; at < last; ++at)
            cut[std::size_t(at)] = 0;
        const ModuleImport zeroed = importer.run(TempFile(cut).path());
        EXPECT_EQ(zeroed.import, resultOk);
        EXPECT_EQ(zeroed.frame.bgra.size(), whole.frame.bgra.size());
    }
}

// A Case that describes a file as libtiff reads its tags; false for layouts the rules above do
// not cover.
bool caseOfFile(const std::string& path, Case& c, std::vector<uint16_t>& map) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return false;
    uint32_t w = 0, h = 0, tw = 0, tl = 0, rps = 0;
    uint16_t bits = 1, spp = 1, ph = 1, planar = 1, extraCount = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &ph);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    const bool tiled = TIFFIsTiled(tif) != 0;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    }
    const int kind = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0
                         ? extra[0]
                         : 0;
    if (ph == PHOTOMETRIC_PALETTE) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b);
        const std::size_t n = std::size_t(1) << bits;
        map.assign(3 * n, 0);
        for (std::size_t i = 0; r && i < n; ++i)
            map[i] = r[i], map[n + i] = g[i], map[2 * n + i] = b[i];
    }
    TIFFClose(tif);
    const int colours = (spp >= 3 && ph <= 2) ? 3 : colourSamples(ph);
    if (spp < colours || (bits == 1 && spp != 1) || (ph == 2 && spp < 3))
        return false;
    c = Case{};
    c.layout.photometric = colours == 3 ? 2 : ph;
    c.layout.bits = bits;
    c.layout.extras = spp - colours;
    c.layout.alpha = c.layout.extras == 0       ? -1
                     : kind == 1 || kind == 2   ? kind
                     : colours == 3 && spp == 4 ? 1
                                                : -1;
    c.separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
    c.tiled = tiled;
    c.width = int(w);
    c.height = int(h);
    c.tileWidth = int(tw);
    c.tileLength = int(tl);
    c.rowsPerStrip = int(std::min(rps, h));
    return true;
}

// The corpus's files that only the extended module reads (the others keep the standard block
// and import, tested with the standard module), against libtiff's decoding of them.
TEST(ExtendedImport, CorpusFilesMatchLibtiff) {
    const codectest::QuietLibtiff quiet;
    ModuleImporter importer(extendedModulePath());
    ASSERT_TRUE(importer.ok()) << importer.error();
    ModuleImporter standard;
    ASSERT_TRUE(standard.ok()) << standard.error();
    int compared = 0;
    for (const char* folder : {"/out", "/in"})
        for (const auto& entry : std::filesystem::directory_iterator(corpusDir() + folder)) {
            const std::string path = entry.path().string();
            SCOPED_TRACE(path);
            if (standard.run(path).open == resultOk)
                continue;
            const ModuleImport got = importer.run(path);
            if (got.open != resultOk)
                continue;
            Case c;
            std::vector<uint16_t> map;
            Samples decoded;
            if (!caseOfFile(path, c, map) || !libtiffSamples(c, path, decoded))
                continue; // damaged where libtiff reads it, or a layout the rules leave out
            EXPECT_EQ(got.import, resultOk);
            EXPECT_EQ(firstDifference(got.frame.bgra, frameByRules(c, decoded, map), c.width), "")
                << c.name();
            ++compared;
        }
    std::printf("corpus: %d files against libtiff\n", compared);
    EXPECT_GT(compared, 10);
}

} // namespace
