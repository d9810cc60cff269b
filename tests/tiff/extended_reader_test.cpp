// The extended build's directory reader: files that libtiff writes in the extended subset give
// the fields and chunk table libtiff reports; every file the standard module accepts keeps the
// standard block byte for byte; blocks of the extended layout that lie are refused by both
// modules' kept-block checks.
#include "tests/tiff/reader_harness.h"

#include "codecs/strip_codecs.h"

#include "tests/helpers/module_import.h"
#include "tests/helpers/tiff_matrix.h"
#include "tiff/extended_image_info.h"
#include "tiff/extended_rules.h"

#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace qvtest {
namespace {

namespace X = ExtendedImageInfo;
namespace Info = TiffImageInfo;

// Construction replaces libtiff's process-wide warning and error handlers with null ones, so lying
// or odd files do not fill the test log. Failures stay visible through what the libtiff calls
// return, which the tests assert on.
struct QuietLibtiff {
    QuietLibtiff() {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
    }
};
// A namespace-scope object is initialised during start-up, before gtest runs a test body, so no
// test has to silence libtiff itself.
const QuietLibtiff quietLibtiff;

// InkSet in the TIFF tag numbering. The refusal test also compares against it to decide which
// photometric value a case needs.
constexpr uint16_t inkSetTag = 332;

// One file for writeCase to produce. The tables fill it by position, so a new field has to go at
// the end with a default, as t4Options does, or the existing rows shift.
struct Written {
    std::string name;
    uint32_t width, height;
    uint16_t spp, bps, photometric, compression, planar;
    uint32_t tileSide; // 0: strips
    // 0 puts the whole image into one strip. The value is ignored when tileSide is not 0.
    uint32_t rowsPerStrip;
    bool bigEndian, bigTiff;
    uint16_t fillOrder;
    int extra;              // ExtraSamples' value for every extra sample, -1: no tag
    uint32_t t4Options = 0; // written for Group 3 only
};

// The case through libtiff's writer, chunk by chunk, with zero samples (libtiff encodes them).
void writeCase(const Written& c, const std::string& path) {
    // In libtiff's mode string the second letter chooses the byte order: "wb" is big-endian, not
    // stdio's binary flag, and "wl" is little-endian. An added "8" asks for BigTIFF, so "wl8"
    // gives a little-endian BigTIFF.
    std::string mode = c.bigEndian ? "wb" : "wl";
    if (c.bigTiff)
        mode += "8";
    TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.height);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bps);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, c.planar);
    TIFFSetField(tif, TIFFTAG_FILLORDER, c.fillOrder);
    // libtiff knows the Group 3 options field only once that codec is selected, so this has to
    // follow the Compression field and is skipped for the other codecs.
    if (c.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, c.t4Options);
    if (c.photometric == PHOTOMETRIC_SEPARATED)
        TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);
    // Samples that carry colour; what exceeds them is an extra sample. Gray, either polarity, and
    // palette count as 1. For the five-sample RGB row this gives 3, so two ExtraSamples values are
    // written.
    const int colors = c.photometric == PHOTOMETRIC_SEPARATED ? 4
                       : c.photometric == PHOTOMETRIC_RGB     ? 3
                                                              : 1;
    if (c.extra >= 0 && c.spp > colors) {
        std::vector<uint16_t> extras(c.spp - colors, static_cast<uint16_t>(c.extra));
        // TIFFSetField is variadic and converts nothing: this tag takes a 16-bit count followed by
        // a pointer to 16-bit values, in that order.
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(extras.size()),
                     extras.data());
    }
    if (c.photometric == PHOTOMETRIC_PALETTE) {
        // Three channels of 2^bps entries in one array: at 2 bits 3 << 2 = 12 values, red in 0 to
        // 3, green in 4 to 7, blue in 8 to 11.
        std::vector<uint16_t> map(3u << c.bps);
        // The step of 4099 gives the twelve entries of a 2-bit map different high bytes (16 for i
        // = 1, 176 for i = 11), so swapped channels or entries show up. Values above 255 also make
        // it a true 16-bit map, which expectSameAsLibtiff expects to be cut to its high bytes.
        for (std::size_t i = 0; i < map.size(); ++i)
            map[i] = static_cast<uint16_t>(i * 4099);
        const std::size_t n = std::size_t{1} << c.bps;
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (c.tileSide) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, c.tileSide);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, c.tileSide);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip ? c.rowsPerStrip : c.height);
    }
    const bool tiled = c.tileSide != 0;
    // libtiff derives the chunk size and count from the fields set above, so both are asked for
    // only now. In separate planes the size covers one sample and the count covers the chunks of
    // all planes together.
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::vector<uint8_t> zeros(static_cast<std::size_t>(size), 0);
    // Each chunk is handed the full buffer, a shorter last strip included: 17 rows at 5 per strip
    // make 4 strips, the last with 2 rows of image. That does no harm here, since the comparison
    // is of offsets and byte counts, not pixels.
    for (uint32_t i = 0; i < n; ++i) {
        const tmsize_t w = tiled ? TIFFWriteEncodedTile(tif, i, zeros.data(), size)
                                 : TIFFWriteEncodedStrip(tif, i, zeros.data(), size);
        ASSERT_GE(w, 0) << "chunk " << i;
    }
    // Closing is what writes the directory with the final chunk offsets and byte counts; the file
    // cannot be read back before this.
    TIFFClose(tif);
}

// clang-format off
const Written writtenCases[] = {
    // name, w, h, spp, bps, photometric, compression, planar, tile, rps, MM, BigTIFF, fill, extra
    {"16-bit gray LZW strips", 33, 17, 1, 16, 1, COMPRESSION_LZW, 1, 0, 5, false, false, 1, -1},
    {"16-bit gray + alpha Deflate tiles", 40, 20, 2, 16, 1, COMPRESSION_ADOBE_DEFLATE, 1, 16, 0,
     true, false, 1, 2},
    {"16-bit RGB separate planes BigTIFF", 7, 9, 3, 16, 2, COMPRESSION_NONE, 2, 0, 4, false, true,
     1, -1},
    {"16-bit RGBA tiles in planes", 17, 33, 4, 16, 2, COMPRESSION_DEFLATE, 2, 16, 0, true, false,
     1, 1},
    {"8-bit gray + alpha strips", 5, 3, 2, 8, 1, COMPRESSION_PACKBITS, 1, 0, 1, false, false, 1,
     2},
    {"8-bit RGB, alpha, one skipped sample, tiles", 31, 15, 5, 8, 2, COMPRESSION_LZW, 1, 16, 0,
     false, true, 1, 2},
    {"2-bit gray, odd size", 13, 7, 1, 2, 0, COMPRESSION_NONE, 1, 0, 3, true, false, 1, -1},
    {"2-bit palette tiles", 20, 20, 1, 2, 3, COMPRESSION_LZW, 1, 16, 0, false, false, 1, -1},
    {"CMYK 8-bit strips", 9, 9, 4, 8, 5, COMPRESSION_LZW, 1, 0, 2, false, false, 1, -1},
    {"CMYK 16-bit tiles in planes, BigTIFF", 16, 16, 4, 16, 5, COMPRESSION_NONE, 2, 16, 0, true,
     true, 1, -1},
    {"Group 4, lowest bit first", 64, 20, 1, 1, 0, COMPRESSION_CCITTFAX4, 1, 0, 0, false, false,
     2, -1},
    {"Group 3", 50, 8, 1, 1, 0, COMPRESSION_CCITTFAX3, 1, 0, 3, true, false, 1, -1},
    {"Group 3 2-D, tiles", 50, 20, 1, 1, 0, COMPRESSION_CCITTFAX3, 1, 16, 0, false, false, 2, -1,
     GROUP3OPT_2DENCODING},
    {"8-bit gray PackBits tiles, edge tiles", 33, 17, 1, 8, 1, COMPRESSION_PACKBITS, 1, 16, 0,
     true, false, 1, -1},
    {"8-bit RGB in planes, one row, width 1", 1, 1, 3, 8, 2, COMPRESSION_LZW, 2, 0, 0, false,
     false, 1, -1},
    {"8-bit gray BigTIFF (standard otherwise)", 10, 10, 1, 8, 1, COMPRESSION_NONE, 1, 0, 3, true,
     true, 1, -1},
};
// clang-format on

// A block of the extended layout against what libtiff reports for the same file.
void expectSameAsLibtiff(const ReadOutcome& o, TIFF* tif) {
    const void* b = o.info();
    uint32_t width = 0, height = 0, tw = 0, tl = 0, rps = 0;
    uint16_t bps = 0, spp = 0, compression = 0, photometric = 0, planar = 0, fill = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // The defaulted getter supplies the TIFF default when the tag is absent, which real files make
    // use of; the plain getter would leave the 0 from the declaration.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fill);
    EXPECT_EQ(X::Width::get(b), static_cast<int32_t>(width));
    EXPECT_EQ(X::Height::get(b), static_cast<int32_t>(height));
    EXPECT_EQ(X::BitsPerSample::get(b), bps);
    EXPECT_EQ(X::SamplesPerPixel::get(b), spp);
    // Codes above 32767 turn negative in a signed 16-bit value: PackBits, 32773, reads as -32763.
    // The cast brings the unsigned code back before the comparison.
    EXPECT_EQ(static_cast<uint16_t>(X::Compression::get(b)), compression);
    EXPECT_EQ(X::Photometric::get(b), photometric);
    EXPECT_EQ(X::PlanarConfig::get(b), planar);
    EXPECT_EQ(X::FillOrder::get(b), fill);
    EXPECT_EQ(X::ByteOrder::get(b), TIFFIsBigEndian(tif) ? 2 : 1);
    EXPECT_EQ(X::BigTiff::get(b), TIFFIsBigTIFF(tif) ? 1 : 0);
    // Stays 0 for the other compressions, and the block is expected to hold 0 for them as well;
    // libtiff has this field only while the Group 3 codec is active.
    uint32_t t4 = 0;
    if (compression == COMPRESSION_CCITTFAX3)
        TIFFGetFieldDefaulted(tif, TIFFTAG_GROUP3OPTIONS, &t4);
    EXPECT_EQ(X::T4Options::get(b), t4);
    // The standard layouts (three or four samples of 1 or 8 bits) are RGB whatever the
    // photometric value says, as in the standard module.
    const bool standardColor = (spp == 3 || spp == 4) && (bps == 1 || bps == 8);
    // CMYK has to be tested first: four samples of 8 bits also meet standardColor and would
    // otherwise count as 3 colours plus an alpha.
    const int colors = photometric == 5 ? 4 : photometric == 2 || standardColor ? 3 : 1;
    EXPECT_EQ(X::ColorSamples::get(b), colors);
    uint16_t extraCount = 0;
    const uint16_t* extras = nullptr;
    // Only the first extra sample decides the alpha kind, and only values 0 to 2 are taken from
    // the tag; a larger one is treated as if the tag were absent.
    const bool extraTag = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extras) &&
                          extraCount > 0 && extras[0] <= 2;
    // -1 means there is no sample beyond the colours, 0 an extra sample of unspecified meaning or
    // without a usable tag. 16-bit RGBA written with extra 2 has 4 > 3 samples and expects 2;
    // plain CMYK has 4 samples for 4 colours and expects -1.
    EXPECT_EQ(X::AlphaKind::get(b), spp > colors ? (extraTag ? extras[0] : 0) : -1);
    const int64_t planeSamples = planar == 2 ? 1 : spp;
    // Bytes of a full image row, even in a tiled file, rounded up to whole bytes: 13 pixels of 2
    // bits are 26 bits, (26 + 7) / 8 = 4. With separate planes a row holds one sample per pixel,
    // so 7 pixels of 16-bit RGB give 14, not 42. The 64-bit arithmetic keeps large widths from
    // overflowing.
    EXPECT_EQ(X::RowBytes::get(b), (int64_t{bps} * planeSamples * width + 7) / 8);

    const bool tiled = TIFFIsTiled(tif) != 0;
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
        // 0 in RowsPerStrip marks a tiled block, just as tile sides of 0, from the initial tw and
        // tl, are expected for strips.
        EXPECT_EQ(X::RowsPerStrip::get(b), 0);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        // Without the tag libtiff reports 2^32 - 1 rows, meaning a single strip; the block is
        // expected to hold the image height instead, which also fits its signed field.
        EXPECT_EQ(X::RowsPerStrip::get(b), static_cast<int32_t>(rps > height ? height : rps));
    }
    EXPECT_EQ(X::TileWidth::get(b), static_cast<int32_t>(tw));
    EXPECT_EQ(X::TileLength::get(b), static_cast<int32_t>(tl));
    // Fatal, as is the size check below: the loop over the chunk table reads entries up to this
    // count and must not run past the block.
    ASSERT_EQ(X::ChunkCount::get(b), static_cast<int32_t>(chunks));
    // The total counts all planes. 17 x 33 pixels in tiles of 16 need 2 x 3 = 6 tiles per plane,
    // so four separate planes give 24 chunks; in the interleaved layout the two counts are equal.
    EXPECT_EQ(X::ChunksPerPlane::get(b) * (planar == 2 ? spp : 1), X::ChunkCount::get(b));
    ASSERT_EQ(o.block.size(), static_cast<std::size_t>(X::blockSize(chunks)));
    // libtiff hands out pointers to its own 64-bit arrays, for classic files too. They belong to
    // tif, so they are used here before the caller closes it.
    const uint64_t* offsets = nullptr;
    const uint64_t* counts = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets));
    ASSERT_TRUE(
        TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts));
    for (uint32_t i = 0; i < chunks; ++i) {
        EXPECT_EQ(X::chunkOffset(b, i), offsets[i]) << i;
        EXPECT_EQ(X::chunkByteCount(b, i), counts[i]) << i;
    }
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
        const uint16_t* channels[3] = {red, green, blue};
        // Entries the depth can address, 4 at 2 bits. Above 8 bits it is 0, so the block's 256
        // colours are then expected to be zero even if the file has a map.
        const int n = bps <= 8 ? 1 << bps : 0;
        // One value above 255 in one channel is enough to treat the complete map as 16-bit. Some
        // writers store 8-bit values in ColorMap; shifting those would turn the palette black, so
        // they are expected unchanged.
        bool wide = false;
        for (const uint16_t* channel : channels) {
            for (int j = 0; j < n; ++j)
                wide = wide || channel[j] > 0xFF;
        }
        for (int ch = 0; ch < 3; ++ch) {
            for (int j = 0; j < 256; ++j) {
                // Entries beyond the file's map are expected to be 0. In a wide map 4099 becomes
                // 4099 >> 8 = 16; in a narrow one 200 stays 200.
                const int want = j >= n ? 0 : wide ? channels[ch][j] >> 8 : channels[ch][j];
                EXPECT_EQ(o.color(ch, j), want) << ch << " " << j;
            }
        }
    }
}

// Every new layout x byte order x strips or tiles x planar configuration x classic or BigTIFF,
// the compression and the size (edge tiles, one row, width 1) turning with the case.
std::vector<Written> writtenMatrix() {
    // The part of a case that is crossed with the other dimensions; extra has the same meaning as
    // in Written.
    struct Layout {
        const char* name;
        uint16_t spp, bps, photometric;
        int extra;
    };
    const Layout layouts[] = {
        {"gray16", 1, 16, 1, -1}, {"gray2", 1, 2, 0, -1},   {"palette2", 1, 2, 3, -1},
        {"grayA8", 2, 8, 1, 2},   {"grayA16", 2, 16, 1, 1}, {"rgb16", 3, 16, 2, -1},
        {"rgba16", 4, 16, 2, 2},  {"rgbAx8", 5, 8, 2, 0},   {"cmyk8", 4, 8, 5, -1},
        {"cmyk16", 4, 16, 5, -1}, {"cmykA8", 5, 8, 5, 2},
    };
    const uint16_t compressions[] = {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE,
                                     COMPRESSION_PACKBITS, COMPRESSION_DEFLATE};
    const uint32_t sizes[][2] = {{1, 1}, {13, 7}, {33, 17}, {40, 20}, {16, 48}};
    const uint32_t rowsPerStrip[] = {1, 3, 0};
    std::vector<Written> out;
    // Counts the generated cases and picks from the smaller tables by remainder, which avoids a
    // full cross product. Size and compression both use turn % 5 and so move in step, while rows
    // per strip uses turn % 3; the same combination of the three returns after 15 cases.
    unsigned turn = 0;
    for (const Layout& l : layouts) {
        for (bool bigEndian : {false, true}) {
            for (bool tiled : {false, true}) {
                // Separate planes mean something only with more than one sample, so the
                // single-sample layouts run with planar 1 alone.
                for (uint16_t planar = 1; planar <= (l.spp > 1 ? 2 : 1); ++planar) {
                    for (bool bigTiff : {false, true}) {
                        // Zeroed first, so fields not set below, such as t4Options, do not carry
                        // over from another case.
                        Written w{};
                        const uint32_t* size = sizes[turn % 5];
                        w.width = size[0];
                        w.height = size[1];
                        w.spp = l.spp;
                        w.bps = l.bps;
                        w.photometric = l.photometric;
                        w.compression = compressions[turn % 5];
                        w.planar = planar;
                        w.tileSide = tiled ? 16 : 0;
                        w.rowsPerStrip = rowsPerStrip[turn % 3];
                        w.bigEndian = bigEndian;
                        w.bigTiff = bigTiff;
                        w.fillOrder = 1;
                        w.extra = l.extra;
                        w.name = std::string(l.name) + (bigEndian ? " MM" : " II") +
                                 (tiled ? " tiles" : " strips") + " planar " +
                                 std::to_string(planar) + (bigTiff ? " BigTIFF" : "") +
                                 " compression " + std::to_string(w.compression) + " " +
                                 std::to_string(w.width) + "x" + std::to_string(w.height);
                        out.push_back(w);
                        ++turn;
                    }
                }
            }
        }
    }
    // The hand-written rows cover what the matrix leaves out: the fax codecs, reversed fill order
    // and 8-bit layouts that are extended only because of their container, planes or tiles.
    for (const Written& c : writtenCases)
        out.push_back(c);
    return out;
}

TEST(ExtendedReaderDifferential, FilesWrittenByLibtiff) {
    const std::vector<Written> cases = writtenMatrix();
    // Guards against a loop that silently shrinks. Three single-sample layouts give 8 cases each
    // and eight others 16 each, 24 + 128 = 152, and the 16 hand-written rows bring it to 168.
    EXPECT_GT(cases.size(), 150u);
    for (const Written& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file = TempFile::reserve();
        writeCase(c, file.path());
        const ReadOutcome o = readDirectory(file.bytes());
        ASSERT_EQ(o.result, resultOk);
        ASSERT_TRUE(o.gotBlock);
        // Without the mark the block would have the standard layout, and the extended accessors
        // used by expectSameAsLibtiff would read the wrong fields.
        ASSERT_TRUE(X::hasMark(o.info()));
        // The check takes a writable pointer, so it works on a copy; comparing that with the
        // original shows that accepting a block leaves its bytes alone.
        std::vector<uint8_t> copy = o.block;
        EXPECT_TRUE(adoptExtendedImageInfo(reinterpret_cast<char*>(copy.data())));
        EXPECT_EQ(copy, o.block) << "adopting changed the block";

        TIFF* tif = TIFFOpen(file.path().c_str(), "r");
        ASSERT_NE(tif, nullptr);
        expectSameAsLibtiff(o, tif);
        TIFFClose(tif);
    }
}

// The real corpus: every file the extended reader keeps in its own layout against libtiff.
TEST(ExtendedReaderDifferential, RealWorldCorpus) {
    // Counts the files really compared. The loop skips refused files and standard blocks, so
    // without the final check the test could pass having compared nothing.
    int extended = 0;
    for (const char* folder : {"/in", "/out"}) {
        for (const auto& entry : std::filesystem::directory_iterator(corpusDir() + folder)) {
            const std::string path = entry.path().string();
            SCOPED_TRACE(path);
            const ReadOutcome o = readDirectory(fileBytes(path));
            if (!o.gotBlock || !X::hasMark(o.info()))
                continue;
            ++extended;
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(tif, nullptr) << "libtiff does not read a file the reader accepts";
            expectSameAsLibtiff(o, tif);
            TIFFClose(tif);
        }
    }
    EXPECT_GT(extended, 0);
    std::printf("corpus files in the extended layout: %d\n", extended);
}

// Refusals of the extended reader, each with the code the kind of file gets.
// The reader's compressions are the extended codec table's rows, no more and no fewer.
TEST(ExtendedReader, CompressionsAreTheCodecTablesRows) {
    // Tries all 65536 codes. The counter is 32 bits wide because a uint16_t would wrap from 0xFFFF
    // to 0 and the loop would never end.
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const uint16_t code = static_cast<uint16_t>(c);
        EXPECT_EQ(isExtendedCompression(static_cast<int16_t>(code)), stripCodecOf(code) != nullptr)
            << c;
    }
}

// Each row builds a small 4 x 4 file with one property the reader does not take, and expects the
// same code from the returned result and from the refusal recorded in the report.
TEST(ExtendedReader, StillRefusedWithTheirCodes) {
    // bits and samples always go into the file; tag, type and value add one more entry. Where the
    // depth or sample count is itself the reason for refusal, that entry is NewSubfileType 0,
    // which changes nothing about the image.
    struct Case {
        const char* name;
        uint16_t tag, type;
        uint32_t value;
        uint16_t bits, samples;
        ImportResult code;
    };
    const Case cases[] = {
        {"JPEG", tagCompression, SHORT, 7, 8, 1, resultUnsupportedEncoding},
        {"old JPEG", tagCompression, SHORT, 6, 8, 1, resultUnsupportedEncoding},
        {"LZMA", tagCompression, SHORT, 34925, 8, 1, resultUnsupportedEncoding},
        {"Zstandard", tagCompression, SHORT, 50000, 8, 1, resultUnsupportedEncoding},
        {"WebP", tagCompression, SHORT, 50001, 8, 1, resultUnsupportedEncoding},
        {"JBIG", tagCompression, SHORT, 34661, 1, 1, resultUnsupportedEncoding},
        {"LERC", tagCompression, SHORT, 34887, 8, 1, resultUnsupportedEncoding},
        {"YCbCr", tagPhotometric, SHORT, 6, 8, 3, resultUnsupportedEncoding},
        {"CIE L*a*b*", tagPhotometric, SHORT, 8, 8, 3, resultUnsupportedEncoding},
        {"LogLuv", tagPhotometric, SHORT, 32845, 16, 3, resultUnsupportedEncoding},
        {"CMYK, other inks", inkSetTag, SHORT, 2, 8, 4, resultUnsupportedEncoding},
        {"float samples", tagSampleFormat, SHORT, 3, 32, 1, resultUnsupportedDepth},
        {"float 16-bit samples", tagSampleFormat, SHORT, 3, 16, 1, resultUnsupportedDepth},
        {"signed samples", tagSampleFormat, SHORT, 2, 16, 1, resultUnsupportedDepth},
        {"12-bit", tagNewSubfileType, LONG, 0, 12, 1, resultUnsupportedDepth},
        {"24-bit", tagNewSubfileType, LONG, 0, 24, 1, resultUnsupportedDepth},
        {"32-bit", tagNewSubfileType, LONG, 0, 32, 1, resultUnsupportedDepth},
        {"16-bit palette", tagPhotometric, SHORT, 3, 16, 1, resultUnsupportedDepth},
        {"2-bit gray + alpha", tagNewSubfileType, LONG, 0, 2, 2, resultUnsupportedDepth},
        {"17 samples", tagNewSubfileType, LONG, 0, 8, 17, resultUnsupportedDepth},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b(BigEndian);
        b.minimal(4, 4).entry(tagBitsPerSample, SHORT, 1, c.bits);
        b.entry(tagSamplesPerPixel, SHORT, 1, c.samples);
        // The other fields have to be plausible, or the file would be refused for a different
        // reason. InkSet matters only for separated images, so that case gets photometric 5; other
        // files of three or more samples get RGB, unless the case sets the photometric itself, as
        // YCbCr does.
        if (c.tag == inkSetTag)
            b.entry(tagPhotometric, SHORT, 1, 5);
        else if (c.samples >= 3 && c.tag != tagPhotometric)
            b.entry(tagPhotometric, SHORT, 1, 2);
        b.entry(c.tag, c.type, 1, c.value);
        DirectoryReport report;
        ReadOptions options;
        options.report = &report;
        const ReadOutcome o = readDirectory(b.build(), options);
        EXPECT_EQ(o.result, c.code);
        // The report is a second path to the answer: its refusal kind, mapped to a code, must
        // agree with what the reader returned.
        EXPECT_EQ(resultOf(report.refusal.kind), c.code);
    }
}

// The chunk table is sized by the geometry and only after its values are known to be in the
// file: a count that lies cannot make the reader ask for more.
TEST(ExtendedReader, ChunkTablesThatLieAreRefusedBeforeAnythingIsSized) {
    // offsetsCount and offsetsAt go unchecked into the TileOffsets entry, so a row can claim a
    // table that the file does not contain.
    struct Case {
        const char* name;
        uint32_t tileSide, offsetsCount, offsetsAt;
        ImportResult code;
    };
    const Case cases[] = {
        {"more tiles than a block can hold", 1, 900000000, 8, resultBadFile},
        {"56 million tiles in a small file", 4, 56250000, 8, resultReadFailed},
        {"fewer tiles than the image needs", 16, 3, 8, resultBadFile},
        {"offsets past the end of the file", 16, 4, 0x7FFFFFF0, resultReadFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b(LittleEndian);
        // Makes the first two counts match the geometry: 30000 / 1 squared is 900000000 tiles and
        // 30000 / 4 squared is 56250000. With tiles of 16 a side of 32 needs 2 x 2 = 4, so a count
        // of 3 is short by one. 30000 still fits a SHORT.
        const uint32_t side = c.tileSide < 16 ? 30000 : 32;
        b.entry(tagImageWidth, SHORT, 1, side).entry(tagImageLength, SHORT, 1, side);
        b.entry(tagTileWidth, SHORT, 1, c.tileSide).entry(tagTileLength, SHORT, 1, c.tileSide);
        b.entryOffset(tagTileOffsets, LONG, c.offsetsCount, c.offsetsAt);
        const ReadOutcome o = readDirectory(b.build());
        EXPECT_EQ(verdict(o), c.code);
        // At most 64 KiB in one request, while 56250000 offsets of 4 bytes would take 225 MB: the
        // refusal has to come before a buffer for the table is requested.
        EXPECT_LE(o.largestHeapRequest, uint64_t{1} << 16);
    }
}

// A little-endian BigTIFF: header, then the directory of the given entries (tag, type, count,
// the 8-byte value field), then `tail`. The directory's offset and entry count may be given.
struct BigEntry {
    uint16_t tag, type;
    // Written as eight little-endian bytes. A value that fits stands in the field itself, a SHORT
    // in its first two bytes; when count times type size exceeds 8, the field is a file position
    // instead.
    uint64_t count, value;
};
std::vector<uint8_t> bigTiffFile(const std::vector<BigEntry>& entries,
                                 const std::vector<uint8_t>& tail = {}, uint64_t ifdOffset = 16,
                                 uint64_t entryCount = UINT64_MAX, uint16_t offsetSize = 8) {
    std::vector<uint8_t> out;
    // Appends the lowest bytes of v, least significant first: put(43, 2) gives 2B 00.
    auto put = [&out](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    out = {'I', 'I'};
    // The BigTIFF header: version 43, the size of an offset, a zero word and the directory's
    // position. With the two order bytes it is 16 bytes long, which is why ifdOffset defaults to
    // 16.
    put(43, 2);
    put(offsetSize, 2);
    put(0, 2);
    put(ifdOffset, 8);
    // UINT64_MAX stands for the true number of entries; another value goes into the file as it is,
    // whatever follows it.
    put(entryCount == UINT64_MAX ? entries.size() : entryCount, 8);
    for (const BigEntry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 8);
        put(e.value, 8);
    }
    put(0, 8); // no next directory
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// BigTIFF's 8-byte counts and offsets, lying or not: what cannot be in the file is refused
// before anything is sized by it.
TEST(ExtendedReader, BigTiffCountsAndOffsets) {
    // The TIFF field type LONG8, an unsigned 64-bit integer.
    constexpr uint16_t long8 = 16;
    // Header 16, entry count 8, five entries of 20 and the next-directory offset 8 make 132. The
    // sum depends on `good` having five entries and has to change with it.
    const uint64_t dataAt = 16 + 8 + 5 * 20 + 8; // just after the directory of five entries
    const std::vector<BigEntry> good = {{tagImageWidth, SHORT, 1, 4},
                                        {tagImageLength, SHORT, 1, 2},
                                        {tagBitsPerSample, SHORT, 1, 8},
                                        {tagStripOffsets, long8, 1, dataAt},
                                        {tagStripByteCounts, long8, 1, 8}};
    // Replaces one entry in a copy of the good directory. Indexes follow the order above: 0 is the
    // width, 3 the strip offsets, 4 the strip byte counts.
    auto with = [&good](std::size_t index, BigEntry e) {
        std::vector<BigEntry> out = good;
        out[index] = e;
        return out;
    };
    // The image is 4 x 2 pixels of 8 bits, hence 8 bytes. In the case with a count of 2^40 the
    // value field is a file position, so these same bytes are read as the one offset needed; only
    // the result is checked there.
    const std::vector<uint8_t> pixels(8, 0x40);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        ImportResult code;
    };
    const Case cases[] = {
        {"one strip, LONG8 offset and count in the entry", bigTiffFile(good, pixels), resultOk},
        {"offsets of 4 bytes", bigTiffFile(good, pixels, 16, UINT64_MAX, 4), resultBadFile},
        {"directory at 2^63", bigTiffFile(good, pixels, uint64_t{1} << 63), resultReadFailed},
        {"2^40 entries", bigTiffFile(good, pixels, 16, uint64_t{1} << 40), resultReadFailed},
        // As libtiff reads it: the values the image needs, the count's others never.
        {"strip offsets: a count of 2^40, one value needed",
         bigTiffFile(with(3, {tagStripOffsets, long8, uint64_t{1} << 40, dataAt}), pixels),
         resultOk},
        {"byte counts: two values, beyond the file",
         bigTiffFile(with(4, {tagStripByteCounts, long8, 2, uint64_t{1} << 62}), pixels),
         resultReadFailed},
        {"width of 2^33",
         bigTiffFile(with(0, {tagImageWidth, long8, 1, uint64_t{1} << 33}), pixels), resultBadFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadOutcome o = readDirectory(c.file);
        EXPECT_EQ(verdict(o), c.code);
        // The bound of 4 KiB holds for accepted files too: the 2^40 offsets claimed by one of them
        // must not show in the size of a request.
        EXPECT_LE(o.largestHeapRequest, uint64_t{1} << 12);
        // Only the first case has known good values throughout, so its block alone is inspected,
        // field by field.
        if (&c == &cases[0]) {
            ASSERT_TRUE(o.gotBlock);
            EXPECT_EQ(X::BigTiff::get(o.info()), 1);
            EXPECT_EQ(X::ChunkCount::get(o.info()), 1);
            EXPECT_EQ(X::chunkOffset(o.info(), 0), dataAt);
            EXPECT_EQ(X::chunkByteCount(o.info(), 0), 8u);
        }
    }
}

// Every file the standard module accepts gives the same block through the extended reader,
// byte for byte: the corpus and the generated matrix.
TEST(ExtendedReader, StandardFilesKeepTheStandardBlock) {
    qvhost::HostOptions options;
    // The comparison covers whole blocks, including bytes neither reader writes, so both hosts
    // have to fill fresh blocks with the same pattern.
    options.freshFill = blockFill(1); // the reader harness's fills, block by block
    options.freshFillStep = 1;
    qvhost::PluginModule module;
    ASSERT_TRUE(module.load(modulePath())) << module.error();
    std::vector<std::string> paths;
    for (const char* folder : {"/in", "/out"}) {
        for (const auto& entry : std::filesystem::directory_iterator(corpusDir() + folder))
            paths.push_back(entry.path().string());
    }
    // Holds the temporary files until the test ends, since their paths are opened only in the
    // later loop.
    std::vector<TempFile> made;
    for (const MatrixCase& c : matrixCases()) {
        // Two of the matrix widths are enough here; the rest would only make the run longer.
        if (c.width != 9 && c.width != 17)
            continue;
        made.push_back(TempFile::reserve());
        writeMatrixFile(c, made.back().path());
        paths.push_back(made.back().path());
    }
    int standard = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        qvhost::ReferenceHost host(options);
        qvhost::PluginDriver driver(module.entry(), host);
        qvhost::FileSlots slots;
        const uint32_t importerId = 0x1234;
        // A refusal by the standard module puts the file outside this test's claim. The slots are
        // released in this branch as well, before the host goes away.
        if (driver.open(path, slots, 0, importerId) != resultOk) {
            driver.release(slots);
            continue;
        }
        ++standard;
        // Copied out before release, because the memory belongs to the host's handle.
        const std::vector<uint8_t> want(*slots.privateData,
                                        *slots.privateData + host.handleSize(slots.privateData));
        driver.release(slots);
        ReadOutcome o = readDirectory(fileBytes(path));
        ASSERT_TRUE(o.gotBlock);
        // The module's block carries the importer id given to open, while readDirectory is not
        // told one. Setting it here leaves the reading itself as the only possible difference.
        Info::ImporterId::set(o.block.data(), importerId);
        EXPECT_EQ(o.block, want);
    }
    EXPECT_GT(standard, 100);
}

// Blocks of the extended layout with one field lying: the extended check refuses each, and the
// standard module refuses every block that carries the mark, lying or not.
TEST(ExtendedReader, KeptBlocksThatLieAreRefusedByBothModules) {
    TempFile file = TempFile::reserve();
    // A 17 x 33 image with an alpha sample, tiles and four planes, so tile sides, alpha kind,
    // planar configuration and chunks per plane all hold values that a lie can contradict.
    writeCase(writtenCases[3], file.path()); // 16-bit RGBA tiles in planes
    const ReadOutcome o = readDirectory(file.bytes());
    ASSERT_TRUE(o.gotBlock);
    // offset is a byte position in the block, and width says how many bytes the false value takes:
    // 2, 4 or 8.
    struct Lie {
        const char* name;
        std::size_t offset;
        int64_t value;
        int width; // bytes
    };
    const Lie lies[] = {
        {"none (the block as written)", 0, 17, 2},
        {"height negative", 0, -1, 2},
        {"width other than the chunks say", 2, 200, 2},
        {"row bytes", 8, 9, 4},
        {"rows per strip in a tiled block", 12, 16, 2},
        {"compression JPEG", 14, 7, 2},
        {"predictor 3", 16, 3, 2},
        {"photometric YCbCr", 18, 6, 2},
        {"bits 12", 22, 12, 2},
        {"samples 1", 24, 1, 2},
        {"samples 40", 24, 40, 2},
        {"byte order 3", 26, 3, 2},
        {"layout version 2", 796, 2, 2},
        {"BigTIFF flag 7", 798, 7, 2},
        {"planar 3", 800, 3, 2},
        {"fill order 0", 802, 0, 2},
        {"colour samples 1", 804, 1, 2},
        {"alpha kind -1 with an alpha sample", 806, -1, 2},
        {"alpha kind 5", 806, 5, 2},
        {"tile width 0", 808, 0, 4},
        {"tile width 40000", 808, 40000, 4},
        {"tile length 1", 812, 1, 4},
        {"chunks per plane", 816, 2, 4},
        {"chunk count larger than the table", 820, 100000, 4},
        {"first chunk offset 0", X::chunksOffset + 8, 0, 8},
    };
    qvhost::PluginModule module;
    ASSERT_TRUE(module.load(modulePath())) << module.error();
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.name);
        std::vector<uint8_t> block = o.block;
        // Offset 0 with value 17 is a marker for the unchanged block and is never stored. Offset 0
        // holds the height, here 33, so storing 17 would itself be a lie.
        if (lie.offset != 0 || lie.value != 17) {
            // The cast picks the integer type and with it the number of bytes stored; a wrong
            // width would also overwrite the neighbouring field.
            if (lie.width == 2)
                storeAt(block.data(), lie.offset, static_cast<int16_t>(lie.value));
            else if (lie.width == 4)
                storeAt(block.data(), lie.offset, static_cast<int32_t>(lie.value));
            else
                storeAt(block.data(), lie.offset, lie.value);
        }
        const bool honest = lie.offset == 0 && lie.value == 17;
        std::vector<uint8_t> adopted = block;
        // Only the unchanged block may be accepted. That row shows the others are refused for
        // their one false field and not for something common to them all.
        EXPECT_EQ(adoptKeptImageInfo(reinterpret_cast<char*>(adopted.data())), honest);
        EXPECT_EQ(adopted, block) << "the check wrote the block";

        // The standard module, handed the block as a kept one: refused, the block untouched.
        qvhost::ReferenceHost host;
        qvhost::PluginDriver driver(module.entry(), host);
        // The handle comes from the host's own callbacks, so the host can account for it and the
        // module can treat it like a block kept from an earlier call.
        const void* memory =
            HostSuites::MemoryCallbacks::get(StdParms::Suites::get(host.stdParms()));
        qvhost::FileSlots slots;
        slots.privateData =
            HostMemoryCallbacks::NewHandle::get(memory)(static_cast<int32_t>(block.size()));
        std::memcpy(*slots.privateData, block.data(), block.size());
        // Setting privateData before open makes the module find a kept block. Even the honest one
        // is refused, since its mark belongs to a layout the standard module does not take.
        EXPECT_EQ(driver.open(file.path(), slots, 0, 9), resultBadFile);
        EXPECT_EQ(0, std::memcmp(*slots.privateData, block.data(), block.size()));
        driver.release(slots);
        // Runs after release, so that the block handed in above has been given back by then.
        expectHostClean(host);
    }
}

} // namespace
} // namespace qvtest

namespace qvtest {
namespace {

// The extended reader under failure, over files of its own layout: every host block, heap
// allocation, seek and read failing in turn ends the reading with the failure's code, no block
// alive and nothing leaked; a read failing in the standard pass included.
TEST(ExtendedReaderFaults, EachFailureInTurn) {
    // Indexes into writtenCases: 16-bit RGB strips in planes as BigTIFF, 2-bit palette tiles in a
    // classic file, and 16-bit CMYK tiles in planes as BigTIFF. Reordering that table changes what
    // is tested here.
    for (const Written& c : {writtenCases[2], writtenCases[7], writtenCases[9]}) {
        TempFile file = TempFile::reserve();
        writeCase(c, file.path());
        const std::vector<uint8_t> bytes = file.bytes();
        // A run without failures gives the number of handle requests, heap allocations and file
        // operations; the loops below then fail each of them once, counting from 1.
        const ReadOutcome clean = readDirectory(bytes);
        ASSERT_TRUE(clean.gotBlock && X::hasMark(clean.info())) << c.name;
        for (int k = 1; k <= static_cast<int>(clean.requestedSizes.size()); ++k) {
            SCOPED_TRACE(c.name + ", newHandle fails at call " + std::to_string(k));
            // Running out of memory is expected as the negated code, whereas the file failures
            // below expect resultReadFailed as it is.
            EXPECT_EQ(verdict(readDirectory(bytes, {true, k})), -resultOutOfMemory);
        }
        for (int k = 1; k <= clean.heapCalls; ++k) {
            SCOPED_TRACE(c.name + ", heap fails at allocation " + std::to_string(k));
            ReadOptions options;
            options.failHeapAt = k;
            const ReadOutcome o = readDirectory(bytes, options);
            EXPECT_EQ(verdict(o), -resultOutOfMemory);
            // The count stops at the failing allocation, so the reader neither retried nor made
            // another request while backing out.
            EXPECT_EQ(o.heapCalls, k) << "went on after a failure";
        }
        // With no file operations counted the loop below would be empty and prove nothing.
        ASSERT_GT(clean.fileCalls, 0);
        for (int k = 1; k <= clean.fileCalls; ++k) {
            SCOPED_TRACE(c.name + ", file fails at operation " + std::to_string(k));
            ReadOptions options;
            options.failFileAt = k;
            const ReadOutcome o = readDirectory(bytes, options);
            EXPECT_EQ(verdict(o), resultReadFailed);
            EXPECT_EQ(o.fileCalls, k) << "went on after a failure";
        }
    }
}

} // namespace
} // namespace qvtest
