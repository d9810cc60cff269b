// The fax decoders against libtiff: pages libtiff encodes (group 3 one- and two-dimensional,
// group 4, with and without fill bits and EOLs, either fill order, many widths) and the real
// corpus's fax pages decode to exactly the rows TIFFReadEncodedStrip gives; cut and damaged
// strips stay in bounds and keep what they decode consistent with the whole strip.
#include "codecs/ccitt_fax.h"
#include "codecs/fill_order.h"
#include "codecs/strip_codecs.h"

#include "tests/codecs/codec_test_util.h"
#include "tests/codecs/content.h"
#include "tests/codecs/fax_pages.h"
#include "tests/codecs/fax_split.h"
#include "tests/codecs/mem_tiff.h"
#include "tests/codecs/stream_split.h"
#include "tests/helpers/bit_string.h"
#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using codectest::Bytes;
using codectest::codingOf;
using codectest::ExactInput;
using codectest::FaxPage;
using codectest::GuardedOutput;
using codectest::writeFax;

// RandomSmallPagesDecodeAsLibtiffDecodes casts a number from 0 to 4 to this type, so a change in
// the count of enumerators has to be matched there.
enum class Content { text, sparse, noise, black, stripes };

// Draws a page of packed rows, leftmost pixel in the top bit, with each row starting on a byte.
// The same arguments give the same page, so a failure can be repeated from its seed. Bits after
// the last pixel end up 0, which lets callers compare whole bytes with decoded rows.
Bytes makeRows(int width, int height, Content content, uint32_t seed) {
    const size_t stride = static_cast<size_t>((width + 7) / 8);
    Bytes b(stride * static_cast<size_t>(height), 0);
    std::mt19937 rng(seed);
    switch (content) {
    case Content::text:
        b = codectest::textPage(width, height, seed);
        break;
    case Content::sparse:
        // ANDing three draws leaves each bit set with a chance of 1 in 8, so short black runs
        // stand between longer white ones.
        for (auto& x : b)
            x = static_cast<uint8_t>(rng() & rng() & rng());
        break;
    case Content::noise:
        for (auto& x : b)
            x = static_cast<uint8_t>(rng());
        break;
    case Content::black:
        std::fill(b.begin(), b.end(), 0xFF);
        break;
    // The period is 23 pixels and a bar is 9 to 13 wide. From row 8 to row 9 the shift goes from 8
    // * 1 / 3 = 2 to 9 * 2 / 3 = 6, so bars move 4 pixels left while their width grows from 12 to
    // 13.
    case Content::stripes: // slanted bars and runs that cross bytes: vertical modes of every kind
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if ((x + (y * (y % 7)) / 3) % 23 < 9 + y % 5)
                    b[size_t(y) * stride + size_t(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        break;
    }
    // Bits past a row's last pixel are 0 in what either decoder gives.
    const int tail = static_cast<int>(stride * 8) - width;
    // Width 7 leaves one spare bit and the mask 0xFE; a width that is a multiple of 8 leaves none,
    // and its last byte is kept whole. Noise and the 0xFF fill set these bits, so this has to come
    // after the drawing.
    if (tail > 0)
        for (int y = 0; y < height; ++y)
            b[(size_t(y) + 1) * stride - 1] &= static_cast<uint8_t>(0xFF << tail);
    return b;
}

// Decodes one strip from an exactly sized copy into a guarded output prefilled with fill.
int32_t decodeOne(const Bytes& raw, int rows, int width, FaxCoding coding, GuardedOutput& out) {
    ExactInput in(raw);
    // Sized anew for each strip from its width, with no spare entries that could hide a write past
    // the amount faxScratchEntries promises.
    std::vector<int32_t> scratch(static_cast<size_t>(faxScratchEntries(width)));
    return decodeFax(in.data(), in.size(), out.data(), out.size(), rows, width, coding,
                     scratch.data(), static_cast<int64_t>(scratch.size()));
}

// Decodes each stored strip by itself and compares it with the strip libtiff decoded at the same
// index. The strips must be in page order, since the row count is worked out from the index. A
// failed ASSERT leaves this function only, so the calling test goes on with its next page.
void expectSameStrips(const codectest::StripSet& strips, int width, int height, int rowsPerStrip,
                      FaxCoding coding) {
    const size_t stride = static_cast<size_t>((width + 7) / 8);
    for (size_t s = 0; s < strips.raw.size(); ++s) {
        SCOPED_TRACE("strip " + std::to_string(s));
        // The last strip may be short: 300 rows in strips of 64 give four full strips and one of
        // 300 - 256 = 44.
        const int rows = std::min(rowsPerStrip, height - int(s) * rowsPerStrip);
        // Prefilled with a value other than 0, so that a white byte the decoder forgets to store
        // doesn't pass as decoded.
        GuardedOutput out(stride * size_t(rows), 0xA5);
        ASSERT_EQ(decodeOne(strips.raw[s], rows, width, coding, out), rows);
        ASSERT_EQ(out.bytes(), strips.decoded[s]);
        ASSERT_TRUE(out.canariesIntact());
    }
}

// These are libtiff's tag values, as FaxPage takes them; codingOf and faxCodingOf turn them into
// the decoder's FaxCoding.
constexpr int g3 = COMPRESSION_CCITTFAX3;
constexpr int g4 = COMPRESSION_CCITTFAX4;
constexpr uint32_t twoD = GROUP3OPT_2DENCODING;
constexpr uint32_t fill = GROUP3OPT_FILLBITS;
constexpr int lsb = FILLORDER_LSB2MSB;
constexpr int msb = FILLORDER_MSB2LSB;
// Without RTC no run of EOLs closes a group 3 strip, so the decoder has to stop by the row count.
constexpr int noRtc = FAXMODE_NORTC;
constexpr int classic = FAXMODE_CLASSIC;

struct PageCase {
    const char* name;
    // The initializers below give width, height, rows per strip, compression, options, fill order,
    // fax mode and vertical resolution, in that order; those left out keep FaxPage's defaults. The
    // resolution matters for two-dimensional group 3: libtiff writes a one-dimensional row at
    // least every 2 rows at low resolution (98) and every 4 at high.
    FaxPage page;
    Content content;
};

// Widths of 1, 7 and 8 test rows of a byte or less, and the widths of thousands need make-up codes
// or hold very many changes. Some pages split unevenly: 40 rows in strips of 13 leave a last strip
// of a single row.
const PageCase pageCases[] = {
    {"G4 text page 1728", {1728, 400, 400, g4}, Content::text},
    {"G4 text page 2481, strips of 64", {2481, 300, 64, g4}, Content::text},
    {"G4 noise, width 7", {7, 90, 30, g4}, Content::noise},
    {"G4 width 1", {1, 50, 50, g4}, Content::noise},
    {"G4 width 8, one row", {8, 1, 1, g4}, Content::noise},
    {"G4 stripes across bytes 1000", {1000, 120, 120, g4}, Content::stripes},
    {"G4 sparse 2050, FillOrder 2", {2050, 80, 80, g4, 0, lsb}, Content::sparse},
    {"G4 black rows 5000", {5000, 20, 20, g4}, Content::black},
    {"G4 noise 4961, rows of many changes", {4961, 12, 12, g4}, Content::noise},
    {"G3 1-D text 1728", {1728, 300, 100, g3}, Content::text},
    {"G3 1-D fill bits, FillOrder 2", {1728, 200, 200, g3, fill, lsb}, Content::text},
    {"G3 1-D sparse 1237", {1237, 60, 60, g3, 0, msb}, Content::sparse},
    {"G3 1-D width 1", {1, 40, 13, g3}, Content::noise},
    {"G3 1-D width 7, RTC absent", {7, 40, 40, g3, 0, msb, noRtc}, Content::noise},
    {"G3 1-D black 3000", {3000, 10, 10, g3, fill}, Content::black},
    {"G3 2-D K=4 text", {1728, 300, 300, g3, twoD}, Content::text},
    {"G3 2-D K=2 text", {1728, 300, 300, g3, twoD, msb, classic, 98}, Content::text},
    {"G3 2-D fill bits, FillOrder 2", {2000, 150, 50, g3, twoD | fill, lsb}, Content::stripes},
    {"G3 2-D K=2 fill bits noise 8",
     {8, 64, 64, g3, twoD | fill, msb, classic, 98},
     Content::noise},
    {"G3 2-D width 1, one row", {1, 1, 1, g3, twoD}, Content::noise},
    {"G3 2-D 2561 sparse, no RTC", {2561, 70, 70, g3, twoD, msb, noRtc}, Content::sparse},
    {"G3 2-D 6000 noise", {6000, 8, 8, g3, twoD | fill}, Content::noise},
};

TEST(FaxLibtiff, MadePagesDecodeAsLibtiffDecodes) {
    codectest::QuietLibtiff quiet;
    for (const PageCase& c : pageCases) {
        SCOPED_TRACE(c.name);
        const FaxPage& p = c.page;
        const Bytes rows = makeRows(p.width, p.height, c.content, 99);
        codectest::MemoryFile file = writeFax(p, rows);
        const codectest::StripSet strips = codectest::readStrips(file);
        // Strips hold whole rows and rows start on bytes, so the decoded strips joined in order
        // are the page itself.
        Bytes whole;
        for (const Bytes& d : strips.decoded)
            whole.insert(whole.end(), d.begin(), d.end());
        // Settles the reference first: if libtiff's round trip fails, the page or its writing is
        // at fault, and comparing our decoder with it would say nothing.
        ASSERT_EQ(whole, rows) << "libtiff does not read back what it wrote";
        expectSameStrips(strips, p.width, p.height, p.rowsPerStrip,
                         codingOf(p.compression, p.options, p.fillOrder));
    }
}

// The same pages through the codec table's fax rows: whole strips and the resumable form in
// windows of whole rows and small chunks, within the rows' read bound. The rows decode their
// compression's plain coding; any other goes by faxCodingOf.
TEST(FaxLibtiff, TableRowsDecodeMadePagesAsLibtiffDecodes) {
    codectest::QuietLibtiff quiet;
    std::mt19937 rng(28);
    for (const PageCase& c : pageCases) {
        SCOPED_TRACE(c.name);
        const FaxPage& p = c.page;
        const StripCodec* row = stripCodecOf(static_cast<uint16_t>(p.compression));
        ASSERT_NE(row, nullptr);
        const FaxCoding coding =
            faxCodingOf(static_cast<uint16_t>(p.compression), p.options, p.fillOrder == lsb);
        // What the table row decodes when it is told nothing else: no options and MSB-first bytes.
        // Only a page whose scheme or bit order differs from this needs its own coding passed
        // along.
        const FaxCoding plain = faxCodingOf(static_cast<uint16_t>(p.compression), 0, false);
        const bool isPlain =
            coding.scheme == plain.scheme && coding.reversedBits == plain.reversedBits;
        codectest::MemoryFile file = writeFax(p, makeRows(p.width, p.height, c.content, 99));
        const codectest::StripSet strips = codectest::readStrips(file);
        const int32_t stride = (p.width + 7) / 8;
        for (size_t s = 0; s < strips.raw.size(); ++s) {
            SCOPED_TRACE("strip " + std::to_string(s));
            const Bytes& raw = strips.raw[s];
            const int rows = std::min(p.rowsPerStrip, p.height - int(s) * p.rowsPerStrip);
            // Tested on real encoder output, including noise, which can take more bytes encoded
            // than as plain rows.
            EXPECT_LE(int64_t(raw.size()), row->readBound(stride, rows, p.width));
            codectest::StripCase strip{row, raw.data(), int64_t(raw.size()), rows, stride, p.width};
            // Left unset for a plain page, so that the table row's own coding is what gets tested.
            // The pointer refers to the page's coding, which outlives every strip of the loop.
            if (!isPlain)
                strip.faxCoding = &coding;
            const codectest::StripOutcome whole = codectest::decodeWhole(strip);
            EXPECT_TRUE(whole.decoded);
            // The whole decode is compared with libtiff first; the split decode then only has to
            // equal the whole one.
            ASSERT_EQ(whole.bytes, strips.decoded[s]);
            // Counted in bytes here, so it must be a multiple of the stride to hold whole rows. It
            // is drawn once per strip, from 1 to 3 rows, while the chunk size of 1 to 61 bytes is
            // drawn anew at each call.
            const int64_t window = int64_t(1 + rng() % 3) * stride;
            const codectest::StripOutcome split = codectest::decodeSplit(
                strip, [&] { return window; }, [&] { return int64_t(1 + rng() % 61); });
            EXPECT_TRUE(split == whole);
        }
    }
    // A fax strip filled by its fewest bytes: rows that repeat the row above, a bit each.
    EXPECT_GE(stripCodecOf(4)->fillableRows(1, 1, 1), 8);
    // The stream's own scratch holds the widest row a block can have.
    EXPECT_GE(faxStreamScratchEntries, faxScratchEntries(stripStreamWidestRow));
}

// Small pages of every coding, fill order, fill bits and content at random widths and heights.
TEST(FaxLibtiff, RandomSmallPagesDecodeAsLibtiffDecodes) {
    codectest::QuietLibtiff quiet;
    std::mt19937 rng(31337);
    // Indexed by i % 3 together with the options below: 0 is one-dimensional group 3, 1 is
    // two-dimensional group 3 and 2 is group 4, so each gets 40 of the 120 pages.
    const int compressions[] = {g3, g3, g4};
    for (int i = 0; i < 120; ++i) {
        FaxPage p;
        // All the draws come from one generator, so their order fixes the pages: a draw added or
        // removed here changes every page after it.
        p.width = 1 + int(rng() % 300);
        p.height = 1 + int(rng() % 40);
        // Between 1 and the page height, so there is at least one full strip and often a shorter
        // last one.
        p.rowsPerStrip = 1 + int(rng() % uint32_t(p.height));
        p.compression = compressions[i % 3];
        p.options = (i % 3 == 1 ? twoD : 0) | (rng() % 2 ? fill : 0);
        p.fillOrder = rng() % 2 ? lsb : msb;
        p.faxMode = rng() % 2 ? classic : noRtc;
        // Picks between libtiff's two spacings of one-dimensional rows: 98 gives K=2 and 196 gives
        // K=4. It makes a difference only for two-dimensional group 3.
        p.yResolution = rng() % 2 ? 98.0f : 196.0f;
        const auto content = static_cast<Content>(rng() % 5);
        SCOPED_TRACE("page " + std::to_string(i) + ": " + std::to_string(p.width) + " x " +
                     std::to_string(p.height));
        const Bytes rows = makeRows(p.width, p.height, content, rng());
        codectest::MemoryFile file = writeFax(p, rows);
        const codectest::StripSet strips = codectest::readStrips(file);
        expectSameStrips(strips, p.width, p.height, p.rowsPerStrip,
                         codingOf(p.compression, p.options, p.fillOrder));
    }
}

// A fax directory's strips as stored and as libtiff decodes them.
struct FaxDirectory {
    std::string name;
    // Here rowsPerStrip is already cut down to the height, so it can be multiplied by a strip
    // index without overflow for a page in one strip.
    int width = 0, height = 0, rowsPerStrip = 0;
    FaxCoding coding{};
    codectest::StripSet strips;
};

// Every fax directory of the corpus's files.
std::vector<FaxDirectory> corpusFaxDirectories() {
    std::vector<FaxDirectory> found;
    for (const char* name :
         {"in/ccitt.tif", "out/fax2d.tif", "out/group3_1d.tif", "out/testfax4.tiff"}) {
        TIFF* tif = TIFFOpen((qvtest::corpusDir() + "/" + name).c_str(), "r");
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The file is
        // then skipped, and the directory count in the corpus test fails as well.
        EXPECT_NE(tif, nullptr) << name;
        if (tif == nullptr)
            continue;
        do {
            // TIFFGetField stores through untyped variadic pointers, so these widths must match
            // the tags: 16 bits for compression and fill order, 32 for the rest. The zeros remain
            // where a tag is absent.
            uint16_t compression = 0, fillOrder = 0;
            uint32_t width = 0, height = 0, rowsPerStrip = 0, options = 0;
            TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
            // In a do-while loop, continue jumps to the condition, so TIFFReadDirectory still
            // moves on to the next directory and a page of another compression can't stall the
            // loop.
            if (compression != g3 && compression != g4)
                continue;
            TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
            // An absent tag yields libtiff's default of 2^32 - 1, meaning one strip for the whole
            // page; the min with the height below makes it a usable row count. FillOrder likewise
            // falls back to MSB-first.
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            TIFFGetFieldDefaulted(tif, TIFFTAG_FILLORDER, &fillOrder);
            // Asked for group 3 only; for group 4 the options stay 0.
            if (compression == g3)
                TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options);
            FaxDirectory d;
            d.name = std::string(name) + " directory " + std::to_string(TIFFCurrentDirectory(tif));
            d.width = int(width);
            d.height = int(height);
            d.rowsPerStrip = int(std::min(rowsPerStrip, height));
            d.coding = codingOf(compression, options, fillOrder);
            for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
                // Raw strips keep the file's bit order, because libtiff doesn't reverse them on
                // this path. That is why the coding above has to carry the fill order.
                Bytes raw(TIFFGetStrileByteCount(tif, s));
                EXPECT_EQ(TIFFReadRawStrip(tif, s, raw.data(), tmsize_t(raw.size())),
                          tmsize_t(raw.size()));
                const uint32_t rows =
                    std::min(uint32_t(d.rowsPerStrip), height - s * uint32_t(d.rowsPerStrip));
                Bytes decoded(size_t(rows) * size_t((width + 7) / 8));
                // Reading exactly the strip's own rows makes a short or failed libtiff decode
                // visible here, before it can serve as a reference.
                EXPECT_EQ(TIFFReadEncodedStrip(tif, s, decoded.data(), tmsize_t(decoded.size())),
                          tmsize_t(decoded.size()));
                // The two lists grow together, so one index finds both the stored and the decoded
                // form of a strip.
                d.strips.raw.push_back(std::move(raw));
                d.strips.decoded.push_back(std::move(decoded));
            }
            found.push_back(std::move(d));
        } while (TIFFReadDirectory(tif));
        TIFFClose(tif);
    }
    return found;
}

TEST(FaxLibtiff, CorpusPagesDecodeAsLibtiffDecodes) {
    codectest::QuietLibtiff quiet;
    const std::vector<FaxDirectory> directories = corpusFaxDirectories();
    // Guards against a pass on too little: with files or directories missing, the loop below would
    // just compare fewer strips.
    EXPECT_EQ(directories.size(), 9u) << "six of ccitt.tif and three single pages";
    for (const FaxDirectory& d : directories) {
        SCOPED_TRACE(d.name);
        expectSameStrips(d.strips, d.width, d.height, d.rowsPerStrip, d.coding);
    }
}

// Cut strips decode a prefix of whole rows and report it; flipped bytes change rows, never the
// bounds. Either way the rows not reported stay as the caller left them.
TEST(FaxLibtiff, CutAndDamagedStripsStayInBounds) {
    codectest::QuietLibtiff quiet;
    // Each page is 120 rows in one strip of 120, so strip 0 is the whole page. Width 1237 leaves 3
    // spare bits in each 155-byte row.
    const PageCase cases[] = {
        {"G4", {1237, 120, 120, g4}, Content::text},
        {"G3 1-D", {1237, 120, 120, g3}, Content::text},
        {"G3 2-D fill bits, FillOrder 2", {1237, 120, 120, g3, twoD | fill, lsb}, Content::text},
    };
    std::mt19937 rng(4242);
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FaxPage& p = c.page;
        codectest::MemoryFile file = writeFax(p, makeRows(p.width, p.height, c.content, 5));
        const codectest::StripSet strips = codectest::readStrips(file);
        const Bytes& raw = strips.raw[0];
        const Bytes& good = strips.decoded[0];
        const FaxCoding coding = codingOf(p.compression, p.options, p.fillOrder);
        const size_t stride = size_t((p.width + 7) / 8);
        int lastRows = 0;
        // Cuts grow by 1 to 41 bytes, but the min makes sure that the full length is also tried:
        // with 100 bytes and a cut at 90, the next is at most 100. From the full length the cut
        // steps one past it, which ends the loop.
        for (size_t cut = 0; cut <= raw.size();
             cut = cut == raw.size() ? cut + 1 : std::min(raw.size(), cut + 1 + rng() % 41)) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            GuardedOutput out(good.size(), 0x5A);
            const int32_t rows = decodeOne(Bytes(raw.begin(), raw.begin() + ptrdiff_t(cut)),
                                           p.height, p.width, coding, out);
            ASSERT_TRUE(out.canariesIntact());
            // As lastRows starts at 0, this also rules out a -1: a cut strip is a short result,
            // not an error.
            ASSERT_GE(rows, lastRows) << "a longer strip decodes no fewer rows";
            lastRows = rows;
            const Bytes got = out.bytes();
            const size_t done = size_t(rows) * stride;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + ptrdiff_t(done), good.begin()));
            // Includes the row in which the input ran out: a partly decoded row must not leave
            // anything in the output.
            ASSERT_TRUE(std::all_of(got.begin() + ptrdiff_t(done), got.end(),
                                    [](uint8_t x) { return x == 0x5A; }));
        }
        // The last cut was the uncut strip, so every row must have come out.
        EXPECT_EQ(lastRows, p.height);
        for (int i = 0; i < 300; ++i) {
            // Each round starts again from the good strip and hits 1 to 8 random bytes. The XOR
            // value is never 0, so a single hit always changes its byte.
            Bytes damaged = raw;
            for (int f = 0; f < 1 + i % 8; ++f)
                damaged[rng() % damaged.size()] ^= uint8_t(1 + rng() % 255);
            GuardedOutput out(good.size(), 0x5A);
            const int32_t rows = decodeOne(damaged, p.height, p.width, coding, out);
            ASSERT_TRUE(out.canariesIntact());
            // Damage can turn one code word into another, so the rows reported are not compared
            // with the good ones; only the count and the untouched remainder are certain.
            ASSERT_GE(rows, 0);
            ASSERT_LE(rows, p.height);
            const Bytes got = out.bytes();
            ASSERT_TRUE(std::all_of(got.begin() + ptrdiff_t(size_t(rows) * stride), got.end(),
                                    [](uint8_t x) { return x == 0x5A; }));
        }
    }
}

} // namespace

namespace {

using codectest::FaxStrip;

// Windows and chunks: mixed small ones, single rows and bytes, band-sized windows with large
// chunks, and one window for the whole strip with tiny chunks.
::testing::AssertionResult splitsAgree(const FaxStrip& c, uint32_t seed) {
    // The reference is the one-call decode of the same bytes, not libtiff, so cut, damaged and
    // random input can be compared too.
    const codectest::FaxOutcome whole = codectest::decodeFaxWhole(c);
    for (int kind = 0; kind < 4; ++kind) {
        if (kind == 1 && c.expected() + c.srcLen > 50000)
            continue; // a call per byte: small strips only
        // Seeded for each kind, so skipping the byte-by-byte kind doesn't change the splits of the
        // later ones. Both lambdas draw from this generator, so the sizes also depend on the order
        // in which they are called.
        std::mt19937 rng(seed + static_cast<uint32_t>(kind));
        // Counted in rows, unlike the byte windows of the table test. The last kind's 1 << 30 is
        // more rows than any strip here has.
        auto window = [&]() -> int64_t {
            return kind == 0 ? 1 + rng() % 3 : kind == 1 ? 1 : kind == 2 ? 16 : 1 << 30;
        };
        auto chunk = [&]() -> int64_t {
            return kind == 0   ? 1 + rng() % 64
                   : kind == 1 ? 1
                   : kind == 2 ? 1 + rng() % 70000
                               : 1 + rng() % 7;
        };
        const codectest::FaxOutcome split = codectest::decodeFaxSplit(c, window, chunk);
        // Comes before the comparisons, so that a broken call sequence is reported as such and not
        // as differing rows.
        if (!split.protocolKept)
            return ::testing::AssertionFailure() << "protocol broken, split kind " << kind;
        if (split.rows != whole.rows)
            return ::testing::AssertionFailure()
                   << split.rows << " rows, whole " << whole.rows << ", kind " << kind;
        if (split.bytes != whole.bytes)
            return ::testing::AssertionFailure() << "rows differ, kind " << kind;
    }
    return ::testing::AssertionSuccess();
}

// Only the address and length of raw go in, so the buffer must stay alive while the strip is in
// use; the callers below keep it in a named variable.
FaxStrip stripOf(const Bytes& raw, int rows, int width, FaxCoding coding) {
    return {raw.data(), static_cast<int64_t>(raw.size()), rows, width, coding};
}

TEST(FaxLibtiff, ResumableFormDecodesAsTheWholeStrip) {
    codectest::QuietLibtiff quiet;
    // Raised before each comparison, so strips are split at different places, yet a rerun splits
    // them the same way.
    uint32_t seed = 1;
    for (const PageCase& c : pageCases) {
        SCOPED_TRACE(c.name);
        const FaxPage& p = c.page;
        codectest::MemoryFile file = writeFax(p, makeRows(p.width, p.height, c.content, 7));
        const codectest::StripSet strips = codectest::readStrips(file);
        const FaxCoding coding = codingOf(p.compression, p.options, p.fillOrder);
        for (size_t s = 0; s < strips.raw.size(); ++s) {
            const int rows = std::min(p.rowsPerStrip, p.height - int(s) * p.rowsPerStrip);
            ASSERT_TRUE(splitsAgree(stripOf(strips.raw[s], rows, p.width, coding), ++seed));
        }
        // Cut and damaged: the first strip at a few lengths, and with bytes flipped.
        std::mt19937 rng(seed);
        const Bytes& raw = strips.raw[0];
        const int rows = std::min(p.rowsPerStrip, p.height);
        for (int i = 0; i < 6; ++i) {
            // The length runs from 0 to the full size, both included, so the input may be empty.
            // Odd rounds also change one byte, which needs the empty check because of the modulo
            // by the size.
            Bytes damaged(raw.begin(), raw.begin() + ptrdiff_t(rng() % (raw.size() + 1)));
            if (i % 2 == 1 && !damaged.empty())
                damaged[rng() % damaged.size()] ^= uint8_t(1 + rng() % 255);
            ASSERT_TRUE(splitsAgree(stripOf(damaged, rows, p.width, coding), ++seed)) << i;
        }
    }
    // Real pages go through the same comparison, strip by strip, with the coding their own tags
    // give.
    for (const FaxDirectory& d : corpusFaxDirectories()) {
        SCOPED_TRACE(d.name);
        for (size_t s = 0; s < d.strips.raw.size(); ++s) {
            const int rows = std::min(d.rowsPerStrip, d.height - int(s) * d.rowsPerStrip);
            ASSERT_TRUE(splitsAgree(stripOf(d.strips.raw[s], rows, d.width, d.coding), ++seed));
        }
    }
    // Long fill before EOLs, so that a chunk ends inside their zero bits, and hand-built rows.
    const std::string zeros(40, '0');
    // An EOL needs 11 zeros before its 1, so 40 zeros are 29 fill bits and an EOL. They span five
    // bytes, so small chunks can consist of zeros alone, and the count has to carry over between
    // calls. The third stream ends inside the fill; the last one decodes to 0x18, 0x3C and a white
    // row.
    const std::pair<FaxScheme, std::string> streams[] = {
        {FaxScheme::group3OneD, zeros + "1 10011 " + zeros + "1 1000 11 1000"},
        {FaxScheme::group3TwoD, zeros + "1 1 1000 11 1000 " + zeros + "1 0 010 011 1"},
        {FaxScheme::group3TwoD, zeros + "1 1 1000 11 1000 " + zeros},
        {FaxScheme::group4, "001 1000 11 1  010 011 1  0001 1 000000000001"},
    };
    for (const auto& [scheme, text] : streams) {
        const Bytes stream = qvtest::bits(text);
        for (const bool reversed : {false, true}) {
            Bytes b = stream;
            if (reversed)
                reverseBitOrder(b.data(), static_cast<int64_t>(b.size()));
            // Three rows are asked for, more than the group 3 streams hold, so both forms must
            // also agree on where they stop.
            ASSERT_TRUE(splitsAgree(stripOf(b, 3, 8, {scheme, reversed}), ++seed)) << text;
        }
    }
    // Noise, biased towards code words of few bits and towards zero bits (EOLs, fill bits).
    std::mt19937 rng(77);
    for (int i = 0; i < 600; ++i) {
        Bytes noise(rng() % 400);
        for (auto& x : noise) {
            const uint32_t v = rng();
            // Joining the low byte with the next one by OR sets each bit with a chance of 3 in 4,
            // and by AND 1 in 4, since the two bytes are independent.
            x = static_cast<uint8_t>(i % 3 == 0 ? v : i % 3 == 1 ? v | v >> 8 : v & v >> 8);
        }
        // The scheme follows the same i % 3 as the bias, so each scheme meets one kind of noise.
        // The bit order switches every three rounds, which gives each pairing both orders.
        const FaxCoding coding{static_cast<FaxScheme>(i % 3), (i / 3) % 2 == 1};
        const FaxStrip c = stripOf(noise, 1 + int(rng() % 12), 1 + int(rng() % 300), coding);
        ASSERT_TRUE(splitsAgree(c, ++seed)) << "noise " << i;
    }
}

} // namespace
