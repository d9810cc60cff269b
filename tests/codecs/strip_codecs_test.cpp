// The table of strip codecs, row by row: each row is found by its code and named, the reader's
// list of encodings is the table's, and each decoder row decodes strips libtiff encoded (its own
// test strips) as libtiff does, whole and resumable alike, within its read bound.
#include "codecs/decoder_forms.h"
#include "codecs/strip_codecs.h"
#include "frame/decode_strip.h"
#include "tests/codecs/codec_test_util.h"
#include "tests/codecs/content.h"
#include "tests/codecs/mem_tiff.h"
#include "tests/codecs/reference_decoders.h"
#include "tests/codecs/stream_split.h"
#include "tests/helpers/test_env.h"
#include "tiff/tiff_image_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using codectest::Bytes;
using codectest::stripLayout;

enum class Content { noise, photo, text };

// Each decoder row's test strips: layouts libtiff encodes with the row's compression. A row
// without an entry here fails the walk.
struct RowStrips {
    uint16_t code;
    std::vector<codectest::StripLayout> layouts;
};
std::vector<RowStrips> rowStrips() {
    const int mh = COMPRESSION_CCITTRLE;
    const int white = PHOTOMETRIC_MINISWHITE;
    return {
        {2,
         {stripLayout(1237, 45, 1, 1, 20, mh, 1, white),
          stripLayout(13, 9, 1, 1, 9, mh, 1, white)}},
        {5,
         {stripLayout(301, 40, 3, 8, 16, COMPRESSION_LZW, 1, PHOTOMETRIC_RGB),
          stripLayout(1200, 30, 1, 8, 30, COMPRESSION_LZW),
          stripLayout(77, 20, 1, 1, 7, COMPRESSION_LZW)}},
        {32773,
         {stripLayout(257, 30, 4, 8, 10, COMPRESSION_PACKBITS, 1, PHOTOMETRIC_RGB),
          stripLayout(700, 21, 1, 8, 21, COMPRESSION_PACKBITS),
          stripLayout(99, 20, 1, 1, 6, COMPRESSION_PACKBITS)}},
    };
}

Bytes content(const codectest::StripLayout& l, Content c, uint32_t seed) {
    const auto size = static_cast<std::size_t>(l.rowBytes() * l.height);
    switch (c) {
    case Content::noise: {
        // The encoders' worst case: what the read bound must allow.
        std::mt19937 rng(seed);
        Bytes b(size);
        for (auto& v : b)
            v = static_cast<uint8_t>(rng());
        return b;
    }
    case Content::photo:
        if (l.bitsPerSample == 8)
            return codectest::photoLike(l.width, l.height, l.samples, seed);
        break;
    case Content::text:
        break;
    }
    Bytes page = codectest::textPage(l.width, l.height, seed);
    page.resize(size);
    return page;
}

TEST(StripCodecs, EveryRowIsFoundByItsCodeAndNamedOnce) {
    std::set<uint16_t> codes;
    std::set<std::string> names;
    for (const StripCodec& row : stripCodecs()) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(codes.insert(row.code).second);
        EXPECT_TRUE(names.insert(row.name).second);
        EXPECT_EQ(stripCodecOf(row.code), &row);
        EXPECT_TRUE(TiffImageInfo::isSupportedEncoding(static_cast<int16_t>(row.code), 1, 1, 1));
        const std::string key = row.descriptionKey;
        EXPECT_EQ(key.rfind("$$$/", 0), 0u);
        EXPECT_EQ(key.back(), '\n');
        // Rows stored as they are have no decoder at all; every other row has all of it.
        const bool decodes = row.decode != nullptr;
        EXPECT_EQ(decodes, row.code != uint16_t(TiffImageInfo::compressionNone));
        EXPECT_EQ(row.startStream != nullptr, decodes);
        EXPECT_EQ(row.feedStream != nullptr, decodes);
        EXPECT_EQ(row.stepStream != nullptr, decodes);
        EXPECT_EQ(row.readBound != nullptr, decodes);
        if (!decodes) {
            EXPECT_EQ(stripReadBound(row.code, 8, 8, 8), -1);
        }
    }
    // Codes without a row: not read, no bound.
    for (uint16_t code : {0, 3, 4, 6, 7, 8, 32946, 65535}) {
        EXPECT_EQ(stripCodecOf(code), nullptr) << code;
        EXPECT_FALSE(TiffImageInfo::isSupportedEncoding(static_cast<int16_t>(code), 1, 1, 1));
        EXPECT_EQ(stripReadBound(code, 8, 8, 8), -1);
    }
}

TEST(StripCodecs, EveryDecoderRowDecodesItsStripsAsLibtiffWithinItsBound) {
    codectest::QuietLibtiff quiet;
    const std::vector<RowStrips> tested = rowStrips();
    std::mt19937 rng(27);
    for (const StripCodec& row : stripCodecs()) {
        if (!row.decode)
            continue;
        SCOPED_TRACE(row.name);
        const auto strips = std::find_if(tested.begin(), tested.end(),
                                         [&](const RowStrips& r) { return r.code == row.code; });
        ASSERT_NE(strips, tested.end()) << "no test strips for the row";
        for (const codectest::StripLayout& l : strips->layouts) {
            for (Content c : {Content::noise, Content::photo, Content::text}) {
                SCOPED_TRACE(std::to_string(l.width) + " x " + std::to_string(l.height) +
                             ", content " + std::to_string(int(c)));
                codectest::MemoryFile file = codectest::writeTiff(l, content(l, c, rng()));
                const codectest::StripSet set = codectest::readStrips(file);
                ASSERT_EQ(set.raw.size(), std::size_t(l.stripCount()));
                for (std::size_t s = 0; s < set.raw.size(); ++s) {
                    SCOPED_TRACE("strip " + std::to_string(s));
                    const Bytes& raw = set.raw[s];
                    const int rows = l.rowsInStrip(int(s));
                    EXPECT_LE(int64_t(raw.size()), row.readBound(l.rowBytes(), rows, l.width));
                    const codectest::StripCase strip{
                        &row,   raw.data(), int64_t(raw.size()), rows, int32_t(l.rowBytes()),
                        l.width};
                    const codectest::StripOutcome whole = codectest::decodeWhole(strip);
                    EXPECT_TRUE(whole.decoded);
                    ASSERT_EQ(whole.bytes, set.decoded[s]);
                    // The import's decoding reaches the row through the table.
                    Bytes imported(whole.bytes.size() + 1, 0xA5);
                    const StripDecodeResult r =
                        decodeStrip(codectest::stripCoding(l), raw.data(), int32_t(raw.size()),
                                    imported.data(), int64_t(whole.bytes.size()), rows);
                    EXPECT_TRUE(r.decoded && r.predicted);
                    imported.pop_back();
                    EXPECT_EQ(imported, whole.bytes);
                    const int64_t window = 1 + int64_t(rng() % 3) * l.rowBytes();
                    const int64_t chunk = 1 + int64_t(rng() % 97);
                    const codectest::StripOutcome split = codectest::decodeSplit(
                        strip, [&] { return window; }, [&] { return chunk; });
                    EXPECT_TRUE(split == whole);
                }
            }
        }
    }
}

// A stored strip and the layout it belongs to.
struct StoredStrip {
    std::string from;
    codectest::StripLayout layout;
    int rows;
    Bytes raw;
};

// Every strip of the corpus's PackBits strip files (contiguous samples), as stored: damaged
// ones too, which libtiff refuses to decode.
std::vector<StoredStrip> corpusPackBitsStrips() {
    std::vector<StoredStrip> strips;
    std::ifstream manifest(qvtest::corpusDir() + "/MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line); // the header
    while (std::getline(manifest, line)) {
        std::vector<std::string> f;
        std::stringstream fields(line);
        for (std::string v; std::getline(fields, v, '\t');)
            f.push_back(v);
        if (f.size() < 14 || f[4] != "32773" || f[7] != "1" || f[10] != "strips")
            continue;
        // Width, height, samples, bits and rows per strip; a file without them all is skipped.
        int v[5] = {};
        const int column[5] = {11, 12, 8, 9, 13};
        bool known = true;
        for (int i = 0; i < 5; ++i) {
            char* end = nullptr;
            v[i] = int(std::strtol(f[std::size_t(column[i])].c_str(), &end, 10));
            known = known && end && *end == 0 && v[i] > 0;
        }
        if (!known)
            continue;
        std::ifstream in(qvtest::corpusDir() + "/" + f[0], std::ios::binary);
        codectest::MemoryFile file;
        file.bytes.assign(std::istreambuf_iterator<char>(in), {});
        TIFF* tif = codectest::openMemoryTiff(file, "r");
        if (!tif)
            continue;
        const codectest::StripLayout l =
            stripLayout(v[0], v[1], v[2], v[3], std::min(v[4], v[1]), COMPRESSION_PACKBITS);
        for (int s = 0; s < l.stripCount() && s < int(TIFFNumberOfStrips(tif)); ++s) {
            Bytes raw(std::size_t(std::max<tmsize_t>(TIFFRawStripSize(tif, uint32_t(s)), 0)));
            const tmsize_t n = TIFFReadRawStrip(tif, uint32_t(s), raw.data(), tmsize_t(raw.size()));
            raw.resize(std::size_t(std::max<tmsize_t>(n, 0)));
            strips.push_back({f[0], l, l.rowsInStrip(s), raw});
        }
        TIFFClose(tif);
    }
    return strips;
}

// The dispatch's test seam: each form of PackBits the processor has, forced, decodes the test
// strips and every corpus strip through the import's decoding, into a strip buffer with its
// slack filled with garbage, to the plain decoder's rows (zeros where it stops).
TEST(StripCodecs, EveryPackBitsFormDecodesTestAndCorpusStripsAsThePlainDecoder) {
    codectest::QuietLibtiff quiet;
    std::vector<StoredStrip> strips = corpusPackBitsStrips();
    ASSERT_GT(strips.size(), 20u) << "the corpus's PackBits strips";
    std::mt19937 rng(29);
    for (const RowStrips& r : rowStrips())
        for (const codectest::StripLayout& l : r.layouts)
            for (Content c : {Content::noise, Content::photo, Content::text})
                if (r.code == 32773) {
                    codectest::MemoryFile file = codectest::writeTiff(l, content(l, c, rng()));
                    const codectest::StripSet set = codectest::readStrips(file);
                    for (std::size_t s = 0; s < set.raw.size(); ++s)
                        strips.push_back({"written", l, l.rowsInStrip(int(s)), set.raw[s]});
                }
    struct ForcedForm {
        ~ForcedForm() { (void)forceDecoderForm(DecoderForm::fastest); }
    } restore;
    for (const DecoderForm form : {DecoderForm::avx512, DecoderForm::avx2, DecoderForm::portable}) {
        SCOPED_TRACE(decoderFormName(form));
        if (!forceDecoderForm(form)) {
            std::printf("skipped: this processor has no %s form\n", decoderFormName(form));
            continue;
        }
        for (const StoredStrip& strip : strips) {
            SCOPED_TRACE(strip.from);
            const int64_t rowsBytes = int64_t{strip.rows} * strip.layout.rowBytes();
            Bytes plain(std::size_t(rowsBytes), 0);
            codectest::referencePackBits(strip.raw.data(), int32_t(strip.raw.size()), plain.data(),
                                         int32_t(rowsBytes));
            Bytes ours(std::size_t(rowsBytes + stripDecodeSlack), 0xA5);
            const StripDecodeResult r = decodeStrip(codectest::stripCoding(strip.layout),
                                                    strip.raw.data(), int32_t(strip.raw.size()),
                                                    ours.data(), int64_t(ours.size()), strip.rows);
            EXPECT_TRUE(r.decoded && r.predicted);
            ours.resize(plain.size());
            ASSERT_EQ(ours, plain);
        }
    }
}

} // namespace
