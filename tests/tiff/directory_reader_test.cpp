// Directory reader: tag rules, checks, strip table, colour map and block layout, each case run
// on files built in both byte orders.
#include "tests/helpers/test_env.h"
#include "tests/tiff/reader_harness.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

namespace qvtest {
namespace {

namespace Info = TiffImageInfo;

// Nearly every test runs once per element here. The enumerators also serve as indexes into a
// two-element array in the first test, so they have to be 0 and 1.
const TiffByteOrder bothOrders[] = {LittleEndian, BigEndian};

// The two letters are the byte-order marks a TIFF file starts with, so a failure trace shows which
// kind of file was being read.
const char* orderName(TiffByteOrder o) { return o == BigEndian ? "MM" : "II"; }

using Build = std::function<void(TiffBuilder&)>;

// Both sizes go out as SHORT, so the arguments must stay within 0 to 65535. Cases that need a
// larger number, such as a width of 70000, write their own LONG entry instead.
void addSize(TiffBuilder& b, uint32_t width, uint32_t height) {
    b.entry(tagImageWidth, SHORT, 1, width);
    b.entry(tagImageLength, SHORT, 1, height);
}
// One strip of 64 bytes, whatever the image size. Opening a directory does not compare the strip's
// length with the rows it should hold: a 10 x 7 image at 1 bit needs only 14 bytes, and a
// 32767-pixel row needs 4096, yet both are accepted with this strip.
void addStrip(TiffBuilder& b) { b.strips({std::vector<uint8_t>(64, 0x11)}); }
// The smallest directory the cases treat as good: sizes and a strip, everything else left to the
// reader's defaults. A test that adds one entry to it and sees a refusal therefore knows the added
// entry caused it.
void addImage(TiffBuilder& b) {
    addSize(b, 10, 7);
    addStrip(b);
}
// A layout (samples per pixel, bits per sample) on a 10 x 7 image.
void addLayout(TiffBuilder& b, uint32_t spp, uint32_t bps) {
    // Writes no size and no strip, so the caller has to add those. The sample count is written
    // before the bit depths.
    b.entry(tagSamplesPerPixel, SHORT, 1, spp);
    // For 3 or 4 samples the depth is repeated once per sample. For other sample counts a single
    // value is written, because the reader answers a list of 2 or 5 depths with resultBadFile
    // during the walk, and that would hide the resultUnsupportedDepth that layouts such as 2 x 8
    // are meant to reach.
    if (spp == 3 || spp == 4) {
        b.entryValues(tagBitsPerSample, SHORT, std::vector<uint32_t>(spp, bps));
    } else {
        b.entry(tagBitsPerSample, SHORT, 1, bps);
    }
}
// valueOffset bytes: a 16-bit value in the file's order followed by two junk bytes.
void addShortWithJunk(TiffBuilder& b, uint16_t tag, uint16_t value) {
    // Example: 300 is 0x012C, so hi is 0x01 and lo is 0x2C. The big-endian file gets 01 2C AB CD
    // and the little-endian one 2C 01 AB CD. A reader that took all four bytes as one number, or
    // took the wrong pair, would not get 300.
    const uint8_t hi = static_cast<uint8_t>(value >> 8), lo = static_cast<uint8_t>(value);
    if (b.order() == BigEndian) {
        const uint8_t raw[4] = {hi, lo, 0xAB, 0xCD};
        b.entryRaw(tag, SHORT, 1, raw);
    } else {
        const uint8_t raw[4] = {lo, hi, 0xAB, 0xCD};
        b.entryRaw(tag, SHORT, 1, raw);
    }
}

// Names a value of the outcome so that a case table can say {W, 10}. The order matters: fieldName
// uses the enumerator as an array index.
enum Fld { H, W, Rps, Comp, Pred, Photo, Planar, Bits, Spp, RowBytes, Strips };

// Brings each getter's result to int32_t, so that one table of pairs can hold them all. Values
// kept as signed 16-bit numbers come out signed, which is why compression 32773 is expected as
// -32763.
int32_t field(const ReadOutcome& o, Fld f) {
    switch (f) {
    case H:
        return Info::Height::get(o.info());
    case W:
        return Info::Width::get(o.info());
    case Rps:
        return Info::RowsPerStrip::get(o.info());
    case Comp:
        return Info::Compression::get(o.info());
    case Pred:
        return Info::Predictor::get(o.info());
    case Photo:
        return Info::Photometric::get(o.info());
    case Planar:
        return Info::PlanarConfig::get(o.info());
    case Bits:
        return Info::BitsPerSample::get(o.info());
    case Spp:
        return Info::SamplesPerPixel::get(o.info());
    case RowBytes:
        return Info::RowBytes::get(o.info());
    case Strips:
        return o.stripCount();
    }
    // The switch covers all the enumerators, but an enum variable may hold other values as far as
    // the compiler knows, so the function still needs a return here.
    return 0;
}
// Used only to label failures. There is no bounds check, so a new enumerator needs its text at the
// same position in the array.
const char* fieldName(Fld f) {
    // Same order and same number of strings as Fld; a shift by one would make failures name the
    // wrong field.
    const char* names[] = {"height",          "width",       "rowsPerStrip", "compression",
                           "predictor",       "photometric", "planarConfig", "bitsPerSample",
                           "samplesPerPixel", "rowBytes",    "stripCount"};
    return names[f];
}

// One row of a table for runCases: how to build the file, the code expected, and optionally the
// fields to compare. Rows that expect a refusal leave fields empty.
struct DirectoryCase {
    const char* name;
    // Runs once per byte order on a new builder, so it must give the same directory on each call
    // and keep no state between calls.
    Build build;
    ImportResult expected;
    std::vector<std::pair<Fld, int32_t>> fields = {}; // checked when expected is resultOk
};

// The file that build makes, in each byte order, read and given to check; traced by the order
// and the case's name.
void inBothOrders(const std::string& name, const Build& build,
                  const std::function<void(const ReadOutcome&)>& check, ReadOptions options = {}) {
    // options is one copy for both rounds. If it carries a report pointer, both reads write to the
    // same report, so check has to look at it before it returns; the next round replaces what it
    // holds.
    for (TiffByteOrder order : bothOrders) {
        SCOPED_TRACE(std::string(orderName(order)) + ": " + name);
        TiffBuilder b(order);
        build(b);
        // check runs as a function of its own, so a failing ASSERT inside it leaves only that
        // call. The second byte order is still tried.
        check(readDirectory(b.build(), options));
    }
}

// Table driver for most of the tests. Each row is run in both byte orders, the verdict is compared
// first, and the fields are looked at only for files that open.
void runCases(const std::vector<DirectoryCase>& cases) {
    for (const DirectoryCase& c : cases) {
        inBothOrders(c.name, c.build, [&](const ReadOutcome& o) {
            // Fatal, because comparing fields after an unexpected refusal would only add noise. It
            // ends this lambda, not the loop, so the remaining rows still run.
            ASSERT_EQ(verdict(o), c.expected);
            if (c.expected != resultOk)
                return;
            // EXPECT rather than ASSERT, so that one wrong field does not hide the others of the
            // same row.
            for (const auto& [f, value] : c.fields) {
                EXPECT_EQ(field(o, f), value) << fieldName(f);
            }
        });
    }
}

// ---------------------------------------------------------------------------------------------

TEST(DirectoryReader, MinimalDirectoryTakesDefaultsInBothOrders) {
    // One saved block per byte order, indexed by the enumerator, for the comparison after the
    // loop.
    std::vector<uint8_t> blocks[2];
    for (TiffByteOrder order : bothOrders) {
        SCOPED_TRACE(orderName(order));
        TiffBuilder b(order);
        // Width is a SHORT and height a LONG on purpose: either type is accepted for a size.
        b.entry(tagImageWidth, SHORT, 1, 19);
        b.entry(tagImageLength, LONG, 1, 5);
        // at is the position of the strip bytes in the file. No StripByteCounts entry is written,
        // so the reader has to work out the length as the file size minus at.
        const uint32_t at = b.data(std::vector<uint8_t>(40, 0x33));
        b.entry(tagStripOffsets, LONG, 1, at);
        const ReadOutcome o = readDirectory(b.build());
        ASSERT_EQ(verdict(o), resultOk);
        // A block takes 800 bytes plus 8 per strip, so one strip gives 808. The list holds a
        // single request: the first block already has room for one strip and does not grow.
        EXPECT_EQ(o.requestedSizes, std::vector<int32_t>{808});
        ASSERT_EQ(o.block.size(), 808u);
        // Only the sizes and the strip come from the file. Rows per strip falls back to the
        // height, 5, and the remaining settings to 1. RowBytes is (1 * 1 * 19 + 7) / 8 = 26 / 8 =
        // 3, the division rounding down after the 7 is added.
        const std::pair<Fld, int32_t> expected[] = {
            {H, 5},      {W, 19},   {Rps, 5}, {Comp, 1},     {Pred, 1},  {Photo, 1},
            {Planar, 1}, {Bits, 1}, {Spp, 1}, {RowBytes, 3}, {Strips, 1}};
        for (const auto& [f, value] : expected)
            EXPECT_EQ(field(o, f), value) << fieldName(f);
        // The file's order is recorded as 1 for II and 2 for MM; these are not the enumerator
        // values, which are used as indexes below.
        EXPECT_EQ(Info::ByteOrder::get(o.info()), order == BigEndian ? 2 : 1);
        EXPECT_EQ(o.offset(0), static_cast<int32_t>(at));
        EXPECT_EQ(o.byteCount(0), static_cast<int32_t>(o.fileSize - at));
        // No palette in the file: the map is cleared, never left as host memory.
        for (int i = 0; i < 768; ++i)
            ASSERT_EQ(o.color(i / 256, i % 256), 0) << i;
        // importerId and the alignment bytes are not the reader's.
        const uint8_t fresh = blockFill(1);
        for (std::size_t i : {4, 5, 6, 7, 798, 799})
            EXPECT_EQ(o.block[i], fresh) << i;
        // Kept whole, including the bytes the reader leaves alone. Those match between the two
        // reads because the harness fills the first block with the same byte each time.
        blocks[order] = o.block;
    }
    // The two orders differ only in byteOrder.
    Info::ByteOrder::set(blocks[BigEndian].data(), 1);
    // Equality of whole blocks shows that values are stored in the host's order rather than the
    // file's, and that no field escaped the byte swapping. It also needs both files to have the
    // same layout, since offset and inferred byte count are part of the block.
    EXPECT_EQ(blocks[LittleEndian], blocks[BigEndian]);
}

// The codes separate two kinds of trouble. Bytes that cannot be reached or are cut off give
// resultReadFailed; bytes that can be read but hold the wrong thing give resultBadFile. An empty
// directory falls in the second group, because the walk succeeds and finds no size.
TEST(DirectoryReader, HeaderAndDirectoryFraming) {
    struct Case {
        const char* name;
        // Returns finished bytes rather than filling a builder, since several cases cut the file
        // after it is built or need a first build to learn its length.
        std::function<std::vector<uint8_t>(TiffByteOrder)> bytes;
        ImportResult expected;
    };
    // Hands back the builder before build, so that a case can chain one override, such as version
    // or ifdOffset, onto an otherwise good file.
    auto image = [](TiffByteOrder o) {
        TiffBuilder b(o);
        addImage(b);
        return b;
    };
    const Case cases[] = {
        {"empty file", [](TiffByteOrder) { return std::vector<uint8_t>{}; }, resultReadFailed},
        {"7-byte file",
         [&](TiffByteOrder o) {
             // The TIFF header is 8 bytes long, so 7 leaves the last byte of the directory offset
             // out.
             auto v = image(o).build();
             v.resize(7);
             return v;
         },
         resultReadFailed},
        {"version 43", [&](TiffByteOrder o) { return image(o).version(43).build(); },
         resultBadFile},
        {"version 42 swapped", [&](TiffByteOrder o) { return image(o).version(0x2A00).build(); },
         resultBadFile},
        {"mark IM", [&](TiffByteOrder o) { return image(o).byteOrderMark('I', 'M').build(); },
         resultBadFile},
        {"mark ii", [&](TiffByteOrder o) { return image(o).byteOrderMark('i', 'i').build(); },
         resultBadFile},
        {"IFD offset 2^31", [&](TiffByteOrder o) { return image(o).ifdOffset(0x80000000).build(); },
         resultReadFailed},
        {"IFD offset 2^32-1",
         [&](TiffByteOrder o) { return image(o).ifdOffset(0xFFFFFFFF).build(); }, resultReadFailed},
        {"IFD offset past the end",
         [&](TiffByteOrder o) { return image(o).ifdOffset(100000).build(); }, resultReadFailed},
        {"count cut in half",
         [&](TiffByteOrder o) {
             // Built once only to learn the length. The second build puts the directory at the
             // last byte, so one of the two bytes of the entry count is there and the other is
             // not.
             auto v = image(o).build();
             return image(o).ifdOffset(static_cast<uint32_t>(v.size() - 1)).build();
         },
         resultReadFailed},
        {"entries cut short",
         [&](TiffByteOrder o) {
             auto v = image(o).build();
             // Removes the 4-byte next-directory word and 5 more bytes, which leaves 7 of the last
             // entry's 12.
             v.resize(v.size() - 4 - 5); // next-IFD word and part of the last entry
             return v;
         },
         resultReadFailed},
        {"count above the entries present",
         [&](TiffByteOrder o) { return image(o).entryCount(5).build(); }, resultReadFailed},
        {"no entries", [&](TiffByteOrder o) { return TiffBuilder(o).build(); }, resultBadFile},
        // A negative count examines no entry and reads none: the file may end right after it.
        {"count 0x8000 at the end of the file",
         [&](TiffByteOrder o) {
             // As a signed 16-bit number 0x8000 is -32768, so a loop counting up to it never
             // starts. The file is then judged as one without sizes, not as one that ends too
             // early.
             auto v = image(o).entryCount(0x8000).build();
             // Keeps everything up to the directory and the two count bytes. A second builder
             // supplies the position, which is the same because it is filled the same way.
             v.resize(image(o).ifdPosition() + 2);
             return v;
         },
         resultBadFile},
        {"count 0xFFFF", [&](TiffByteOrder o) { return image(o).entryCount(0xFFFF).build(); },
         resultBadFile},
        {"count lower than the entries",
         [&](TiffByteOrder o) { return image(o).entryCount(2).build(); }, resultBadFile},
    };
    // The list of cases is shared by both orders; each makes its own file from the order passed
    // in.
    for (TiffByteOrder order : bothOrders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(orderName(order)) + ": " + c.name);
            EXPECT_EQ(verdict(readDirectory(c.bytes(order))), c.expected);
        }
    }
}

// Sizes may be SHORT or LONG, the other single values must be SHORT, and the count must be exactly
// 1. The size limit is 32767, and it is applied to the full value before it is narrowed to 16
// bits.
TEST(DirectoryReader, ValueRulesForSizesAndShorts) {
    runCases({
        {"SHORT from the first two bytes of valueOffset",
         [](TiffBuilder& b) {
             // 300 needs both of its bytes, so swapped bytes or a single byte would show; the
             // values 2 and 3 below would show junk being mixed in.
             addShortWithJunk(b, tagImageWidth, 300);
             addShortWithJunk(b, tagImageLength, 2);
             addShortWithJunk(b, tagSamplesPerPixel, 3);
             addStrip(b);
         },
         resultOk,
         {{W, 300}, {H, 2}, {Spp, 3}}},
        {"LONG sizes",
         [](TiffBuilder& b) {
             // 32767 is the largest size accepted. RowBytes is (32767 + 7) / 8 = 4096, so the sum
             // must be done in more than 16 bits.
             b.entry(tagImageWidth, LONG, 1, 32767);
             b.entry(tagImageLength, LONG, 1, 1);
             addStrip(b);
         },
         resultOk,
         {{W, 32767}, {H, 1}, {RowBytes, 4096}}},
        {"zero width passes",
         [](TiffBuilder& b) {
             // A width of 0 counts as present, unlike an absent one. RowBytes is then (0 + 7) / 8
             // = 0.
             addSize(b, 0, 3);
             addStrip(b);
         },
         resultOk,
         {{W, 0}, {RowBytes, 0}}},
        {"width LONG 70000 is refused",
         [](TiffBuilder& b) {
             b.entry(tagImageWidth, LONG, 1, 70000);
             b.entry(tagImageLength, SHORT, 1, 5);
             addStrip(b);
         },
         resultBadFile},
        {"width LONG 65636 (low 16 bits 100) is refused",
         [](TiffBuilder& b) {
             // 65636 is 65536 + 100. If the value were cut to 16 bits before the range check it
             // would pass as a width of 100.
             b.entry(tagImageWidth, LONG, 1, 65636);
             b.entry(tagImageLength, SHORT, 1, 5);
             addStrip(b);
         },
         resultBadFile},
        {"height SHORT 40000 is refused",
         [](TiffBuilder& b) {
             // 40000 fits an unsigned SHORT but is above 32767; stored in a signed 16-bit field it
             // would become negative.
             addSize(b, 5, 40000);
             addStrip(b);
         },
         resultBadFile},
        {"height 65535 reads as unset",
         [](TiffBuilder& b) {
             // 65535 has the same 16 bits as -1, the mark for a size not given. The code is the
             // same as for a size that is too large.
             addSize(b, 5, 65535);
             addStrip(b);
         },
         resultBadFile},
        {"width LONG 65535 reads as unset",
         [](TiffBuilder& b) {
             b.entry(tagImageWidth, LONG, 1, 65535);
             b.entry(tagImageLength, SHORT, 1, 5);
             addStrip(b);
         },
         resultBadFile},
        {"a later entry overwrites",
         [](TiffBuilder& b) {
             // Both of these sizes would be refused if they stood alone. The file opens because
             // sizes are judged after the walk, when 12 and 3 have replaced them; the same holds
             // for the second photometric value.
             addSize(b, 65535, 40000);
             addSize(b, 12, 3);
             b.entry(tagPhotometric, SHORT, 1, 0);
             b.entry(tagPhotometric, SHORT, 1, 2);
             addStrip(b);
         },
         resultOk,
         {{W, 12}, {H, 3}, {Photo, 2}}},
        {"width count 2",
         [](TiffBuilder& b) {
             // The value 10 would be usable, but a count of 2 is refused for its own sake; the
             // count-0 case below shows the other side.
             b.entry(tagImageWidth, SHORT, 2, 10);
             b.entry(tagImageLength, SHORT, 1, 5);
             addStrip(b);
         },
         resultBadFile},
        {"width count 0",
         [](TiffBuilder& b) {
             b.entry(tagImageWidth, LONG, 0, 10);
             b.entry(tagImageLength, SHORT, 1, 5);
             addStrip(b);
         },
         resultBadFile},
        {"width as SSHORT",
         [](TiffBuilder& b) {
             b.entry(tagImageWidth, SSHORT, 1, 10);
             b.entry(tagImageLength, SHORT, 1, 5);
             addStrip(b);
         },
         resultBadFile},
        {"photometric as LONG",
         [](TiffBuilder& b) {
             // LONG is fine for a size but not here. The value 1 is a legal photometric, so only
             // the type can be the cause.
             addImage(b);
             b.entry(tagPhotometric, LONG, 1, 1);
         },
         resultBadFile},
        {"samples per pixel as LONG",
         [](TiffBuilder& b) {
             addImage(b);
             b.entry(tagSamplesPerPixel, LONG, 1, 1);
         },
         resultBadFile},
        {"compression count 2",
         [](TiffBuilder& b) {
             addImage(b);
             b.entry(tagCompression, SHORT, 2, 1);
         },
         resultBadFile},
        {"predictor as BYTE",
         [](TiffBuilder& b) {
             addImage(b);
             b.entry(tagPredictor, BYTE, 1, 1);
         },
         resultBadFile},
        {"planar configuration count 0",
         [](TiffBuilder& b) {
             addImage(b);
             b.entry(tagPlanarConfig, SHORT, 0, 1);
         },
         resultBadFile},
        {"rows per strip as RATIONAL",
         [](TiffBuilder& b) {
             // Rows per strip takes SHORT or LONG like the sizes, so the type refused here has to
             // be something else.
             addImage(b);
             b.entry(tagRowsPerStrip, RATIONAL, 1, 1);
         },
         resultBadFile},
        {"unknown tags are skipped whatever their type and count",
         [](TiffBuilder& b) {
             // These entries carry impossible counts, offsets beyond the file and a type that does
             // not exist. Trying to follow one of them would end in a failed read, so an accepted
             // file shows that the reader passes over them by tag alone.
             b.entry(tagOrientation, LONG, 7, 0xFFFFFFFF);
             b.entryOffset(tagExtraSamples, SHORT, 0xFFFFFFFF, 0x80000000);
             b.entry(321, RATIONAL, 0, 0); // the tags either side of the tile tags
             b.entryOffset(326, LONG, 1000, 0xFFFFFFF0);
             b.entry(65000, 99, 12345, 0xDEADBEEF);
             b.entry(0, 0, 0, 0);
             addImage(b);
             b.entry(tagSoftware, ASCII, 100, 0);
         },
         resultOk,
         {{W, 10}, {H, 7}, {Comp, 1}, {Strips, 1}}},
        {"tags need not ascend",
         [](TiffBuilder& b) {
             // The TIFF rules ask for tags in rising order, but the reader does not depend on it:
             // here the strip comes before the height, and the width comes last.
             b.entry(tagPhotometric, SHORT, 1, 0);
             addStrip(b);
             b.entry(tagImageLength, SHORT, 1, 9);
             b.entry(tagCompression, SHORT, 1, 5);
             b.entry(tagImageWidth, SHORT, 1, 4);
         },
         resultOk,
         {{W, 4}, {H, 9}, {Comp, 5}, {Photo, 0}}},
    });
}

// Zero and every value above the height become the height, which means the whole image is one
// strip. Only 1 up to the height is kept as written. No value is refused; a wrong count still is.
TEST(DirectoryReader, RowsPerStrip) {
    // The returned lambda copies rps and height. It is called long after this helper has returned,
    // so references to the parameters would dangle.
    auto image = [](uint32_t height, Build rps) {
        return [=](TiffBuilder& b) {
            addSize(b, 10, height);
            rps(b);
            addStrip(b);
        };
    };
    // SHORT values are unsigned: 40000 on 30000 rows must be seen as too large and give 30000, not
    // as the negative number the same 16 bits would make.
    auto shortRps = [](uint32_t v) {
        return [=](TiffBuilder& b) { b.entry(tagRowsPerStrip, SHORT, 1, v); };
    };
    // With LONG, the danger is cutting too early. 65539 is 65536 + 3, and on 7 rows the result
    // must be 7; narrowed first, it would wrongly read as 3.
    auto longRps = [](uint32_t v) {
        return [=](TiffBuilder& b) { b.entry(tagRowsPerStrip, LONG, 1, v); };
    };
    runCases({
        {"absent", image(7, [](TiffBuilder&) {}), resultOk, {{Rps, 7}}},
        {"SHORT 0", image(7, shortRps(0)), resultOk, {{Rps, 7}}},
        {"SHORT 3", image(7, shortRps(3)), resultOk, {{Rps, 3}}},
        {"LONG 3", image(7, longRps(3)), resultOk, {{Rps, 3}}},
        {"equal to height", image(7, longRps(7)), resultOk, {{Rps, 7}}},
        {"one above height", image(7, shortRps(8)), resultOk, {{Rps, 7}}},
        {"LONG 2^32-1", image(7, longRps(0xFFFFFFFF)), resultOk, {{Rps, 7}}},
        {"SHORT 65535", image(7, shortRps(65535)), resultOk, {{Rps, 7}}},
        {"SHORT 40000", image(30000, shortRps(40000)), resultOk, {{Rps, 30000}}},
        {"LONG 65539 (low 16 bits 3)", image(7, longRps(65539)), resultOk, {{Rps, 7}}},
        {"LONG 70000 on 5000 rows", image(5000, longRps(70000)), resultOk, {{Rps, 5000}}},
        {"LONG 2^32-1 on 32767 rows", image(32767, longRps(0xFFFFFFFF)), resultOk, {{Rps, 32767}}},
        {"count 2", image(7, [](TiffBuilder& b) { b.entry(tagRowsPerStrip, SHORT, 2, 3); }),
         resultBadFile},
    });
}

// Zero is taken as 1 for compression and planar configuration, but it is refused for the predictor
// and is a value of its own for photometric. Each unsupported number gives
// resultUnsupportedEncoding, not resultBadFile, since the entry itself is well formed.
TEST(DirectoryReader, EncodingChecks) {
    // Adds one SHORT to a good image, so each row tests a single number. 32773 is 0x8005, stored
    // in 16 signed bits as 32773 - 65536 = -32763. Photometric 32768 turns into -32768 in the same
    // way, so a check for "at most 3" alone would let it through.
    auto with = [](uint16_t tag, uint32_t value) {
        return [=](TiffBuilder& b) {
            addImage(b);
            b.entry(tag, SHORT, 1, value);
        };
    };
    runCases({
        {"compression 0 is stored as 1", with(tagCompression, 0), resultOk, {{Comp, 1}}},
        {"compression 2", with(tagCompression, 2), resultOk, {{Comp, 2}}},
        {"compression 5", with(tagCompression, 5), resultOk, {{Comp, 5}}},
        {"compression 32773 is stored as 0x8005",
         with(tagCompression, 32773),
         resultOk,
         {{Comp, -32763}}},
        {"compression 3", with(tagCompression, 3), resultUnsupportedEncoding},
        {"compression 4", with(tagCompression, 4), resultUnsupportedEncoding},
        {"compression 6", with(tagCompression, 6), resultUnsupportedEncoding},
        {"compression 7", with(tagCompression, 7), resultUnsupportedEncoding},
        {"compression 8", with(tagCompression, 8), resultUnsupportedEncoding},
        {"compression 32946", with(tagCompression, 32946), resultUnsupportedEncoding},
        {"predictor 2", with(tagPredictor, 2), resultOk, {{Pred, 2}}},
        {"predictor 0", with(tagPredictor, 0), resultUnsupportedEncoding},
        {"predictor 3", with(tagPredictor, 3), resultUnsupportedEncoding},
        {"photometric 0", with(tagPhotometric, 0), resultOk, {{Photo, 0}}},
        {"photometric 3", with(tagPhotometric, 3), resultOk, {{Photo, 3}}},
        {"photometric 4", with(tagPhotometric, 4), resultUnsupportedEncoding},
        {"photometric 5", with(tagPhotometric, 5), resultUnsupportedEncoding},
        {"photometric 32768 (negative)", with(tagPhotometric, 32768), resultUnsupportedEncoding},
        {"planar 0 is stored as 1", with(tagPlanarConfig, 0), resultOk, {{Planar, 1}}},
        {"planar 1", with(tagPlanarConfig, 1), resultOk, {{Planar, 1}}},
        {"planar 2", with(tagPlanarConfig, 2), resultUnsupportedEncoding},
    });
}

// One sample may have 1, 4 or 8 bits; three or four samples may have 1 or 8. Other pairs give
// resultUnsupportedDepth, while a list of depths that is malformed or uneven gives resultBadFile
// earlier, during the walk.
TEST(DirectoryReader, SampleLayouts) {
    // Example for the row sizes: 3 samples of 1 bit on 10 pixels make 30 bits, and (30 + 7) / 8 =
    // 4 bytes, the last one partly used.
    auto layout = [](uint32_t spp, uint32_t bps) {
        return [=](TiffBuilder& b) {
            addImage(b);
            addLayout(b, spp, bps);
        };
    };
    // rowBytes of a 10-pixel row is (spp * bps * 10 + 7) / 8.
    runCases({
        {"1 x 1", layout(1, 1), resultOk, {{Spp, 1}, {Bits, 1}, {RowBytes, 2}}},
        {"1 x 4", layout(1, 4), resultOk, {{Spp, 1}, {Bits, 4}, {RowBytes, 5}}},
        {"1 x 8", layout(1, 8), resultOk, {{Spp, 1}, {Bits, 8}, {RowBytes, 10}}},
        {"3 x 1", layout(3, 1), resultOk, {{Spp, 3}, {Bits, 1}, {RowBytes, 4}}},
        {"3 x 8 (8, 8, 8)", layout(3, 8), resultOk, {{Spp, 3}, {Bits, 8}, {RowBytes, 30}}},
        {"4 x 1", layout(4, 1), resultOk, {{Spp, 4}, {Bits, 1}, {RowBytes, 5}}},
        {"4 x 8 (8, 8, 8, 8)", layout(4, 8), resultOk, {{Spp, 4}, {Bits, 8}, {RowBytes, 40}}},
        {"2 x 8", layout(2, 8), resultUnsupportedDepth},
        {"1 x 16", layout(1, 16), resultUnsupportedDepth},
        {"1 x 2", layout(1, 2), resultUnsupportedDepth},
        {"3 x 4", layout(3, 4), resultUnsupportedDepth},
        {"4 x 16", layout(4, 16), resultUnsupportedDepth},
        {"0 samples", layout(0, 8), resultUnsupportedDepth},
        {"5 samples", layout(5, 8), resultUnsupportedDepth},
        {"bits 5, 6, 5",
         [](TiffBuilder& b) {
             // The block has room for a single depth, so the depths of all samples must be equal.
             addImage(b);
             b.entryValues(tagBitsPerSample, SHORT, {5, 6, 5});
         },
         resultBadFile},
        {"bits 8, 8, 8, 1",
         [](TiffBuilder& b) {
             // The odd value is the fourth, so a reader that compared only the first three would
             // accept this file.
             addImage(b);
             b.entryValues(tagBitsPerSample, SHORT, {8, 8, 8, 1});
         },
         resultBadFile},
        {"bits count 2 (inline)",
         [](TiffBuilder& b) {
             // Two SHORTs fit in the entry itself, so no read can fail here. The count alone
             // refuses it; only 1, 3 and 4 are taken.
             addImage(b);
             b.entryValues(tagBitsPerSample, SHORT, {8, 8});
         },
         resultBadFile},
        {"bits count 5",
         [](TiffBuilder& b) {
             addImage(b);
             b.entryValues(tagBitsPerSample, SHORT, {8, 8, 8, 8, 8});
         },
         resultBadFile},
        {"bits count 1 as LONG",
         [](TiffBuilder& b) {
             // For a single value the type is checked and has to be SHORT, in contrast to the
             // lists of three below.
             addImage(b);
             b.entry(tagBitsPerSample, LONG, 1, 8);
         },
         resultBadFile},
        {"bits count 3: the type is not examined",
         [](TiffBuilder& b) {
             addImage(b);
             // The entry says LONG, but the data is three 16-bit numbers, and the reader gets 8
             // from them. So for a list it reads SHORTs whatever the entry claims.
             b.entryOffset(tagBitsPerSample, LONG, 3, b.data16({8, 8, 8}));
             b.entry(tagSamplesPerPixel, SHORT, 1, 3);
         },
         resultOk,
         {{Bits, 8}}},
        {"bits count 3 past the end of the file",
         [](TiffBuilder& b) {
             // Three SHORTs take 6 bytes and cannot sit in the 4-byte value field, so the reader
             // must go to the offset, which is far beyond this small file.
             addImage(b);
             b.entryOffset(tagBitsPerSample, SHORT, 3, 1000000);
         },
         resultReadFailed},
        {"bits count 4 at a negative offset",
         [](TiffBuilder& b) {
             // 0x80000004 is negative as a signed 32-bit position, so the seek fails before
             // anything is read.
             addImage(b);
             b.entryOffset(tagBitsPerSample, SHORT, 4, 0x80000004);
         },
         resultReadFailed},
    });
}

// Fixes the order of the checks by giving one file several faults. The walk over the entries comes
// first and stops at its first failure; then come the sizes, the encoding, the sample layout and
// finally the strips. Moving a check changes which code callers see.
TEST(DirectoryReader, FirstFailureDecides) {
    runCases({
        {"compression 7 with 16 bits",
         [](TiffBuilder& b) {
             addImage(b);
             b.entry(tagCompression, SHORT, 1, 7);
             b.entry(tagBitsPerSample, SHORT, 1, 16);
         },
         resultUnsupportedEncoding},
        {"no width with compression 7 and 16 bits",
         [](TiffBuilder& b) {
             b.entry(tagImageLength, SHORT, 1, 4);
             addStrip(b);
             b.entry(tagCompression, SHORT, 1, 7);
             b.entry(tagBitsPerSample, SHORT, 1, 16);
         },
         resultBadFile},
        {"planar 2 with 16 bits and no strips",
         [](TiffBuilder& b) {
             // Three faults at once. Encoding is judged before depth, and both before the strip
             // table, so planar 2 decides.
             addSize(b, 3, 3);
             b.entry(tagPlanarConfig, SHORT, 1, 2);
             b.entry(tagBitsPerSample, SHORT, 1, 16);
         },
         resultUnsupportedEncoding},
        {"2 samples and no strips",
         [](TiffBuilder& b) {
             addSize(b, 3, 3);
             b.entry(tagSamplesPerPixel, SHORT, 1, 2);
         },
         resultUnsupportedDepth},
        {"a refused entry stops the walk before a failing read",
         [](TiffBuilder& b) {
             // The next two cases hold the same two bad entries in opposite order, and the code
             // follows whichever stands first.
             addImage(b);
             b.entry(tagPhotometric, LONG, 1, 1);
             b.entryOffset(tagBitsPerSample, SHORT, 3, 1000000);
         },
         resultBadFile},
        {"a failing read stops the walk before a refused entry",
         [](TiffBuilder& b) {
             addImage(b);
             b.entryOffset(tagBitsPerSample, SHORT, 3, 1000000);
             b.entry(tagPhotometric, LONG, 1, 1);
         },
         resultReadFailed},
        {"the walk ends before the checks",
         [](TiffBuilder& b) {
             // Compression 7 comes first in the file but is only stored during the walk. The
             // colour map is read as soon as its entry is met, so its failing read decides.
             b.entry(tagCompression, SHORT, 1, 7);
             b.entryOffset(tagColorMap, SHORT, 6, 1000000);
         },
         resultReadFailed},
    });
}

// ---------------------------------------------------------------------------------------------
// Strip table

struct StripCase {
    const char* name;
    Build build;
    ImportResult expected;
    // Signed, like the table itself: a file value of 0x80000000 is expected here as INT32_MIN.
    std::vector<int32_t> offsets = {}; // expected table (when resultOk)
    std::vector<int32_t> byteCounts =
        {}; // when shorter than offsets: the rest is fileSize - offset
};

// Offsets and byte counts may come in either order and as SHORT or LONG, but their numbers must
// agree. Byte counts that are absent, or whose first value is 0, are all worked out from the
// distance between neighbouring offsets, with the last strip reaching the end of the file.
TEST(DirectoryReader, StripTable) {
    // Makes the file longer than 408, the last offset in the cases that infer the counts, so the
    // last strip's length is positive.
    const std::vector<uint8_t> filler(600, 0x22);
    // Fixes an 8 x 4 image and leaves the strip entries to the case. The number of strips is not
    // compared with the four rows.
    auto sized = [](Build strips) {
        return [=](TiffBuilder& b) {
            addSize(b, 8, 4);
            strips(b);
        };
    };
    const StripCase cases[] = {
        {"SHORT count 2 from valueOffset",
         sized([](TiffBuilder& b) {
             // Two SHORTs fill the 4-byte value field exactly. Both 40000 and 65535 must be
             // widened without a sign; a signed read would give -25536 and -1.
             b.entryValues(tagStripOffsets, SHORT, {40000, 9});
             b.entryValues(tagStripByteCounts, SHORT, {3, 65535});
         }),
         resultOk,
         {40000, 9},
         {3, 65535}},
        {"SHORT count 3 from the offset",
         sized([](TiffBuilder& b) {
             // Three SHORTs need 6 bytes, so the value field now holds an offset to them. This is
             // the first count at which the reader has to switch.
             b.entryValues(tagStripOffsets, SHORT, {100, 200, 300});
             b.entryValues(tagStripByteCounts, SHORT, {1, 2, 3});
         }),
         resultOk,
         {100, 200, 300},
         {1, 2, 3}},
        {"SHORT count 1",
         sized([](TiffBuilder& b) {
             b.entryValues(tagStripOffsets, SHORT, {40000});
             b.entryValues(tagStripByteCounts, SHORT, {7});
         }),
         resultOk,
         {40000},
         {7}},
        {"LONG count 2 from the offset, 2^31 and above read as negative",
         sized([](TiffBuilder& b) {
             // The bits are kept and read as signed, so 0xFFFFFFFF becomes -1, and the file still
             // opens. The first byte count is not 0, so nothing is inferred.
             b.entryValues(tagStripOffsets, LONG, {0x7FFFFFFF, 0x80000000});
             b.entryValues(tagStripByteCounts, LONG, {0xFFFFFFFF, 5});
         }),
         resultOk,
         {0x7FFFFFFF, INT32_MIN},
         {-1, 5}},
        {"byte counts before offsets",
         sized([](TiffBuilder& b) {
             // Whichever of the two entries comes first sets the number of strips, so the table
             // has to be sized from the byte counts as well.
             b.entryValues(tagStripByteCounts, LONG, {10, 20, 30});
             b.entryValues(tagStripOffsets, SHORT, {11, 22, 33});
         }),
         resultOk,
         {11, 22, 33},
         {10, 20, 30}},
        {"no byte counts: inferred from the offsets and the file size",
         [&](TiffBuilder& b) {
             // Inferred counts: 208 - 8 = 200, 408 - 208 = 200, and the file size minus 408 for
             // the last.
             addSize(b, 8, 4);
             b.data(filler);
             b.entryValues(tagStripOffsets, LONG, {8, 208, 408});
         },
         resultOk,
         {8, 208, 408},
         {200, 200}},
        {"first byte count 0: every count inferred",
         [&](TiffBuilder& b) {
             // The first 0 discards the whole list: the two 5s are replaced by 200 and by the rest
             // of the file.
             addSize(b, 8, 4);
             b.data(filler);
             b.entryValues(tagStripOffsets, LONG, {8, 208, 408});
             b.entryValues(tagStripByteCounts, LONG, {0, 5, 5});
         },
         resultOk,
         {8, 208, 408},
         {200, 200}},
        {"a later byte count of 0 is kept",
         sized([](TiffBuilder& b) {
             // Only the first count is looked at as the sign that counts are unknown; a 0 further
             // on stands as a length.
             b.entryValues(tagStripOffsets, LONG, {8, 208});
             b.entryValues(tagStripByteCounts, LONG, {5, 0});
         }),
         resultOk,
         {8, 208},
         {5, 0}},
        {"descending offsets give negative counts",
         sized([](TiffBuilder& b) {
             // Lengths are plain differences: 100 - 300 = -200, then 200 - 100 = 100. Code that
             // uses the table has to be ready for negative lengths.
             b.entryValues(tagStripOffsets, LONG, {300, 100, 200});
         }),
         resultOk,
         {300, 100, 200},
         {-200, 100}},
        {"a strip entry of count 0 is replaced by the next",
         sized([](TiffBuilder& b) {
             // An entry with no values must not fix the number of strips at 0, or the two offsets
             // that follow would be refused as a mismatch.
             b.entry(tagStripByteCounts, LONG, 0, 8);
             b.entryValues(tagStripOffsets, LONG, {8, 9});
             b.entryValues(tagStripByteCounts, LONG, {1, 2});
         }),
         resultOk,
         {8, 9},
         {1, 2}},
        {"offsets 3, byte counts 4", sized([](TiffBuilder& b) {
             b.entryValues(tagStripOffsets, LONG, {8, 9, 10});
             b.entryValues(tagStripByteCounts, LONG, {1, 1, 1, 1});
         }),
         resultBadFile},
        {"byte counts 2, offsets 1", sized([](TiffBuilder& b) {
             b.entryValues(tagStripByteCounts, LONG, {1, 1});
             b.entryValues(tagStripOffsets, LONG, {8});
         }),
         resultBadFile},
        {"no StripOffsets",
         sized([](TiffBuilder& b) { b.entryValues(tagStripByteCounts, LONG, {10}); }),
         resultBadFile},
        {"tiled", sized([](TiffBuilder& b) {
             b.entry(tagTileWidth, SHORT, 1, 16);
             b.entry(tagTileLength, SHORT, 1, 16);
             b.entryValues(tagTileOffsets, LONG, {8});
             b.entryValues(tagTileByteCounts, LONG, {10});
         }),
         resultUnsupportedEncoding},
        {"first offset 0", sized([](TiffBuilder& b) {
             // A first offset of 0 is treated like a directory without offsets, even though a
             // second strip is listed.
             b.entryValues(tagStripOffsets, LONG, {0, 8});
         }),
         resultBadFile},
        {"only a count-0 entry",
         sized([](TiffBuilder& b) { b.entry(tagStripOffsets, LONG, 0, 8); }), resultBadFile},
        {"count 0 still seeks to its offset",
         sized([](TiffBuilder& b) { b.entryOffset(tagStripOffsets, SHORT, 0, 0x80000000); }),
         resultReadFailed},
        {"offsets as RATIONAL",
         sized([](TiffBuilder& b) { b.entry(tagStripOffsets, RATIONAL, 1, 8); }), resultBadFile},
        {"values past the end of the file",
         sized([](TiffBuilder& b) { b.entryOffset(tagStripOffsets, LONG, 4, 100000); }),
         resultReadFailed},
        {"values at a negative offset",
         sized([](TiffBuilder& b) { b.entryOffset(tagStripOffsets, SHORT, 4, 0xFFFFFFF0); }),
         resultReadFailed},
        {"a count claiming more values than the file holds", sized([](TiffBuilder& b) {
             // 30000 fits the table's limit of 32767, so the count is let through and the file
             // then runs out: the claim needs 120000 bytes, and only three values are there.
             b.entryAt(tagStripOffsets, LONG, 30000, {8, 9, 10});
         }),
         resultReadFailed},
        {"count 32768 does not fit the table",
         sized([](TiffBuilder& b) { b.entryAt(tagStripOffsets, SHORT, 32768, {8}); }),
         resultBadFile},
        {"count 2^32-1",
         sized([](TiffBuilder& b) { b.entryAt(tagStripOffsets, LONG, 0xFFFFFFFF, {8}); }),
         resultBadFile},
    };
    for (const StripCase& c : cases) {
        inBothOrders(c.name, c.build, [&](const ReadOutcome& o) {
            ASSERT_EQ(verdict(o), c.expected);
            if (c.expected != resultOk)
                return;
            const int32_t n = static_cast<int32_t>(c.offsets.size());
            ASSERT_EQ(o.stripCount(), n);
            // The block must be exactly as large as its strip count asks for, with no spare
            // entries left from an earlier size.
            EXPECT_EQ(o.block.size(), Info::blockSize(n));
            for (int32_t i = 0; i < n; ++i) {
                EXPECT_EQ(o.offset(i), c.offsets[i]) << i;
                // The fallback formula fits only the last strip, so a case may leave out at most
                // one byte count. With offsets {8, 208, 408} and counts {200, 200}, i = 2 gives
                // the file size minus 408.
                const int32_t count = i < static_cast<int32_t>(c.byteCounts.size())
                                          ? c.byteCounts[i]
                                          : static_cast<int32_t>(o.fileSize) - c.offsets[i];
                EXPECT_EQ(o.byteCount(i), count) << i;
            }
        });
    }
}

// A tile tag refuses the file whatever its type, count or place, strip tags or not, and before
// any host block or table is made: the heap sees only the entry buffer.
TEST(DirectoryReader, TiledFirstDirectoriesAreRefusedBeforeAnythingIsSized) {
    const auto tile = [](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        return [=](TiffBuilder& b) { b.entry(tag, type, count, value); };
    };
    // Offsets such as 0x7FFFFFF0 lie far outside the file. Reading them would give
    // resultReadFailed, so the expected code also shows that the tile values are not read.
    const std::vector<std::pair<const char*, Build>> tileTags = {
        {"TileWidth", tile(tagTileWidth, SHORT, 1, 16)},
        {"TileLength", tile(tagTileLength, LONG, 1, 16)},
        {"TileOffsets claiming 2^32-1 values", tile(tagTileOffsets, LONG, 0xFFFFFFFF, 0x7FFFFFF0)},
        {"TileByteCounts as RATIONAL", tile(tagTileByteCounts, RATIONAL, 30000, 0xFFFFFFF0)},
    };
    const std::vector<std::pair<const char*, Build>> rests = {
        {"with a whole strip image", [](TiffBuilder& b) { addImage(b); }},
        {"alone", [](TiffBuilder&) {}},
        {"after strip tags claiming 30000 values and an unsupported depth",
         [](TiffBuilder& b) {
             addSize(b, 10, 7);
             // 16 bits would give resultUnsupportedDepth, and reading 30000 strip values would
             // give resultReadFailed. The tile tag has to win over both, which means that strip
             // values are not read as their entries are met.
             b.entry(tagBitsPerSample, SHORT, 1, 16);
             b.entryAt(tagStripOffsets, LONG, 30000, {8, 9, 10});
             b.entryAt(tagStripByteCounts, LONG, 30000, {1, 1, 1});
         }},
    };
    for (const auto& [tagName, addTile] : tileTags) {
        for (const auto& [restName, addRest] : rests) {
            // The tile entry goes last, so everything else in the directory has been walked when
            // it is met. Capturing names from a structured binding, as done here, needs C++20.
            const Build build = [&](TiffBuilder& b) {
                addRest(b);
                addTile(b);
            };
            inBothOrders(std::string(tagName) + " " + restName, build, [](const ReadOutcome& o) {
                EXPECT_EQ(verdict(o), resultUnsupportedEncoding);
                EXPECT_EQ(o.requestedSizes, std::vector<int32_t>{});
                // A directory entry is 12 bytes, so the bound is a buffer of sixteen entries, 192
                // bytes. A table for the 30000 claimed strips would be far above it.
                EXPECT_LE(o.largestHeapRequest, 12u * 16);
            });
        }
    }
}

// FillOrder 2 (lowest bit first) refuses the file before any host block is made, wherever the
// entry stands, as one value of any integer type; any other value, type or count reads as the
// usual order. Junk after a narrow value, and a LONG whose low half is 2, must not read as 2.
TEST(DirectoryReader, FillOrderTwoIsRefusedAndNothingElse) {
    const struct {
        const char* name;
        uint16_t type;
        uint32_t count;
        uint32_t value;
        ImportResult expected;
    } cases[] = {
        {"SHORT 2", SHORT, 1, 2, resultUnsupportedEncoding},
        {"BYTE 2", BYTE, 1, 2, resultUnsupportedEncoding},
        {"LONG 2", LONG, 1, 2, resultUnsupportedEncoding},
        {"SBYTE 2", SBYTE, 1, 2, resultUnsupportedEncoding},
        {"SSHORT 2", SSHORT, 1, 2, resultUnsupportedEncoding},
        {"SLONG 2", SLONG, 1, 2, resultUnsupportedEncoding},
        {"SHORT 1", SHORT, 1, 1, resultOk},
        {"SHORT 0", SHORT, 1, 0, resultOk},
        {"SHORT 3", SHORT, 1, 3, resultOk},
        {"BYTE 1", BYTE, 1, 1, resultOk},
        {"LONG 0x10002", LONG, 1, 0x10002, resultOk},
        {"SSHORT -2", SSHORT, 1, 0xFFFE, resultOk},
        {"two SHORTs 2, 2", SHORT, 2, 0x00020002, resultOk},
        {"two BYTEs", BYTE, 2, 2, resultOk},
        {"UNDEFINED 2", UNDEFINED, 1, 2, resultOk},
        {"ASCII 2", ASCII, 1, 2, resultOk},
        {"RATIONAL", RATIONAL, 1, 2, resultOk},
    };
    for (const auto& c : cases) {
        // Tries the entry as the first and as the last of the directory, since the result must not
        // depend on its place.
        for (bool first : {true, false}) {
            const Build build = [&](TiffBuilder& b) {
                const auto addFillOrder = [&] {
                    // The cast to void discards what entry returns, so that both ways out of the
                    // lambda have the same return type.
                    if (tiffTypeSize(c.type) != 1 || c.count != 1)
                        return (void)b.entry(tagFillOrder, c.type, c.count, c.value);
                    // A single one-byte value is followed by junk in the other three bytes. This
                    // catches a reader that takes two or four bytes for a BYTE, in either byte
                    // order.
                    const uint8_t raw[4] = {static_cast<uint8_t>(c.value), 0xAB, 0xCD, 0xEF};
                    b.entryRaw(tagFillOrder, c.type, 1, raw);
                };
                if (first)
                    addFillOrder();
                addImage(b);
                if (!first)
                    addFillOrder();
            };
            // Made anew for each case and position, so a reason from an earlier case cannot
            // satisfy the checks below.
            DirectoryReport report;
            ReadOptions options;
            options.report = &report;
            inBothOrders(
                std::string(c.name) + (first ? " before the image's tags" : " after them"), build,
                [&](const ReadOutcome& o) {
                    EXPECT_EQ(verdict(o), c.expected);
                    if (c.expected != resultOk) {
                        // An empty list means that not even the first 808-byte block was asked
                        // for.
                        EXPECT_EQ(o.requestedSizes, std::vector<int32_t>{});
                        EXPECT_EQ(report.refusal.kind, RefusalKind::fillOrder);
                        EXPECT_EQ(report.refusal.type, c.type);
                    }
                },
                options);
        }
    }
}

// SampleFormat: a first image whose samples are not all unsigned integers (1) is refused at
// open, whatever integer type and count say so; an absent tag, a count of 0 and a type that
// is not an integer type say nothing. One value stands for every sample; values past the
// samples are not judged.
TEST(DirectoryReader, SampleFormatOtherThanUnsignedIsRefused) {
    const ImportResult depth = resultUnsupportedDepth;
    const struct {
        const char* name;
        uint32_t spp, bits;
        uint16_t type;
        std::vector<uint32_t> values; // empty with count 0: no entry
        ImportResult expected;
        RefusalKind kind;
        // The first value that is not 1, as raw bits: for samples 1, 3, 2 it is 3, and for SSHORT
        // -1 it is 0xFFFF without sign extension. Where the layout is refused first it is the
        // number of samples instead.
        uint32_t value;                     // the reason's value
        // Lets an entry claim far more values than are written. A claim of 2^32 - 1 with three
        // values there still opens for RGB, because only as many values are read as there are
        // samples.
        std::optional<uint32_t> count = {}; // the entry's count, not values.size(), if given
    } cases[] = {
        {"absent", 1, 8, SHORT, {}, resultOk, RefusalKind::none, 0},
        {"unsigned", 1, 8, SHORT, {1}, resultOk, RefusalKind::none, 0},
        {"signed 8-bit", 1, 8, SHORT, {2}, depth, RefusalKind::sampleFormat, 2},
        {"signed 16-bit: the layout first",
         1,
         16,
         SHORT,
         {2},
         depth,
         RefusalKind::layoutUnsupported,
         1},
        {"float 32-bit: the layout first",
         1,
         32,
         SHORT,
         {3},
         depth,
         RefusalKind::layoutUnsupported,
         1},
        {"float 8-bit", 1, 8, SHORT, {3}, depth, RefusalKind::sampleFormat, 3},
        {"undefined", 1, 8, SHORT, {4}, depth, RefusalKind::sampleFormat, 4},
        {"0", 1, 8, SHORT, {0}, depth, RefusalKind::sampleFormat, 0},
        {"1-bit signed", 1, 1, SHORT, {2}, depth, RefusalKind::sampleFormat, 2},
        {"RGB unsigned", 3, 8, SHORT, {1, 1, 1}, resultOk, RefusalKind::none, 0},
        {"RGB mixed 1, 1, 2", 3, 8, SHORT, {1, 1, 2}, depth, RefusalKind::sampleFormat, 2},
        {"RGB mixed 1, 3, 2", 3, 8, SHORT, {1, 3, 2}, depth, RefusalKind::sampleFormat, 3},
        {"RGB one value for all: 2", 3, 8, SHORT, {2}, depth, RefusalKind::sampleFormat, 2},
        {"RGB one value for all: 1", 3, 8, SHORT, {1}, resultOk, RefusalKind::none, 0},
        {"RGB two values 1, 2", 3, 8, SHORT, {1, 2}, depth, RefusalKind::sampleFormat, 2},
        {"RGB a fourth value past the samples",
         3,
         8,
         SHORT,
         {1, 1, 1, 2},
         resultOk,
         RefusalKind::none,
         0},
        {"RGBA alpha signed", 4, 8, SHORT, {1, 1, 1, 2}, depth, RefusalKind::sampleFormat, 2},
        {"RGBA five values", 4, 8, SHORT, {1, 1, 1, 1, 2}, resultOk, RefusalKind::none, 0},
        {"BYTE 2", 1, 8, BYTE, {2}, depth, RefusalKind::sampleFormat, 2},
        {"BYTEs 1, 1, 2 in the entry", 3, 8, BYTE, {1, 1, 2}, depth, RefusalKind::sampleFormat, 2},
        {"BYTEs 1, 1, 1, 1 in the entry", 4, 8, BYTE, {1, 1, 1, 1}, resultOk, RefusalKind::none, 0},
        {"LONG 2", 1, 8, LONG, {2}, depth, RefusalKind::sampleFormat, 2},
        {"LONG 1", 1, 8, LONG, {1}, resultOk, RefusalKind::none, 0},
        {"LONG 0x10001", 1, 8, LONG, {0x10001}, depth, RefusalKind::sampleFormat, 0x10001},
        {"LONGs 1, 1, 3", 3, 8, LONG, {1, 1, 3}, depth, RefusalKind::sampleFormat, 3},
        {"SBYTE 2", 1, 8, SBYTE, {2}, depth, RefusalKind::sampleFormat, 2},
        {"SSHORT 2", 1, 8, SSHORT, {2}, depth, RefusalKind::sampleFormat, 2},
        {"SSHORT -1", 1, 8, SSHORT, {0xFFFF}, depth, RefusalKind::sampleFormat, 0xFFFF},
        {"SLONG 2", 1, 8, SLONG, {2}, depth, RefusalKind::sampleFormat, 2},
        {"SSHORTs 1, 1, 1", 3, 8, SSHORT, {1, 1, 1}, resultOk, RefusalKind::none, 0},
        {"count 0", 1, 8, SHORT, {2}, resultOk, RefusalKind::none, 0, 0},
        {"RATIONAL 2", 1, 8, RATIONAL, {2}, resultOk, RefusalKind::none, 0},
        {"FLOAT", 1, 8, FLOAT, {0x40000000}, resultOk, RefusalKind::none, 0},
        {"DOUBLE", 1, 8, DOUBLE, {2}, resultOk, RefusalKind::none, 0},
        {"ASCII", 1, 8, ASCII, {'2', 0}, resultOk, RefusalKind::none, 0},
        {"UNDEFINED", 1, 8, UNDEFINED, {2}, resultOk, RefusalKind::none, 0},
        {"type 99", 3, 8, 99, {2, 2, 2}, resultOk, RefusalKind::none, 0},
        {"2^32 - 1 SHORTs, three of them there",
         3,
         8,
         SHORT,
         {1, 1, 1},
         resultOk,
         RefusalKind::none,
         0,
         0xFFFFFFFF},
        {"2^32 - 1 SHORTs, the second signed",
         3,
         8,
         SHORT,
         {1, 2, 1},
         depth,
         RefusalKind::sampleFormat,
         2,
         0xFFFFFFFF},
        {"2^31 LONGs, the first float",
         1,
         8,
         LONG,
         {3},
         depth,
         RefusalKind::sampleFormat,
         3,
         0x80000000},
    };
    for (const auto& c : cases) {
        // The refusal must not depend on the strip table, so each case also runs with strips
        // turned off.
        for (bool loadStrips : {true, false}) {
            const Build build = [&](TiffBuilder& b) {
                addSize(b, 10, 7);
                addLayout(b, c.spp, c.bits);
                // An empty optional never equals 0, so a case that gives no count goes on to the
                // branches below. A case with count 0 must still list one value, because values[0]
                // is written into the entry.
                if (c.count == 0u) { // whatever the value bytes hold
                    b.entry(tagSampleFormat, c.type, 0, c.values[0]);
                } else if (c.count) {
                    // entryAt keeps the claimed count apart from the values written, which
                    // entryValues cannot do.
                    b.entryAt(tagSampleFormat, c.type, *c.count, c.values);
                } else if (!c.values.empty()) {
                    b.entryValues(tagSampleFormat, c.type, c.values);
                }
                addStrip(b);
            };
            DirectoryReport report;
            ReadOptions options;
            options.loadStrips = loadStrips;
            options.report = &report;
            inBothOrders(
                std::string(c.name) + (loadStrips ? "" : ", no strips"), build,
                [&](const ReadOutcome& o) {
                    EXPECT_EQ(verdict(o), c.expected);
                    EXPECT_EQ(report.refusal.kind, c.kind);
                    EXPECT_EQ(report.refusal.value, c.value);
                    // In the other cases the reason is about the layout, or there is none, so the
                    // tag and type would not be those of this entry.
                    if (c.kind == RefusalKind::sampleFormat) {
                        EXPECT_EQ(report.refusal.tag, tagSampleFormat);
                        EXPECT_EQ(report.refusal.type, c.type);
                    }
                },
                options);
        }
    }
}

// SampleFormat's values are read where the entry says, and judged after the checks before
// them: values the file does not hold fail like any value the reader reads, and a later entry
// takes the place of an earlier one.
TEST(DirectoryReader, SampleFormatAmongTheOtherRules) {
    // Adds no strip, so each case decides where the strip and the SampleFormat entries stand.
    const auto rgb = [](TiffBuilder& b) {
        addSize(b, 10, 7);
        addLayout(b, 3, 8);
    };
    runCases({
        {"values past the end of the file",
         [&](TiffBuilder& b) {
             rgb(b);
             // Three SHORTs do not fit in the value field, so they have to be fetched from the
             // offset, which is beyond the end.
             b.entryOffset(tagSampleFormat, SHORT, 3, 0x7FFFFFF0);
             addStrip(b);
         },
         resultReadFailed},
        {"values at an offset of 2^31 or more",
         [&](TiffBuilder& b) {
             rgb(b);
             // As a signed 32-bit position this is negative, so it fails at the seek rather than
             // at the read.
             b.entryOffset(tagSampleFormat, SHORT, 3, 0x80000008);
             addStrip(b);
         },
         resultReadFailed},
        {"signed, then unsigned",
         [&](TiffBuilder& b) {
             // The signed value stands first and is replaced by the last entry. The reader
             // therefore cannot refuse on sight; it judges what is left after the walk.
             b.entry(tagSampleFormat, SHORT, 1, 2);
             rgb(b);
             addStrip(b);
             b.entry(tagSampleFormat, SHORT, 1, 1);
         },
         resultOk},
        {"unsigned, then signed",
         [&](TiffBuilder& b) {
             b.entry(tagSampleFormat, SHORT, 1, 1);
             rgb(b);
             addStrip(b);
             b.entry(tagSampleFormat, SHORT, 1, 2);
         },
         resultUnsupportedDepth},
        {"signed with an unsupported compression",
         [&](TiffBuilder& b) {
             // The encoding check comes before the sample format, so the code is the one for
             // compression 7.
             rgb(b);
             b.entry(tagCompression, SHORT, 1, 7);
             b.entry(tagSampleFormat, SHORT, 1, 2);
             addStrip(b);
         },
         resultUnsupportedEncoding},
        {"signed without a width",
         [&](TiffBuilder& b) {
             // The size check comes even earlier than the encoding check, so the absent width
             // decides.
             b.entry(tagImageLength, SHORT, 1, 7);
             b.entry(tagSampleFormat, SHORT, 1, 2);
             addStrip(b);
         },
         resultBadFile},
        {"signed without strips",
         [&](TiffBuilder& b) {
             // A file without strips would be resultBadFile; the depth code shows that the sample
             // format is judged before the strip table.
             rgb(b);
             b.entry(tagSampleFormat, SHORT, 1, 2);
         },
         resultUnsupportedDepth},
        {"unsigned: the block as without the tag",
         [&](TiffBuilder& b) {
             rgb(b);
             b.entryValues(tagSampleFormat, SHORT, {1, 1, 1});
             addStrip(b);
         },
         resultOk,
         {{W, 10}, {H, 7}, {Bits, 8}, {Spp, 3}, {RowBytes, 30}, {Strips, 1}}},
    });
}

// Real files instead of built ones, to show that the refusal also holds for directories written by
// other programs.
TEST(DirectoryReader, CorpusFilesWithFillOrderTwoAreRefused) {
    for (const char* name : {"out/hopper4R.tif", "out/packbits-fillorder-2.tif"}) {
        SCOPED_TRACE(name);
        // Binary mode keeps the bytes as they are on platforms that translate line endings in text
        // mode.
        std::ifstream in(corpusDir() + "/" + name, std::ios::binary);
        // There is no lambda around this loop body, so a file that cannot be opened ends the whole
        // test as a failure, rather than being skipped.
        ASSERT_TRUE(in) << "the corpus file is missing";
        // The extra parentheses around the first iterator are needed: without them the line would
        // declare a function instead of a vector.
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
        const ReadOutcome o = readDirectory(bytes);
        EXPECT_EQ(verdict(o), resultUnsupportedEncoding);
        EXPECT_EQ(o.requestedSizes, std::vector<int32_t>{});
    }
}

// The reason the reader records names the rule that refused and the entry's facts; its kind
// gives the code returned, and asking for it changes neither the code nor the block.
TEST(DirectoryReader, RecordsWhyItRefused) {
    const struct {
        const char* name;
        Build build;
        RefusalKind kind;
        uint16_t tag, type;
        // Facts that do not apply are 0. other holds what the value or count was measured against:
        // 32767 for a width of 40000, 770 for a colour map of 768 LONGs, or the 2 offsets that 3
        // byte counts fail to match.
        uint32_t count, value, other;
    } cases[] = {
        {"width as RATIONAL",
         [](TiffBuilder& b) {
             b.entry(tagImageWidth, RATIONAL, 1, 4);
             b.entry(tagImageLength, SHORT, 1, 7);
             addStrip(b);
         },
         RefusalKind::entryShape, tagImageWidth, RATIONAL, 1, 0, 0},
        {"width too large",
         [](TiffBuilder& b) {
             addSize(b, 40000, 7);
             addStrip(b);
         },
         RefusalKind::sizeTooLarge, tagImageWidth, 0, 0, 40000, 32767},
        {"colour map of LONGs",
         [](TiffBuilder& b) {
             addImage(b);
             b.entryOffset(tagColorMap, LONG, 768, 8);
         },
         RefusalKind::colorMapShape, tagColorMap, LONG, 768, 0, 770},
        {"strip counts differ",
         [](TiffBuilder& b) {
             addSize(b, 10, 7);
             b.entryValues(tagStripOffsets, LONG, {100, 200});
             b.entryValues(tagStripByteCounts, LONG, {1, 2, 3});
         },
         RefusalKind::stripCountsDiffer, tagStripByteCounts, LONG, 3, 0, 2},
        {"fill order 2",
         [](TiffBuilder& b) {
             addImage(b);
             b.entry(tagFillOrder, SHORT, 1, 2);
         },
         RefusalKind::fillOrder, tagFillOrder, SHORT, 1, 2, 0},
        {"palette of 2 x 16 bits",
         [](TiffBuilder& b) {
             addImage(b);
             // The layout comes from more than one entry, so no tag, type or count is named; value
             // is the 2 samples and other the 16 bits.
             addLayout(b, 2, 16);
         },
         RefusalKind::layoutUnsupported, 0, 0, 0, 2, 16},
        {"a file that opens", [](TiffBuilder& b) { addImage(b); }, RefusalKind::none, 0, 0, 0, 0,
         0},
    };
    for (TiffByteOrder order : bothOrders) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(orderName(order)) + ": " + c.name);
            TiffBuilder b(order);
            c.build(b);
            const std::vector<uint8_t> bytes = b.build();
            DirectoryReport report;
            ReadOptions options;
            options.report = &report;
            // The same bytes are read twice, with and without a report, so any difference between
            // the outcomes comes from asking for the reason.
            const ReadOutcome withReport = readDirectory(bytes, options);
            const ReadOutcome without = readDirectory(bytes);
            EXPECT_EQ(verdict(withReport), verdict(without));
            EXPECT_EQ(withReport.block, without.block);
            const RefusalReason& r = report.refusal;
            EXPECT_EQ(r.kind, c.kind);
            // Ties the recorded kind to the returned code, so that the two cannot drift apart when
            // a rule is changed.
            EXPECT_EQ(verdict(withReport), resultOf(r.kind));
            EXPECT_EQ(r.tag, c.tag);
            EXPECT_EQ(r.type, c.type);
            EXPECT_EQ(r.count, c.count);
            EXPECT_EQ(r.value, c.value);
            EXPECT_EQ(r.other, c.other);
        }
    }
}

// The first request is made for one strip. When the table turns out to need five, the reader asks
// for a second, larger block, and everything already in the first has to be carried over.
TEST(DirectoryReader, GrowsTheBlockForMoreThanOneStrip) {
    const Build build = [](TiffBuilder& b) {
        addSize(b, 8, 5);
        b.entry(tagRowsPerStrip, SHORT, 1, 1);
        // Each strip has its own length, 1, 2, 3, 1 and 2 bytes, so entries that were shifted or
        // swapped in the table would show.
        b.strips({{1}, {2, 2}, {3, 3, 3}, {4}, {5, 5}}, SHORT, LONG);
        const uint32_t map = b.data16(std::vector<uint32_t>(768, 0x4100));
        b.entryOffset(tagColorMap, SHORT, 768, map);
    };
    inBothOrders("five strips", build, [](const ReadOutcome& o) {
        ASSERT_EQ(verdict(o), resultOk);
        // 808 is 800 + 8 * 1 and 840 is 800 + 8 * 5. Exactly two requests: the block grows once to
        // its final size, not strip by strip.
        EXPECT_EQ(o.requestedSizes, (std::vector<int32_t>{808, 840}));
        ASSERT_EQ(o.block.size(), 840u);
        ASSERT_EQ(o.stripCount(), 5);
        const int32_t sizes[] = {1, 2, 3, 1, 2};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(o.byteCount(i), sizes[i]) << i;
        EXPECT_EQ(Info::RowsPerStrip::get(o.info()), 1);
        // 0x4100 has the high byte 0x41. The last entry of the last channel is checked because a
        // copy that stopped too early would lose it first.
        EXPECT_EQ(o.color(2, 255), 0x41);
        // Bytes the reader never writes come from the first block, not the grown one.
        const uint8_t first = blockFill(1);
        for (std::size_t i : {4, 5, 6, 7, 798, 799})
            EXPECT_EQ(o.block[i], first) << i;
    });
}

// 32767 strips is the most the table takes; 32768 is refused in the strip table cases. The block
// is then 800 + 8 * 32767 = 262936 bytes, so its size no longer fits 16 bits.
TEST(DirectoryReader, LargestStripTable) {
    TiffBuilder b(BigEndian);
    addSize(b, 8, 32767);
    std::vector<uint32_t> offsets(32767);
    // Offsets rise by 1, so each inferred length is 1, except for the last. The offset list alone
    // takes 131068 bytes, which puts the last offset, 33766, well inside the file.
    for (uint32_t i = 0; i < offsets.size(); ++i)
        offsets[i] = 1000 + i;
    b.entryValues(tagStripOffsets, LONG, offsets);
    b.entryValues(tagRowsPerStrip, SHORT, {1});
    const ReadOutcome o = readDirectory(b.build());
    ASSERT_EQ(verdict(o), resultOk);
    ASSERT_EQ(o.stripCount(), 32767);
    ASSERT_EQ(o.block.size(), 800u + 8u * 32767u);
    EXPECT_EQ(o.offset(32766), 1000 + 32766);
    EXPECT_EQ(o.byteCount(0), 1);
    EXPECT_EQ(o.byteCount(32766), static_cast<int32_t>(o.fileSize) - (1000 + 32766));
}

// With loadStrips off, the entries for strips are not examined at all: bad types, bad offsets and
// differing counts go unnoticed, and having none is no fault. The strip count is reported as 0.
TEST(DirectoryReader, WithoutStripsTheStripTagsAreSkipped) {
    const std::pair<const char*, Build> builds[] = {
        {"a strip", [](TiffBuilder& b) { addImage(b); }},
        {"strip tags the reader would refuse",
         [](TiffBuilder& b) {
             addSize(b, 10, 7);
             // Each of these entries would refuse the file if strips were loaded: a wrong type
             // here, and below it an offset that is negative as a signed number.
             b.entry(tagStripOffsets, RATIONAL, 1, 0);
             b.entryValues(tagStripByteCounts, LONG, {1, 2, 3});
             b.entryOffset(tagStripOffsets, LONG, 9, 0x80000000);
         }},
        {"no strip tags", [](TiffBuilder& b) { addSize(b, 10, 7); }},
    };
    for (const auto& [name, build] : builds) {
        // The option is given by position in the braces of the last argument, so loadStrips has to
        // stay the first member of ReadOptions.
        inBothOrders(name, build,
                     [](const ReadOutcome& o) {
                         ASSERT_EQ(verdict(o), resultOk);
                         // The block is still the one made for a single strip, 800 + 8 bytes; it
                         // is not cut down when the table is empty.
                         EXPECT_EQ(o.block.size(), 808u);
                         EXPECT_EQ(o.stripCount(), 0);
                         EXPECT_EQ(Info::Width::get(o.info()), 10);
                     },
                     {/*loadStrips*/ false});
    }
}

// ---------------------------------------------------------------------------------------------
// Colour map

struct ColorMapCase {
    const char* name;
    // Counts all 16-bit values in the entry, so each of the three channels gets count / 3 of them.
    uint32_t count;
    std::function<uint32_t(int channel, int j)> value; // the 16-bit value in the file
    // Asked for all 256 entries of each channel, also those the file does not supply, so it has to
    // return 0 for them.
    std::function<int(int channel, int j)> entry;      // expected colorMap byte
};

// The width of the values is decided once for the whole map. If all are below 256 they are used as
// they are; if one is larger, each gives its high byte. So a single 0x1234 becomes 0x12 and turns
// a small value such as 0x7F into 0.
TEST(DirectoryReader, ColorMap) {
    // v x 257 puts the same byte in both halves, for example 0x41 to 0x4141, so its high byte is v
    // again. The formulas differ between channels, so that swapped channels would be noticed.
    const ColorMapCase cases[] = {
        {"v x 257", 768, [](int c, int j) { return (j ^ (c * 85)) * 257u; },
         [](int c, int j) { return j ^ (c * 85); }},
        {"v x 256", 768, [](int c, int j) { return ((j + c) & 0xFF) * 256u; },
         [](int c, int j) { return (j + c) & 0xFF; }},
        {"all below 256", 768, [](int c, int j) { return (255 - j + c) & 0xFF; },
         [](int c, int j) { return (255 - j + c) & 0xFF; }},
        {"16-bit values, not multiples of 256: high byte", 768,
         [](int c, int j) { return uint32_t(j * 256 + 0x7F + c); }, [](int, int j) { return j; }},
        {"one wide value makes the small ones 0", 768,
         [](int c, int j) { return c == 2 && j == 200 ? 0x1234u : uint32_t(j & 0x7F); },
         [](int c, int j) { return c == 2 && j == 200 ? 0x12 : 0; }},
        {"all zero", 768, [](int, int) { return 0u; }, [](int, int) { return 0; }},
        {"count 48: a 4-bit palette, the rest cleared", 48,
         [](int c, int j) { return (j * 16 + c) * 257u; },
         [](int c, int j) { return j < 16 ? j * 16 + c : 0; }},
        {"count 770: 256 entries", 770, [](int c, int j) { return (j + 2 * c) % 256 * 257u; },
         [](int c, int j) { return (j + 2 * c) % 256; }},
        {"count 2: no entry", 2, [](int, int) { return 0xFFFFu; }, [](int, int) { return 0; }},
    };
    for (const ColorMapCase& c : cases) {
        const Build build = [&](TiffBuilder& b) {
            addImage(b);
            addLayout(b, 1, 8);
            b.entry(tagPhotometric, SHORT, 1, 3);
            // Whole entries per channel, rounded down: 48 gives 16, 770 gives 256 with two values
            // left over, and 2 gives none.
            const int n = static_cast<int>(c.count / 3);
            std::vector<uint32_t> values;
            // The file holds all values of the first channel, then all of the second, then the
            // third; they are not mixed entry by entry.
            for (int ch = 0; ch < 3; ++ch) {
                for (int j = 0; j < n; ++j)
                    values.push_back(c.value(ch, j));
            }
            // The claimed count is written as the case gives it, even when fewer values follow:
            // for 770 only 768 are there.
            b.entryAt(tagColorMap, SHORT, c.count, values);
        };
        inBothOrders(c.name, build, [&](const ReadOutcome& o) {
            ASSERT_EQ(verdict(o), resultOk);
            for (int ch = 0; ch < 3; ++ch) {
                for (int j = 0; j < 256; ++j) {
                    ASSERT_EQ(o.color(ch, j), c.entry(ch, j)) << "channel " << ch << " entry " << j;
                }
            }
        });
    }
}

// The type has to be SHORT and the count at most 770, the largest that still divides to 256
// entries. Beyond that, the values must lie within the file.
TEST(DirectoryReader, ColorMapRefusals) {
    runCases({
        {"as LONG",
         [](TiffBuilder& b) {
             addImage(b);
             b.entryAt(tagColorMap, LONG, 6, {1, 2, 3, 4, 5, 6});
         },
         resultBadFile},
        {"count 771: more than 256 entries",
         [](TiffBuilder& b) {
             addImage(b);
             // 771 / 3 is 257, one entry more than a channel can hold. All the values are present,
             // so the count alone is the cause.
             b.entryAt(tagColorMap, SHORT, 771, std::vector<uint32_t>(771, 0));
         },
         resultBadFile},
        {"values past the end of the file",
         [](TiffBuilder& b) {
             addImage(b);
             b.entryOffset(tagColorMap, SHORT, 768, 100000);
         },
         resultReadFailed},
        {"values cut by the end of the file",
         [](TiffBuilder& b) {
             addImage(b);
             // 768 values need 1536 bytes, but only 200 are written, and the little that follows
             // in the file does not make up for the rest.
             b.entryAt(tagColorMap, SHORT, 768, std::vector<uint32_t>(100, 0));
         },
         resultReadFailed},
        {"count 0 still seeks to its offset",
         [](TiffBuilder& b) {
             addImage(b);
             // There is nothing to read, but the position is still visited, and it is negative as
             // a signed number.
             b.entryOffset(tagColorMap, SHORT, 0, 0x80000000);
         },
         resultReadFailed},
        {"count 3 inline is read from the offset",
         [](TiffBuilder& b) {
             addImage(b);
             // Three SHORTs take 6 bytes and never fit in the entry, so its value field is used as
             // an offset, and that points outside this small file.
             b.entry(tagColorMap, SHORT, 3, 0xFFFF);
         },
         resultReadFailed},
    });
}

// A later map replaces only the entries it brings. The map is not cleared between the two, so a
// short second map leaves the rest of the first in place.
TEST(DirectoryReader, SecondColorMapOverwritesWhatItSupplies) {
    const Build build = [](TiffBuilder& b) {
        addImage(b);
        b.entryAt(tagColorMap, SHORT, 768, std::vector<uint32_t>(768, 0x9000));
        // Six values are two entries per channel: 0x11 and 0x12 for the first, 0x21 and 0x22 for
        // the second, 0x31 and 0x32 for the third.
        b.entryAt(tagColorMap, SHORT, 6, {0x1100, 0x1200, 0x2100, 0x2200, 0x3100, 0x3200});
    };
    inBothOrders("768 values, then 6", build, [](const ReadOutcome& o) {
        ASSERT_EQ(verdict(o), resultOk);
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_EQ(o.color(ch, 0), 0x11 + 0x10 * ch);
            EXPECT_EQ(o.color(ch, 1), 0x12 + 0x10 * ch);
            // Entry 2 is the first one that the second map does not reach, so it keeps the high
            // byte of 0x9000.
            EXPECT_EQ(o.color(ch, 2), 0x90);
            EXPECT_EQ(o.color(ch, 255), 0x90);
        }
    });
}

} // namespace
} // namespace qvtest
