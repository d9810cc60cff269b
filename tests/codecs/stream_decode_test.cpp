// The resumable decoders against the whole-strip ones: every strip, split at random output
// windows and input chunks, gives the whole-strip decode's bytes (zero where it stopped) and
// answer. Strips come from libtiff's encoders, the tests' old-style encoder, cuts and damage of
// those, plain noise, and the real corpus.
#include "codecs/lzw_old_style.h"
#include "codecs/predictor.h"
#include "codecs/strip_codecs.h"

#include "tests/codecs/codec_test_util.h"
#include "tests/codecs/content.h"
#include "tests/codecs/mem_tiff.h"
#include "tests/codecs/old_style_encoder.h"
#include "tests/codecs/stream_split.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

using codectest::Bytes;
using codectest::StripCase;

// Window and chunk sizes: mixed small ones, single bytes, band-sized windows with large chunks,
// and one window for the whole strip with tiny chunks.
struct Splits {
    // Window and chunk sizes both draw from this one generator, so a failing split repeats only
    // when the two kinds of draw come in the same order.
    std::mt19937 rng;
    int kind;
    int64_t rowBytes;
    int64_t window() {
        switch (kind) {
        case 0:
            // Sizes run from 1 to 3 * rowBytes + 1, so a window can end inside a row, on its edge
            // or a byte past the third one: 600-byte rows give 1 to 1801.
            return 1 + static_cast<int64_t>(rng() % static_cast<uint32_t>(3 * rowBytes + 1));
        case 1:
            return 1;
        case 2:
            return 16 * rowBytes;
        default:
            // Far more than any strip holds; decodeSplit cuts it to the bytes still expected plus
            // 7, so the first window has room for the whole strip.
            return int64_t{1} << 40;
        }
    }
    int64_t chunk() {
        switch (kind) {
        case 0:
            return 1 + rng() % 64;
        case 1:
            return 1;
        case 2:
            return 1 + rng() % 70000;
        default:
            return 1 + rng() % 7;
        }
    }
};

::testing::AssertionResult splitsAgree(const StripCase& c, uint32_t seed) {
    // Decoded once, as the reference that each of the four split kinds is measured against.
    const codectest::StripOutcome whole = codectest::decodeWhole(c);
    for (int kind = 0; kind < 4; ++kind) {
        // The output and the input are added because both are walked a byte at a time. A strip of
        // 1200 x 60 gray pixels is 72000 bytes of output alone and skips this kind; the other
        // three still run.
        if (kind == 1 && c.expected() + c.srcLen > 50000)
            continue; // a call per byte: small strips only
        // Each kind seeds its own generator, so skipping kind 1 leaves the splits of kinds 2 and 3
        // unchanged.
        Splits s{std::mt19937(seed + static_cast<uint32_t>(kind)), kind, c.rowBytes};
        const codectest::StripOutcome split = codectest::decodeSplit(
            c, [&] { return s.window(); }, [&] { return s.chunk(); });
        // Checked before the answer and the bytes: runSplit reports some broken rules as a
        // refusal, which would otherwise show up as a mere difference in answers.
        if (!split.protocolKept)
            return ::testing::AssertionFailure() << "protocol broken, split kind " << kind;
        // A refusal is a good result here as long as both decoders refuse; damaged strips rely on
        // that.
        if (split.decoded != whole.decoded)
            return ::testing::AssertionFailure() << "answer " << split.decoded << ", whole "
                                                 << whole.decoded << ", kind " << kind;
        // Both outcomes hold expected() bytes, so one index serves both. Bytes a decoder did not
        // reach are zero in each and are compared too, which shows up a decoder that stopped at
        // another place.
        for (size_t i = 0; i < whole.bytes.size(); ++i)
            if (split.bytes[i] != whole.bytes[i])
                return ::testing::AssertionFailure() << "byte " << i << " of " << whole.bytes.size()
                                                     << " is " << int(split.bytes[i]) << ", whole "
                                                     << int(whole.bytes[i]) << ", kind " << kind;
    }
    return ::testing::AssertionSuccess();
}

// Takes an int because layouts and libtiff's macros carry one. A compression without a decoder
// aborts the run in codecRow, so only pass those that have a row.
const StripCodec* codecOf(int compression) {
    return codectest::codecRow(static_cast<uint16_t>(compression));
}

// The case borrows raw's bytes, so raw must outlive it. The row count is an argument of its own so
// that a test can ask for more or fewer rows than the strip was encoded with.
StripCase caseOf(const codectest::StripLayout& l, const Bytes& raw, int rows) {
    return {codecOf(l.compression),
            raw.data(),
            static_cast<int64_t>(raw.size()),
            rows,
            static_cast<int32_t>(l.rowBytes()),
            l.width};
}

// A strip as it is, cut at random places and with random bytes changed.
void checkVariants(const StripCase& c, const Bytes& raw, std::mt19937& rng, int variants) {
    // The untouched strip goes first, so a plain decoding difference is reported before any damage
    // is tried. ASSERT_TRUE returns from this helper only; the calling test carries on.
    ASSERT_TRUE(splitsAgree(c, rng()));
    for (int v = 0; v < variants; ++v) {
        Bytes changed = raw;
        if (v % 2 == 0 && !changed.empty()) {
            // The new length is 0 to size - 1, so a cut strip is always shorter and may be empty.
            changed.resize(rng() % changed.size());
        } else {
            // One to four bytes are overwritten. The emptiness test guards the modulo, as an empty
            // strip on an even variant lands here as well.
            for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n && !changed.empty(); ++k)
                changed[rng() % changed.size()] = static_cast<uint8_t>(rng());
        }
        // Codec, rows and row size stay those of the intact strip, so a cut stream is still asked
        // for the full output.
        StripCase d = c;
        d.src = changed.data();
        d.srcLen = static_cast<int64_t>(changed.size());
        ASSERT_TRUE(splitsAgree(d, rng())) << "variant " << v << ", " << changed.size() << " bytes";
    }
}

constexpr int rle = COMPRESSION_CCITTRLE;

TEST(StreamDecode, EncodedStripsAndTheirDamageDecodeAsWhole) {
    codectest::QuietLibtiff quiet;
    using codectest::stripLayout;
    // Each layout has as many rows per strip as the image has rows, so the image is a single strip
    // and raw[0] below holds all of it.
    struct Case {
        const char* name;
        codectest::StripLayout layout;
        int content; // 0 photo, 1 palette, 2 text
    } cases[] = {
        {"LZW RGB", stripLayout(300, 40, 3, 8, 40, COMPRESSION_LZW, 1, PHOTOMETRIC_RGB), 0},
        {"LZW RGBA predictor", stripLayout(257, 30, 4, 8, 30, COMPRESSION_LZW, 2, PHOTOMETRIC_RGB),
         0},
        {"LZW palette, table resets", stripLayout(1200, 60, 1, 8, 60, COMPRESSION_LZW), 1},
        {"PackBits gray", stripLayout(700, 30, 1, 8, 30, COMPRESSION_PACKBITS), 1},
        {"PackBits RGB", stripLayout(200, 20, 3, 8, 20, COMPRESSION_PACKBITS, 1, PHOTOMETRIC_RGB),
         0},
        {"modified Huffman", stripLayout(1237, 60, 1, 1, 60, rle, 1, PHOTOMETRIC_MINISWHITE), 2},
        {"modified Huffman narrow", stripLayout(13, 40, 1, 1, 40, rle, 1, PHOTOMETRIC_MINISWHITE),
         2},
    };
    // One generator serves all cases in turn, so a case added in the middle changes the damage
    // done to those after it.
    std::mt19937 rng(77);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const codectest::StripLayout& l = k.layout;
        const Bytes image = k.content == 0   ? codectest::photoLike(l.width, l.height, l.samples, 3)
                            : k.content == 1 ? codectest::paletteLike(l.width, l.height, 4)
                                             : codectest::textPage(l.width, l.height, 5);
        codectest::MemoryFile file = codectest::writeTiff(l, image);
        const codectest::StripSet strips = codectest::readStrips(file);
        const Bytes& raw = strips.raw[0];
        // 24 variants are 12 cuts and 12 overwrites, on top of the intact strip.
        checkVariants(caseOf(l, raw, l.rowsInStrip(0)), raw, rng, 24);
        // The same strip with more rows asked than it holds, and fewer.
        ASSERT_TRUE(splitsAgree(caseOf(l, raw, l.rowsInStrip(0) + 3), rng()));
        // With half the rows, 20 of 40 say, input is left over when the output is complete: the
        // stream has to end there and not report another full window.
        ASSERT_TRUE(splitsAgree(caseOf(l, raw, l.rowsInStrip(0) / 2), rng()));
    }
}

TEST(StreamDecode, OldStyleLzwDecodesAsWhole) {
    std::mt19937 rng(78);
    const Bytes photo = codectest::photoLike(200, 30, 3, 8);
    Bytes runs;
    // Runs of 700 equal bytes with the values 0, 31, 62 and so on; the last, 8 * 31 = 248, still
    // fits a byte and is 400 long.
    for (int i = 0; i < 6000; ++i)
        runs.push_back(static_cast<uint8_t>((i / 700) * 31));
    // The cast gives both pointers the same type, without which the braced list has no single
    // element type.
    for (const Bytes* rows : {&photo, static_cast<const Bytes*>(&runs)}) {
        for (const Bytes& stream : {codectest::oldStyle(*rows), codectest::oldStyle(*rows, 300),
                                    codectest::oldStyle(*rows, 0, 40)}) {
            // Makes sure the encoder's stream is taken for the old form, so that the comparison
            // below exercises that path.
            ASSERT_TRUE(isOldStyleLzw(stream.data(), static_cast<int32_t>(stream.size())));
            // A photo row is 200 pixels of 3 bytes, giving 18000 / 600 = 30 rows; the runs give
            // 6000 / 600 = 10.
            const int32_t rowBytes = 600;
            const auto rowCount = static_cast<int32_t>(rows->size() / rowBytes);
            checkVariants({codecOf(COMPRESSION_LZW), stream.data(),
                           static_cast<int64_t>(stream.size()), rowCount, rowBytes, 0},
                          stream, rng, 12);
        }
    }
}

TEST(StreamDecode, NoiseDecodesAsWhole) {
    std::mt19937 rng(79);
    const std::vector<const StripCodec*> decoders = codectest::decoderRows();
    for (int i = 0; i < 300; ++i) {
        // At least one byte, so writing noise[0] below is in range.
        Bytes noise(1 + rng() % 3000);
        for (auto& b : noise)
            b = static_cast<uint8_t>(rng());
        // Streams opening as LZW of either form do, now and then.
        if (i % 3 == 1) {
            noise[0] = 0x80;
        } else if (i % 3 == 2 && noise.size() >= 2) {
            noise[0] = 0;
            // Sets the lowest bit only and leaves the other seven random.
            noise[1] |= 1;
        }
        const StripCodec* codec = decoders[std::size_t(i) % decoders.size()];
        const int32_t width = 1 + static_cast<int32_t>(rng() % 300);
        // A codec of row windows needs the row size that follows from its width, 13 pixels making
        // 2 bytes; for the others any size from 1 to 500 will do.
        const int32_t rowBytes =
            codec->rowWindows ? (width + 7) >> 3 : 1 + static_cast<int32_t>(rng() % 500);
        // Zero rows can come up, which asks for no output at all.
        const int32_t rows = static_cast<int32_t>(rng() % 40);
        ASSERT_TRUE(splitsAgree(
            {codec, noise.data(), static_cast<int64_t>(noise.size()), rows, rowBytes, width},
            rng()))
            << "noise " << i;
    }
    // An empty strip, and a strip asked for nothing.
    const uint8_t one = 0x80;
    for (const StripCodec* codec : decoders) {
        // 64 pixels of one bit are 8 bytes, so the same row size and width suit every decoder.
        ASSERT_TRUE(splitsAgree({codec, &one, 0, 4, 8, 64}, 1));
        ASSERT_TRUE(splitsAgree({codec, &one, 1, 0, 8, 64}, 1));
    }
}

// Prediction is undone row by row, so bands of any rows give the whole strip's result.
TEST(StreamDecode, PredictionByBandsEqualsWholeStrip) {
    std::mt19937 rng(80);
    for (int stride : {1, 2, 3, 4, 5}) {
        const int32_t width = 1 + static_cast<int32_t>(rng() % 200);
        const int32_t rows = 1 + static_cast<int32_t>(rng() % 50);
        const int64_t rowLength = int64_t{width} * stride;
        Bytes whole(static_cast<size_t>(rowLength * rows));
        for (auto& b : whole)
            b = static_cast<uint8_t>(rng());
        // Copied before the next call, which undoes the prediction in place and would leave no
        // predicted bytes to band.
        Bytes banded = whole;
        ASSERT_TRUE(undoHorizontalPrediction(whole.data(), static_cast<int64_t>(whole.size()),
                                             stride, width, rows));
        for (int32_t r = 0; r < rows;) {
            // Bands of 1 to 17 rows, the last cut to the rows that remain.
            const int32_t n = std::min<int32_t>(rows - r, 1 + static_cast<int32_t>(rng() % 17));
            ASSERT_TRUE(undoHorizontalPrediction(banded.data() + r * rowLength, n * rowLength,
                                                 stride, width, n));
            r += n;
        }
        EXPECT_EQ(banded, whole) << "stride " << stride;
    }
}

// The first image's strips of every corpus file with a resumable compression (the first few
// and the last strip of each).
TEST(StreamDecode, CorpusStripsDecodeAsWhole) {
    const char* root = std::getenv("QUORVANE_CORPUS");
    if (root == nullptr || !std::filesystem::exists(root))
        GTEST_SKIP() << "no corpus";
    codectest::QuietLibtiff quiet;
    TIFFSetErrorHandler(nullptr);
    std::mt19937 rng(81);
    int strips = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        const std::string ext = entry.path().extension().string();
        if (ext != ".tif" && ext != ".tiff" && ext != ".TIF")
            continue;
        TIFF* tif = TIFFOpen(entry.path().c_str(), "r");
        if (tif == nullptr)
            continue;
        // TIFFGetField leaves its variable alone when the tag is absent, so a missing width or
        // height stays zero and the file is turned away below.
        uint16_t compression = 0, bits = 1, samples = 1, planar = 1;
        uint32_t width = 0, height = 0, rowsPerStrip = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        const bool resumable = compression == COMPRESSION_LZW ||
                               compression == COMPRESSION_PACKBITS || compression == rle;
        if (!resumable || TIFFIsTiled(tif) || width == 0 || width > 32767 || height == 0) {
            TIFFClose(tif);
            continue;
        }
        // Zero rows per strip counts as one strip for the whole image, and a value above the
        // height, as libtiff's default for a missing tag is, is cut to the height.
        const uint32_t perStrip = std::min(rowsPerStrip == 0 ? height : rowsPerStrip, height);
        // Rounded up to whole bytes: 13 one-bit pixels give (13 + 7) / 8 = 2. With separate planes
        // a strip holds one sample per pixel.
        const int64_t rowBytes =
            (int64_t{width} * bits * (planar == PLANARCONFIG_CONTIG ? samples : 1) + 7) / 8;
        const auto count = static_cast<uint32_t>(TIFFNumberOfStrips(tif));
        for (uint32_t s = 0; s < count; ++s) {
            // Of ten strips, 0, 1, 2 and 9 are decoded.
            if (s >= 3 && s + 1 != count)
                continue;
            const uint64_t size = TIFFRawStripSize64(tif, s);
            if (size == 0 || size > (64u << 20))
                continue;
            // Strip numbers run on through separate planes, so the remainder brings each plane
            // back to row 0. With 100 rows in strips of 16 a plane has 7 strips: strip 6 starts at
            // row 96 and holds 4 rows, strip 8 starts at row 16.
            const uint32_t first = (s % ((height + perStrip - 1) / perStrip)) * perStrip;
            const auto rows = static_cast<int32_t>(std::min(perStrip, height - first));
            if (rows > 32767 || rows * rowBytes > (32 << 20))
                continue;
            Bytes raw(static_cast<size_t>(size));
            const tmsize_t got = TIFFReadRawStrip(tif, s, raw.data(), static_cast<tmsize_t>(size));
            if (got <= 0)
                continue;
            // Keeps only the bytes really read, so the decoders never see the zero filling after a
            // short read.
            raw.resize(static_cast<size_t>(got));
            const StripCase c{codecOf(compression),
                              raw.data(),
                              static_cast<int64_t>(raw.size()),
                              rows,
                              static_cast<int32_t>(rowBytes),
                              static_cast<int32_t>(width)};
            ASSERT_TRUE(splitsAgree(c, rng())) << entry.path() << " strip " << s;
            ++strips;
        }
        TIFFClose(tif);
    }
    RecordProperty("strips", strips);
    // A corpus that is present but yields no strip fails, as the test would otherwise pass without
    // comparing anything.
    EXPECT_GT(strips, 0);
}

} // namespace
