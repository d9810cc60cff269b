// The Deflate strip decoder against libtiff: strips libtiff writes with Deflate (either code,
// levels 1, 6 and 9, with and without horizontal prediction, one-row and many-row strips, odd
// widths) and the corpus's Deflate files decode, whole and resumably, to exactly the rows
// TIFFReadEncodedStrip gives.
#include "codecs/extended_strip_codecs.h"
#include "codecs/predictor.h"

#include "tests/codecs/codec_test_util.h"
#include "tests/codecs/content.h"
#include "tests/codecs/mem_tiff.h"
#include "tests/codecs/stream_split.h"
#include "tests/helpers/libtiff_writer.h"
#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using codectest::Bytes;

// Aborts on a code the table lacks, since a reference return leaves no way to report a miss.
const StripCodec& deflateRow(uint16_t code) {
    for (const StripCodec& row : extendedStripCodecs())
        if (row.code == code)
            return row;
    std::abort();
}

// Writes the image into memory through libtiff and returns the finished file. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value.
codectest::MemoryFile writeDeflate(const qvtest::LibtiffStrips& image, int level,
                                   const Bytes& rows) {
    codectest::MemoryFile file;
    TIFF* tif = codectest::openMemoryTiff(file, "w");
    EXPECT_NE(tif, nullptr);
    EXPECT_TRUE(qvtest::setStripTags(tif, image));
    // The quality tag belongs to libtiff's Deflate codec and is known only once the compression is
    // set, so it follows setStripTags.
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_ZIPQUALITY, level), 1);
    EXPECT_TRUE(qvtest::writeEncodedStrips(tif, image, rows.data()));
    // Closing writes the directory, so the file's bytes are complete only after this call.
    TIFFClose(tif);
    return file;
}

// Every strip of the file decoded by the row, whole and through windows and chunks of a few
// sizes, with the prediction undone as the import does, against libtiff's rows.
void expectLibtiffRows(codectest::MemoryFile& file, const StripCodec& row, int samples, int width,
                       int bits, bool predicted, int64_t rowBytes) {
    const codectest::StripSet strips = codectest::readStrips(file);
    for (size_t s = 0; s < strips.raw.size(); ++s) {
        SCOPED_TRACE("strip " + std::to_string(s));
        const Bytes& want = strips.decoded[s];
        // The last strip may hold fewer rows, so the count comes from the decoded size: 333 bytes
        // at 111 bytes a row give 3 rows.
        const int32_t rows = static_cast<int32_t>(int64_t(want.size()) / rowBytes);
        const codectest::StripCase c{
            &row, strips.raw[s].data(),           static_cast<int64_t>(strips.raw[s].size()),
            rows, static_cast<int32_t>(rowBytes), width};
        // The decoder's output still carries the prediction, libtiff's rows do not. The lambda
        // works on a copy, so whole.bytes stays as decoded for the comparison with split below.
        auto undo = [&](Bytes b) {
            if (predicted && bits == 8)
                undoHorizontalPrediction(b.data(), int64_t(b.size()), samples, width, rows);
            return b;
        };
        const codectest::StripOutcome whole = codectest::decodeWhole(c);
        EXPECT_TRUE(whole.decoded);
        EXPECT_TRUE(undo(whole.bytes) == want);
        // One-byte windows stop the decoder after each output byte and rowBytes stops it at row
        // ends, while 4093, a prime, falls out of step with multi-byte rows.
        for (const int64_t w : {int64_t{1}, rowBytes, int64_t{4093}})
            for (const int64_t k : {int64_t{1}, int64_t{61}, int64_t{1} << 20}) {
                const codectest::StripOutcome split = codectest::decodeSplit(
                    c, [w] { return w; }, [k] { return k; });
                EXPECT_TRUE(split == whole) << "window " << w << ", chunk " << k;
            }
    }
}

// Runs 4 layouts, 2 codes, 3 levels and 2 predictors, 48 files in all, each written by libtiff,
// read back strip by strip and compared.
TEST(DeflateLibtiff, MadeStripsMatchLibtiff) {
    codectest::QuietLibtiff quiet;
    struct Layout {
        const char* name;
        uint32_t width, height;
        uint16_t samples;
        uint32_t rowsPerStrip;
        uint16_t photometric;
    };
    // A one-pixel row has no left neighbour, so prediction leaves it unchanged. The 23 RGB rows in
    // strips of 5 end with a strip of 3, and the RGBA image puts 255 * 130 * 4 = 132,600 bytes
    // into a single strip, well past Deflate's 32 KiB window.
    const Layout layouts[] = {
        {"gray, width 1, one-row strips", 1, 9, 1, 1, PHOTOMETRIC_MINISBLACK},
        {"RGB, width 37, 5-row strips", 37, 23, 3, 5, PHOTOMETRIC_RGB},
        {"gray, width 301, one-row strips", 301, 7, 1, 1, PHOTOMETRIC_MINISBLACK},
        {"RGBA, width 255, one strip", 255, 130, 4, 0, PHOTOMETRIC_RGB},
    };
    for (const Layout& l : layouts)
        for (const uint16_t code : {uint16_t{COMPRESSION_ADOBE_DEFLATE}, uint16_t{32946}})
            for (const int level : {1, 6, 9})
                for (const uint16_t predictor : {uint16_t{1}, uint16_t{2}}) {
                    SCOPED_TRACE(std::string(l.name) + ", code " + std::to_string(code) +
                                 ", level " + std::to_string(level) + ", predictor " +
                                 std::to_string(predictor));
                    qvtest::LibtiffStrips image;
                    image.width = l.width;
                    image.height = l.height;
                    image.samples = l.samples;
                    image.rowsPerStrip = l.rowsPerStrip;
                    image.compression = code;
                    image.predictor = predictor;
                    image.photometric = l.photometric;
                    // The seed depends on width and level alone, so both codes and both predictors
                    // compress the same pixels.
                    const Bytes rows = codectest::photoLike(int(l.width), int(l.height), l.samples,
                                                            l.width + level);
                    codectest::MemoryFile file = writeDeflate(image, level, rows);
                    expectLibtiffRows(file, deflateRow(code), l.samples, int(l.width), 8,
                                      predictor == 2, image.rowBytes());
                }
}

TEST(DeflateLibtiff, CorpusFilesMatchLibtiff) {
    codectest::QuietLibtiff quiet;
    for (const char* name : {"out/bw-deflate.tiff", "out/outarray.tif"}) {
        SCOPED_TRACE(name);
        std::ifstream in(qvtest::corpusDir() + "/" + name, std::ios::binary);
        // ASSERT ends the test at the first file that cannot be opened, before the steps that need
        // its contents.
        ASSERT_TRUE(in.good());
        codectest::MemoryFile file;
        file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        codectest::StripTags t;
        ASSERT_TRUE(codectest::readStripTags(file, &t));
        // expectLibtiffRows undoes prediction for 8-bit samples only, so a predicted file of
        // another depth must stop here instead of failing as a decoder mismatch.
        ASSERT_TRUE(t.predictor == 1 || t.bits == 8);
        expectLibtiffRows(file, deflateRow(t.compression), t.samples, int(t.width), t.bits,
                          t.predictor == 2, t.rowBytes);
    }
}

} // namespace
