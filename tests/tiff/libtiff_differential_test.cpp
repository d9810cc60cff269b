// Directory reader against libtiff: files that libtiff writes, and the shared real-world corpus,
// must give the fields, strip table and palette that libtiff reports.
#include "tests/tiff/reader_harness.h"

#include "tests/helpers/corpus_changes.h"
#include "tests/helpers/test_env.h"

#include <tiffio.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace qvtest {
namespace {

namespace Info = TiffImageInfo;

// Libtiff's message handlers are process-wide; a null handler makes it print nothing, so
// deliberately odd files do not flood the test output.
struct QuietLibtiff {
    QuietLibtiff() {
        TIFFSetWarningHandler(nullptr);
        TIFFSetErrorHandler(nullptr);
    }
};
// A namespace-scope object, so its constructor runs during static initialization, before these
// tests open a file. Nothing here restores the handlers, so other tests in the same program lose
// libtiff's messages too.
const QuietLibtiff quietLibtiff;

// Where libtiff rewrites what the file says and the reader keeps it.
enum Divergence : unsigned {
    // The values are separate bits, so one file can carry several; none leaves every comparison in
    // force.
    none = 0,
    photometricRewritten = 1, // libtiff drops a palette photometric that the layout cannot use
    byteCountsRecomputed = 2, // libtiff replaces byte counts it finds implausible
};

// Compares a block that the reader returned with what libtiff reports for the same file.
void expectSameAsLibtiff(const ReadOutcome& o, TIFF* tif, unsigned divergence = none) {
    // TIFFGetField is variadic and writes through these pointers unchecked, so each variable must
    // have exactly the width libtiff uses for its tag: 32 bits for the sizes and rows per strip,
    // 16 for the rest.
    uint32_t width = 0, height = 0, rps = 0;
    uint16_t bps = 0, spp = 0, compression = 0, photometric = 0, predictor = 0;
    // A failed ASSERT returns from this helper only. The caller carries on and still reaches its
    // TIFFClose.
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height));
    // The Defaulted form fills in the TIFF default when the tag is absent, for example 1 bit and 1
    // sample, so the reader must apply the same defaults.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    // libtiff knows Predictor only for codecs that use it.
    if (!TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor))
        predictor = 1;
    // When the tag is absent libtiff gives the largest 32-bit value, which the clamp further down
    // turns into the image height.
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    // Photometric has no default in libtiff. Without the tag the reader is expected to report 1.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = 1;

    EXPECT_EQ(Info::Width::get(o.info()), static_cast<int32_t>(width));
    EXPECT_EQ(Info::Height::get(o.info()), static_cast<int32_t>(height));
    EXPECT_EQ(Info::BitsPerSample::get(o.info()), bps);
    EXPECT_EQ(Info::SamplesPerPixel::get(o.info()), spp);
    EXPECT_EQ(static_cast<uint16_t>(Info::Compression::get(o.info())), compression);
    if (!(divergence & photometricRewritten)) {
        EXPECT_EQ(Info::Photometric::get(o.info()), photometric);
    }
    EXPECT_EQ(Info::Predictor::get(o.info()), predictor);
    // Compared with a constant, not with libtiff: every block checked here must report contiguous
    // samples.
    EXPECT_EQ(Info::PlanarConfig::get(o.info()), 1);
    EXPECT_EQ(Info::ByteOrder::get(o.info()), TIFFIsBigEndian(tif) ? 2 : 1);
    // Zero and anything above the height both mean one strip for the whole image, and the reader
    // must report the clamped figure. A 64-row file with 4294967295 rows per strip gives 64.
    const uint32_t expectedRps = rps == 0 || rps > height ? height : rps;
    EXPECT_EQ(Info::RowsPerStrip::get(o.info()), static_cast<int32_t>(expectedRps));
    // Rows are padded to whole bytes: 15 pixels of 4 bits are 60 bits, and (60 + 7) / 8 gives 8
    // bytes. Starting from uint64_t keeps the product from wrapping at 32 bits.
    EXPECT_EQ(Info::RowBytes::get(o.info()),
              static_cast<int32_t>((uint64_t{bps} * spp * width + 7) / 8));

    const uint32_t strips = TIFFNumberOfStrips(tif);
    // Fatal on a mismatch, because the loop below uses libtiff's count to index the reader's strip
    // table.
    ASSERT_EQ(o.stripCount(), static_cast<int32_t>(strips));
    // The block must be exactly as large as its strip count calls for, neither short nor padded.
    EXPECT_EQ(o.block.size(), Info::blockSize(strips));
    // Libtiff returns pointers to arrays it owns. They stay valid only while tif is open, so the
    // caller closes it after this function returns.
    const uint64_t* offsets = nullptr;
    const uint64_t* counts = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets));
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
    for (uint32_t i = 0; i < strips; ++i) {
        ASSERT_EQ(o.offset(static_cast<int32_t>(i)), static_cast<int32_t>(offsets[i])) << i;
        // Only the byte count is exempt; the offset of the same strip has already been checked.
        if (divergence & byteCountsRecomputed)
            continue;
        ASSERT_EQ(o.byteCount(static_cast<int32_t>(i)), static_cast<int32_t>(counts[i])) << i;
    }

    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    // Libtiff returns three arrays of 1 << bps entries each. Depths above 8 bits are left out,
    // since the palette compared here has 256 entries per channel.
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) && bps <= 8) {
        const int n = 1 << bps;
        const uint16_t* channels[3] = {red, green, blue};
        // One decision for the whole palette: a single value above 0xFF in any channel marks all
        // three as 16-bit. Deciding per channel would scale a dark channel differently from the
        // others.
        bool wide = false;
        for (const uint16_t* ch : channels) {
            for (int j = 0; j < n; ++j)
                wide = wide || ch[j] > 0xFF;
        }
        for (int c = 0; c < 3; ++c) {
            for (int j = 0; j < 256; ++j) {
                // A 16-bit palette keeps its high byte, so 0x2525 becomes 0x25; an 8-bit one is
                // taken as it is. Entries past the file's own must be zero: for a 4-bit image that
                // is 16 to 255.
                const int expected = j >= n ? 0 : wide ? channels[c][j] >> 8 : channels[c][j];
                ASSERT_EQ(o.color(c, j), expected) << "channel " << c << " entry " << j;
            }
        }
    }
}

// One file for libtiff to write. The table below fills the fields by position, so a new field must
// keep this order or every row needs changing.
struct WrittenCase {
    const char* name;
    uint32_t width, height;
    uint16_t spp, bps, photometric, compression, predictor;
    uint32_t rowsPerStrip; // 0: libtiff's default
    bool bigEndian;
};

// Each case is written and closed, read by the directory reader from its bytes, then reopened with
// libtiff for the comparison.
TEST(DirectoryReaderDifferential, FilesWrittenByLibtiff) {
    // Many widths do not fill whole bytes, and many heights are not a multiple of the strip
    // height, so row rounding and a short last strip are both exercised.
    const WrittenCase cases[] = {
        {"bilevel, min-is-white", 37, 11, 1, 1, 0, COMPRESSION_NONE, 1, 4, false},
        {"bilevel, modified Huffman", 40, 9, 1, 1, 0, COMPRESSION_CCITTRLE, 1, 3, true},
        {"bilevel PackBits", 64, 64, 1, 1, 1, COMPRESSION_PACKBITS, 1, 0, true},
        {"4-bit palette", 15, 6, 1, 4, 3, COMPRESSION_NONE, 1, 2, false},
        {"8-bit palette LZW", 20, 20, 1, 8, 3, COMPRESSION_LZW, 1, 7, true},
        {"gray LZW with predictor", 33, 17, 1, 8, 1, COMPRESSION_LZW, 2, 3, true},
        {"RGB PackBits", 21, 10, 3, 8, 2, COMPRESSION_PACKBITS, 1, 5, false},
        {"RGB LZW, one strip", 50, 30, 3, 8, 2, COMPRESSION_LZW, 2, 30, false},
        {"RGBA LZW with predictor", 9, 12, 4, 8, 2, COMPRESSION_LZW, 2, 4, true},
        {"RGB 1-bit", 17, 5, 3, 1, 2, COMPRESSION_NONE, 1, 2, false},
        {"4 x 1 bit", 13, 5, 4, 1, 2, COMPRESSION_NONE, 1, 1, true},
        {"wide, one row per strip", 3000, 40, 3, 8, 2, COMPRESSION_NONE, 1, 1, true},
        {"default rows per strip", 700, 90, 1, 8, 1, COMPRESSION_NONE, 1, 0, false},
    };
    for (const WrittenCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file = TempFile::reserve();
        {
            // "b" and "l" fix the byte order of the file whatever the machine's own order is.
            TIFF* tif = TIFFOpen(file.path().c_str(), c.bigEndian ? "wb" : "wl");
            ASSERT_NE(tif, nullptr);
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.width);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.height);
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.spp);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bps);
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression));
            // Must follow the compression tag: libtiff accepts Predictor only once a codec that
            // uses it has been selected.
            if (c.predictor != 1)
                TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
            // Photometric 2 accounts for three samples, so the fourth has to be declared as an
            // extra one.
            if (c.spp == 4) {
                const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
                TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
            }
            // The default is worked out from the row size, so width, depth and samples must be set
            // before this call. It may exceed the image height, which the row count below and the
            // comparison's clamp both allow for.
            const uint32_t rps = c.rowsPerStrip ? c.rowsPerStrip : TIFFDefaultStripSize(tif, 0);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
            std::vector<uint16_t> map[3];
            if (c.photometric == 3) {
                for (int ch = 0; ch < 3; ++ch) {
                    for (int j = 0; j < (1 << c.bps); ++j) {
                        // Multiplying by 257 repeats the byte in both halves: channel 1, entry 1
                        // gives 87, stored as 0x5757, and its high byte is 87 again. The step of
                        // 50 per channel makes swapped channels show up.
                        map[ch].push_back(static_cast<uint16_t>(((j * 37 + ch * 50) & 0xFF) * 257));
                    }
                }
                TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
            }
            const uint64_t rowBytes = (uint64_t{c.bps} * c.spp * c.width + 7) / 8;
            // Rounds up: 11 rows in strips of 4 give (11 + 3) / 4 = 3 strips.
            const uint32_t strips = (c.height + rps - 1) / rps;
            for (uint32_t s = 0; s < strips; ++s) {
                // The last strip holds only the rows that are left, 3 in the case of 11 rows by 4.
                const uint32_t rows = std::min(rps, c.height - s * rps);
                std::vector<uint8_t> data(rowBytes * rows);
                for (std::size_t i = 0; i < data.size(); ++i) {
                    data[i] = static_cast<uint8_t>(i * 7 + s);
                }
                // libtiff writes modified Huffman only as raw data; the reader does not decode.
                const tmsize_t written =
                    c.compression == COMPRESSION_CCITTRLE
                        ? TIFFWriteRawStrip(tif, s, data.data(), static_cast<tmsize_t>(data.size()))
                        : TIFFWriteEncodedStrip(tif, s, data.data(),
                                                static_cast<tmsize_t>(data.size()));
                // Libtiff returns -1 when a write fails, so an incomplete file is never compared.
                ASSERT_GE(written, 0);
            }
            // Closing writes the directory to disk; the bytes read below would lack it otherwise.
            TIFFClose(tif);
        }
        const ReadOutcome o = readDirectory(file.bytes());
        // Fatal, because the comparison reads fields out of a block that exists only after a
        // successful read.
        ASSERT_EQ(verdict(o), resultOk);
        TIFF* tif = TIFFOpen(file.path().c_str(), "rc");
        ASSERT_NE(tif, nullptr);
        expectSameAsLibtiff(o, tif);
        TIFFClose(tif);
    }
}

// Tiled files as libtiff writes them (TileOffsets, no strip tags) are refused as an encoding
// the importer does not read.
TEST(DirectoryReaderDifferential, TiledFilesWrittenByLibtiffAreRefused) {
    for (const bool bigEndian : {false, true}) {
        for (const uint16_t compression : {COMPRESSION_NONE, COMPRESSION_LZW}) {
            SCOPED_TRACE(std::string(bigEndian ? "MM" : "II") + " compression " +
                         std::to_string(compression));
            TempFile file = TempFile::reserve();
            {
                TIFF* tif = TIFFOpen(file.path().c_str(), bigEndian ? "wb" : "wl");
                ASSERT_NE(tif, nullptr);
                // The u suffix matters: the call is variadic and libtiff fetches these sizes as
                // 32-bit unsigned values.
                TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40u);
                TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 30u);
                TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
                TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
                TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
                TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
                TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
                TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
                std::vector<uint8_t> tile(16 * 16, 0x3C);
                // A 40 x 30 image in 16 x 16 tiles needs 3 x 2 = 6. Edge tiles are stored at full
                // size, so one 256-byte buffer serves for all.
                for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t)
                    ASSERT_GE(TIFFWriteEncodedTile(tif, t, tile.data(),
                                                   static_cast<tmsize_t>(tile.size())),
                              0);
                TIFFClose(tif);
            }
            TIFF* tif = TIFFOpen(file.path().c_str(), "r");
            ASSERT_NE(tif, nullptr);
            // Confirms that the file really is tiled, so the refusal below is tested on the layout
            // it is meant for.
            EXPECT_TRUE(TIFFIsTiled(tif));
            TIFFClose(tif);
            const ReadOutcome o = readDirectory(file.bytes());
            EXPECT_EQ(verdict(o), resultUnsupportedEncoding);
            // The refusal must come before any host memory is requested.
            EXPECT_EQ(o.requestedSizes, std::vector<int32_t>{});
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The real-world corpus

ImportResult expectedCode(const std::string& text) {
    static const std::map<std::string, ImportResult> codes = {
        {"ok", resultOk},
        {"resultBadFile", resultBadFile},
        {"resultUnsupportedEncoding", resultUnsupportedEncoding},
        {"resultReadFailed", resultReadFailed},
        {"resultUnsupportedDepth", resultUnsupportedDepth},
    };
    // Only the first word counts, so a manifest entry may carry a remark after a space. Without a
    // space, find gives npos and the whole text is kept.
    const std::string word = text.substr(0, text.find(' '));
    auto it = codes.find(word);
    // -1 stands for an unknown word, which the corpus test rejects, so no real result code may
    // have that value.
    return it == codes.end() ? -1 : it->second;
}

// Keys must match the manifest's file column exactly. An entry lifts only the named check for that
// file; the others still apply.
const std::map<std::string, unsigned> corpusDivergences = {
    {"in/clusterfuzz-testcase-minimized-ImagingTiffFuzzer-5965016805539840.tiff",
     photometricRewritten},
    {"in/tiff_wrong_bits_per_sample.tiff", byteCountsRecomputed},
};

// The two tags that change what the samples mean, stored in every integer type and count and
// in both byte orders: wherever libtiff opens the file, the reader refuses it exactly when
// libtiff reads samples other than unsigned integers or bits lowest first.
TEST(DirectoryReaderDifferential, SampleFormatAndFillOrderAsLibtiffReadsThem) {
    const uint16_t types[] = {BYTE, SHORT, LONG, SBYTE, SSHORT, SLONG};
    // An empty list leaves the tag out. The counts deliberately disagree with the samples per
    // pixel in places, and {1, 1, 2} mixes formats within a pixel.
    const std::vector<std::vector<uint32_t>> sampleFormats = {
        {}, {1}, {2}, {3}, {4}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {1, 1, 2}, {1, 1, 1, 1}};
    const std::vector<std::vector<uint32_t>> fillOrders = {{}, {1}, {2}, {2, 2}};
    int compared = 0;
    for (const TiffByteOrder order : {LittleEndian, BigEndian})
        for (const uint16_t type : types)
            for (const uint32_t spp : {1u, 3u}) {
                for (const auto& values : sampleFormats)
                    for (const auto& fill : fillOrders) {
                        // With both tags absent there is nothing to test. That leaves 10 x 4 - 1 =
                        // 39 combinations for each byte order, type and sample count.
                        if (values.empty() && fill.empty())
                            continue;
                        TiffBuilder b(order);
                        b.entry(tagImageWidth, SHORT, 1, 5);
                        b.entry(tagImageLength, SHORT, 1, 3);
                        b.entry(tagSamplesPerPixel, SHORT, 1, spp);
                        b.entryValues(tagBitsPerSample, SHORT, std::vector<uint32_t>(spp, 8));
                        b.entry(tagPhotometric, SHORT, 1, spp == 3 ? 2 : 1);
                        if (!fill.empty())
                            b.entryValues(tagFillOrder, type, fill);
                        if (!values.empty())
                            b.entryValues(tagSampleFormat, type, values);
                        // A single strip for the 5 x 3 image: 15 bytes with one sample, 45 with
                        // three.
                        b.strips({std::vector<uint8_t>(15 * spp, 0x5A)});
                        const TempFile file = b.writeTempFile();
                        TIFF* tif = TIFFOpen(file.path().c_str(), "r");
                        // Libtiff refuses some of these combinations. There is then no reference
                        // answer, so the reader's verdict is not checked.
                        if (tif == nullptr)
                            continue;
                        uint16_t format = 1, fillOrder = 1;
                        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
                        TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
                        TIFFClose(tif);
                        // FillOrder is tested first, so a file with both tags unusual must be
                        // refused for its encoding: FillOrder 2 with SampleFormat 3 expects
                        // resultUnsupportedEncoding, not resultUnsupportedDepth.
                        const ImportResult expected =
                            fillOrder == FILLORDER_LSB2MSB ? resultUnsupportedEncoding
                            : format != SAMPLEFORMAT_UINT  ? resultUnsupportedDepth
                                                           : resultOk;
                        SCOPED_TRACE(std::string(order == BigEndian ? "MM" : "II") + " type " +
                                     std::to_string(type) + ", " + std::to_string(spp) +
                                     " samples, " + std::to_string(values.size()) +
                                     " SampleFormat values from " +
                                     std::to_string(values.empty() ? 0 : values[0]) +
                                     ", FillOrder count " + std::to_string(fill.size()));
                        EXPECT_EQ(verdict(readDirectory(file.bytes())), expected)
                            << "libtiff: SampleFormat " << format << ", FillOrder " << fillOrder;
                        ++compared;
                    }
            }
    std::printf("files compared with libtiff: %d\n", compared);
    // At most 2 x 6 x 2 x 39 = 936 files are built. The floor keeps the test from passing when
    // libtiff refuses nearly all of them and little is compared.
    EXPECT_GT(compared, 200);
}

TEST(DirectoryReaderDifferential, RealWorldCorpus) {
    const std::string dir = corpusDir();
    std::ifstream manifest(dir + "/MANIFEST.tsv");
    // The corpus is optional: without its manifest the test is skipped, not failed.
    if (!manifest)
        GTEST_SKIP() << "no corpus at " << dir;
    std::string line;
    std::getline(manifest, line);
    std::vector<std::string> header;
    {
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, '\t');)
            header.push_back(f);
    }
    // Columns are looked up by header name, so the manifest may reorder them or gain new ones. A
    // name that is not found gives header.size().
    const auto column = [&](const char* name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) -
                                        header.begin());
    };
    const std::size_t fileColumn = column("file"), openColumn = column("expected_open");
    ASSERT_LT(openColumn, header.size());

    int compared = 0;
    while (std::getline(manifest, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string f; std::getline(s, f, '\t');)
            fields.push_back(f);
        // Passes over blank lines and rows too short to hold an expectation.
        if (fields.size() <= openColumn)
            continue;
        const std::string path = dir + "/" + fields[fileColumn];
        SCOPED_TRACE(fields[fileColumn]);
        // An entry in the change list takes precedence over the manifest's own expectation for
        // that file.
        const CorpusChange* change = corpusChange(fields[fileColumn]);
        const ImportResult expected =
            expectedCode(change ? change->expectedOpen : fields[openColumn]);
        // Catches a misspelt or new result name here, before it could look like a wrong verdict
        // from the reader.
        ASSERT_NE(expected, -1) << "unknown expectation " << fields[openColumn];

        const ReadOutcome o = readDirectory(fileBytes(path));
        ASSERT_EQ(verdict(o), expected);
        // Refused files have had their verdict checked and have no block to compare.
        if (expected != resultOk)
            continue;
        // "c": strips as the file has them, not chopped into smaller ones.
        TIFF* tif = TIFFOpen(path.c_str(), "rc");
        // Libtiff may refuse a file that the reader accepts; that is not counted as a failure.
        if (tif == nullptr)
            continue;
        uint32_t width = 0, height = 0;
        // Files whose size libtiff cannot give, or that it sees as tiled, have no strip table to
        // compare. They skip the block but still reach TIFFClose.
        if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) &&
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) && !TIFFIsTiled(tif)) {
            auto d = corpusDivergences.find(fields[fileColumn]);
            expectSameAsLibtiff(o, tif, d == corpusDivergences.end() ? none : d->second);
            ++compared;
        }
        TIFFClose(tif);
    }
    std::printf("corpus files compared with libtiff: %d\n", compared);
    // Guards against a corpus that is mostly missing or a libtiff that opens too few files, either
    // of which would let the loop pass with little compared.
    EXPECT_GT(compared, 100);
}

} // namespace
} // namespace qvtest
