// --check: the strips the tool names as damaged, and the rows it says they leave incomplete, on
// strips damaged by hand in every compression, against libtiff's reading of the same strips
// (on the made files and the whole corpus), and through the tool's text, JSON and exit status.
#include "strip_check.h"

#include "tests/cli/tool_runner.h"
#include "tests/frame/extended_cases.h"
#include "tests/helpers/libtiff_writer.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <set>

namespace {

namespace fs = std::filesystem;
using qvtest::LONG;
using qvtest::SHORT;
using qvtest::TempFile;
using qvtest::TiffBuilder;

constexpr uint32_t width = 40, height = 40, rowsPerStrip = 8;
constexpr int32_t damagedStrip = 2; // rows 16-23

struct Layout {
    uint16_t compression;
    uint16_t bits;
};

int64_t rowBytesOf(const Layout& l) { return (int64_t{width} * l.bits + 7) / 8; }

// Rows with runs and changes enough for every coder.
std::vector<uint8_t> content(const Layout& l, uint32_t firstRow, uint32_t rows) {
    std::vector<uint8_t> bytes;
    for (uint32_t y = firstRow; y < firstRow + rows; ++y)
        for (int64_t x = 0; x < rowBytesOf(l); ++x)
            bytes.push_back(l.bits == 1 ? uint8_t((x + y) % 3 ? 0xF0 : 0x3C)
                                        : uint8_t(x / 5 * 17 + y * 13));
    return bytes;
}

// The strips libtiff writes for rows of the content from firstRow on.
std::vector<std::vector<uint8_t>> encodedStrips(const Layout& l, uint32_t firstRow, uint32_t rows) {
    qvtest::LibtiffStrips image;
    image.width = width;
    image.height = rows;
    image.bitsPerSample = l.bits;
    image.rowsPerStrip = rowsPerStrip;
    image.compression = l.compression;
    image.photometric = l.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    TempFile file = TempFile::reserve();
    qvtest::writeStripFile(file.path(), false, image, content(l, firstRow, rows));
    TIFF* tif = TIFFOpen(file.path().c_str(), "r");
    EXPECT_NE(tif, nullptr);
    std::vector<std::vector<uint8_t>> strips;
    for (tstrip_t s = 0; tif && s < TIFFNumberOfStrips(tif); ++s) {
        std::vector<uint8_t> bytes(std::size_t(TIFFRawStripSize(tif, s)));
        EXPECT_EQ(TIFFReadRawStrip(tif, s, bytes.data(), tmsize_t(bytes.size())),
                  tmsize_t(bytes.size()));
        strips.push_back(bytes);
    }
    if (tif)
        TIFFClose(tif);
    return strips;
}

// A file of the layout holding the strips, each at its own offset (back to back, or apart:
// with bytes between them), but strip `moved` (if any) said to be at movedTo.
std::vector<uint8_t> stripFile(const Layout& l, const std::vector<std::vector<uint8_t>>& strips,
                               int32_t moved = -1, int64_t movedTo = 0, bool apart = false) {
    TiffBuilder b;
    std::vector<uint32_t> offsets, counts;
    for (const std::vector<uint8_t>& s : strips) {
        if (apart && !offsets.empty())
            (void)b.data({0xAA, 0xAA});
        offsets.push_back(b.data(s));
        counts.push_back(uint32_t(s.size()));
    }
    if (moved >= 0)
        offsets[std::size_t(moved)] = uint32_t(movedTo);
    b.entry(qvtest::tagImageWidth, SHORT, 1, width);
    b.entry(qvtest::tagImageLength, SHORT, 1, height);
    b.entry(qvtest::tagBitsPerSample, SHORT, 1, l.bits);
    b.entry(qvtest::tagCompression, SHORT, 1, l.compression);
    b.entry(qvtest::tagPhotometric, SHORT, 1, l.bits == 1 ? 0 : 1);
    b.entryValues(qvtest::tagStripOffsets, LONG, offsets);
    b.entry(qvtest::tagRowsPerStrip, SHORT, 1, rowsPerStrip);
    b.entryValues(qvtest::tagStripByteCounts, LONG, counts);
    return b.build();
}

// libtiff's complaints while it reads a strip.
bool complained = false;
void complain(const char*, const char*, va_list) { complained = true; }

// The strips libtiff cannot read whole or reads with a complaint (its modified-Huffman decoder
// warns of bad data and goes on), from 0.
std::set<int32_t> libtiffDamaged(const std::string& path, int32_t strips) {
    std::set<int32_t> damaged;
    TIFFSetErrorHandler(complain);
    TIFFSetWarningHandler(complain);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return {-1};
    std::vector<uint8_t> buffer(std::size_t(TIFFStripSize(tif)));
    uint32_t rows = 0, imageHeight = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &imageHeight);
    for (int32_t s = 0; s < strips && tstrip_t(s) < TIFFNumberOfStrips(tif); ++s) {
        const uint32_t stripRows = std::min(rows, imageHeight - uint32_t(s) * rows);
        complained = false;
        if (TIFFReadEncodedStrip(tif, tstrip_t(s), buffer.data(), tmsize_t(buffer.size())) !=
                TIFFVStripSize(tif, stripRows) ||
            complained)
            damaged.insert(s);
    }
    TIFFClose(tif);
    return damaged;
}

std::set<int32_t> namedStrips(const qvcli::StripCheck& c) {
    std::set<int32_t> named;
    for (const qvcli::StripDamage& d : c.damage)
        named.insert(d.strip);
    return named;
}

enum class Damage { shortData, shortApart, garbage, pastEnd, fileEndsInside };

constexpr Layout none{COMPRESSION_NONE, 8}, packBits{COMPRESSION_PACKBITS, 8},
    lzw{COMPRESSION_LZW, 8}, huffman{COMPRESSION_CCITTRLE, 1};

struct DamageCase {
    const char* name;
    Layout layout;
    Damage damage;
    uint8_t fill; // garbage: every byte of the strip
    qvcli::StripFault fault;
    int32_t strip;
    int32_t incompleteFrom; // the first row not whole, from 0
    bool stopsImport;
};

using F = qvcli::StripFault;
const DamageCase damageCases[] = {
    // Short: the strip holds the encoding of its first 3 rows only.
    {"LZW short (end code after 3 rows)", lzw, Damage::shortData, 0, F::endsEarly, 2, 19, false},
    {"PackBits short", packBits, Damage::shortData, 0, F::endsEarly, 2, 19, false},
    {"modified Huffman short", huffman, Damage::shortData, 0, F::endsEarly, 2, 19, false},
    // Uncompressed strips apart are read each at its own offset: its missing rows are zeros.
    {"uncompressed short, strips apart", none, Damage::shortApart, 0, F::endsEarly, 2, 19, false},
    // Garbage that no decoder gets a row out of.
    {"LZW garbage (codes out of range)", lzw, Damage::garbage, 0xFF, F::corrupt, 2, 16, false},
    {"PackBits garbage (no-ops only)", packBits, Damage::garbage, 0x80, F::endsEarly, 2, 16, false},
    {"modified Huffman garbage (no code word)", huffman, Damage::garbage, 0x00, F::corrupt, 2, 16,
     false},
    // A strip past the end of the file: the import refuses the file there.
    {"LZW past the end", lzw, Damage::pastEnd, 0, F::pastEnd, 2, 16, true},
    {"PackBits past the end", packBits, Damage::pastEnd, 0, F::pastEnd, 2, 16, true},
    {"modified Huffman past the end", huffman, Damage::pastEnd, 0, F::pastEnd, 2, 16, true},
    {"uncompressed past the end", none, Damage::pastEnd, 0, F::pastEnd, 2, 16, true},
    // The file ends 100 bytes into the last strip (2.5 rows of 40 bytes): the import refuses
    // the file there, as for a compressed strip.
    {"uncompressed, the file ends in the last strip", none, Damage::fileEndsInside, 0, F::pastEnd,
     4, 32, true},
};

TEST(StripCheck, NamesTheDamagedStripAndItsRowsAsLibtiffReadsThem) {
    for (const DamageCase& c : damageCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> strips = encodedStrips(c.layout, 0, height);
        ASSERT_EQ(strips.size(), 5u);
        int32_t moved = -1;
        int64_t movedTo = 0;
        bool apart = false;
        switch (c.damage) {
        case Damage::shortApart:
            apart = true;
            [[fallthrough]];
        case Damage::shortData:
            strips[damagedStrip] = encodedStrips(c.layout, damagedStrip * rowsPerStrip, 3).front();
            break;
        case Damage::garbage:
            std::fill(strips[damagedStrip].begin(), strips[damagedStrip].end(), c.fill);
            break;
        case Damage::pastEnd:
            moved = damagedStrip;
            movedTo = 1 << 20;
            break;
        case Damage::fileEndsInside:
            moved = 4;
            movedTo = int64_t(stripFile(c.layout, strips).size()) - 100;
            break;
        }
        const TempFile file(stripFile(c.layout, strips, moved, movedTo, apart));
        const qvcli::StripCheck check = qvcli::checkStrips(file.path());
        ASSERT_TRUE(check.checked);
        ASSERT_EQ(check.damage.size(), 1u);
        const qvcli::StripDamage& d = check.damage[0];
        EXPECT_EQ(d.strip, c.strip);
        EXPECT_EQ(d.firstRow, c.strip * int32_t{rowsPerStrip});
        EXPECT_EQ(d.rows, int32_t{rowsPerStrip});
        EXPECT_EQ(d.incompleteFrom, c.incompleteFrom);
        EXPECT_EQ(int(d.fault), int(c.fault));
        EXPECT_EQ(d.stopsImport, c.stopsImport);
        EXPECT_EQ(check.incompleteRows(), (c.strip + 1) * int32_t{rowsPerStrip} - c.incompleteFrom);
        EXPECT_EQ(libtiffDamaged(file.path(), check.strips), namedStrips(check));
    }
}

TEST(StripCheck, CleanFilesOfEveryCompressionHaveNoDamage) {
    for (const Layout& l : {none, packBits, lzw, huffman}) {
        SCOPED_TRACE(l.compression);
        const TempFile file(stripFile(l, encodedStrips(l, 0, height)));
        const qvcli::StripCheck check = qvcli::checkStrips(file.path());
        EXPECT_TRUE(check.checked);
        EXPECT_EQ(check.strips, 5);
        EXPECT_TRUE(check.damage.empty()) << qvcli::damageLines(check).front();
        EXPECT_EQ(qvcli::checkSummary(check), "every strip decodes whole");
    }
}

// Uncompressed rows that no strip reaches, back to back (one stream) or apart (each strip at its
// own offset): a strip table that ends early, or a last strip of 150 bytes (3.75 rows). The
// import takes such files, with zeros for those rows.
TEST(StripCheck, NamesUncompressedRowsNoStripReaches) {
    struct Case {
        const char* name;
        bool apart, tableEnds;
        F fault;
        int32_t strip, firstRow, incompleteFrom;
    };
    const Case cases[] = {
        {"table of 3 strips, back to back", false, true, F::notInTable, 3, 24, 24},
        {"table of 3 strips, apart", true, true, F::notInTable, 3, 24, 24},
        {"short last strip, back to back", false, false, F::endsEarly, 4, 32, 35},
        {"short last strip, apart", true, false, F::endsEarly, 4, 32, 35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> strips = encodedStrips(none, 0, height);
        if (c.tableEnds)
            strips.resize(3);
        else
            strips[4].resize(150);
        const TempFile file(stripFile(none, strips, -1, 0, c.apart));
        const qvcli::StripCheck check = qvcli::checkStrips(file.path());
        ASSERT_EQ(check.damage.size(), 1u) << qvcli::checkSummary(check);
        const qvcli::StripDamage& d = check.damage[0];
        EXPECT_EQ(int(d.fault), int(c.fault));
        EXPECT_EQ(d.strip, c.strip);
        EXPECT_EQ(d.firstRow, c.firstRow);
        EXPECT_EQ(d.incompleteFrom, c.incompleteFrom);
        EXPECT_EQ(check.incompleteRows(), int32_t{height} - c.incompleteFrom);
        EXPECT_FALSE(d.stopsImport);
        EXPECT_TRUE(check.importRefusal.empty());
        if (!c.tableEnds) {
            EXPECT_EQ(libtiffDamaged(file.path(), check.strips), namedStrips(check));
        }
        qvtest::TempDir dir("strip-check-rows");
        EXPECT_EQ(qvtest::runTool({"convert", file.path(), dir.path() + "/out.pam"}).status, 0);
    }
}

// An image of one strip of noise (which no coder compresses) holding only its first `kept`
// rows.
std::vector<uint8_t> cutStripFile(const Layout& l, uint32_t imageWidth, uint32_t imageHeight,
                                  uint32_t kept) {
    qvtest::LibtiffStrips image;
    image.width = imageWidth;
    image.height = kept;
    image.bitsPerSample = l.bits;
    image.compression = l.compression;
    image.photometric = l.bits == 1 ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    std::vector<uint8_t> rows(std::size_t(image.rowBytes()) * kept);
    uint32_t noise = 12345;
    for (uint8_t& byte : rows) {
        noise = noise * 1103515245u + 12345u;
        byte = uint8_t(noise >> 23);
    }
    const TempFile cut = TempFile::reserve();
    qvtest::writeStripFile(cut.path(), false, image, rows);
    std::vector<uint8_t> bytes;
    if (TIFF* tif = TIFFOpen(cut.path().c_str(), "r")) {
        bytes.resize(std::size_t(TIFFRawStripSize(tif, 0)));
        EXPECT_EQ(TIFFReadRawStrip(tif, 0, bytes.data(), tmsize_t(bytes.size())),
                  tmsize_t(bytes.size()));
        TIFFClose(tif);
    }
    TiffBuilder b;
    const uint32_t offset = b.data(bytes);
    b.entry(qvtest::tagImageWidth, SHORT, 1, imageWidth);
    b.entry(qvtest::tagImageLength, SHORT, 1, imageHeight);
    b.entry(qvtest::tagBitsPerSample, SHORT, 1, l.bits);
    b.entry(qvtest::tagCompression, SHORT, 1, l.compression);
    b.entry(qvtest::tagPhotometric, SHORT, 1, l.bits == 1 ? 0 : 1);
    b.entry(qvtest::tagStripOffsets, LONG, 1, offset);
    b.entry(qvtest::tagRowsPerStrip, SHORT, 1, imageHeight);
    b.entry(qvtest::tagStripByteCounts, LONG, 1, uint32_t(bytes.size()));
    return b.build();
}

// A strip of many decoding windows and read chunks, cut after `kept` of its rows: the check
// goes on across both as one decode does.
TEST(StripCheck, CountsRowsAcrossWindowsAndChunksOfOneLargeStrip) {
    struct Large {
        Layout layout;
        uint32_t width, height, kept;
    };
    const Large cases[] = {
        {lzw, 1500, 1500, 1111},      // 2.1 MiB of rows, about 3 MiB of codes
        {packBits, 1500, 1500, 1111}, //
        {huffman, 4000, 5000, 4321},  // 2.4 MiB of rows
    };
    for (const Large& c : cases) {
        SCOPED_TRACE(c.layout.compression);
        const TempFile file(cutStripFile(c.layout, c.width, c.height, c.kept));
        EXPECT_GT(file.bytes().size(), std::size_t{300} << 10);
        const qvcli::StripCheck check = qvcli::checkStrips(file.path());
        ASSERT_EQ(check.damage.size(), 1u);
        EXPECT_EQ(check.damage[0].incompleteFrom, int32_t(c.kept));
        EXPECT_EQ(int(check.damage[0].fault), int(F::endsEarly));
        EXPECT_EQ(check.incompleteRows(), c.height - c.kept);
    }
}

// An image the import refuses before any strip (prediction it cannot undo) is not clean.
TEST(StripCheck, SaysWhenTheImportRefusesWithoutAStrip) {
    TiffBuilder b;
    b.entry(qvtest::tagImageWidth, SHORT, 1, 8);
    b.entry(qvtest::tagImageLength, SHORT, 1, 1);
    b.entry(qvtest::tagBitsPerSample, SHORT, 1, 1);
    b.entry(qvtest::tagCompression, SHORT, 1, COMPRESSION_PACKBITS);
    b.entry(qvtest::tagPhotometric, SHORT, 1, 1);
    b.entry(qvtest::tagPredictor, SHORT, 1, 2);
    b.strips({{0x00, 0x55}});
    const TempFile file(b.build());
    const qvcli::StripCheck check = qvcli::checkStrips(file.path());
    EXPECT_TRUE(check.checked);
    EXPECT_TRUE(check.damaged());
    EXPECT_TRUE(check.damage.empty());
    EXPECT_EQ(qvcli::checkSummary(check),
              "no strip decoded; the import refuses the file: predictor 2 (horizontal) needs "
              "8-bit samples; the image has 1-bit samples");
}

// Every corpus file both read: the strips named are exactly those libtiff cannot read whole.
TEST(StripCheck, NamesTheStripsLibtiffCannotReadOnTheCorpus) {
    int checked = 0, damaged = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(qvtest::corpusDir() + "/in")) {
        const qvcli::StripCheck check = qvcli::checkStrips(e.path());
        if (!check.checked)
            continue;
        const std::set<int32_t> libtiff = libtiffDamaged(e.path().string(), check.strips);
        if (libtiff.count(-1))
            continue; // libtiff does not open it
        SCOPED_TRACE(e.path().filename().string());
        EXPECT_EQ(namedStrips(check), libtiff);
        ++checked;
        damaged += check.damaged() ? 1 : 0;
    }
    EXPECT_GT(checked, 150);
    EXPECT_GE(damaged, 4); // issues-11389, byte_truncated and more
}

std::string sourceFile(const std::string& name) {
    return std::string(QUORVANE_SOURCE_DIR) + "/" + name;
}

std::vector<uint8_t> readBytes(const std::string& path) {
    const std::string text = qvtest::readFileBytes(path);
    return {text.begin(), text.end()};
}

TEST(StripCheckTool, InfoNamesTheStripsAndRowsInTextAndJson) {
    const std::string damaged = qvtest::corpusDir() + "/in/issues-11389.tif";
    const std::string clean = sourceFile("samples/sample.tif");
    qvtest::ToolRun run = qvtest::runTool({"info", "--check", damaged, clean});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("  check: 2 of 6 strips damaged, 18 of 100 rows incomplete\n"
                           "  strip 3 of 6 (rows 37-54): decoding fails in row 38; rows 38-54 "
                           "incomplete\n"
                           "  strip 4 of 6 (rows 55-72): decoding fails in row 72; row 72 "
                           "incomplete\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  check: every strip decodes whole"), std::string::npos) << run.out;

    EXPECT_EQ(qvtest::runTool({"info", "--check", clean}).status, 0);
    // Without --check, info says nothing of the strips and keeps its answer.
    run = qvtest::runTool({"info", damaged});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find("check:"), std::string::npos);

    run = qvtest::runTool({"info", "--check", "--json", damaged});
    EXPECT_EQ(run.status, 1);
    const nlohmann::json line = nlohmann::json::parse(run.out);
    const nlohmann::json& check = line.at("check");
    EXPECT_EQ(check.at("strips"), 6);
    EXPECT_EQ(check.at("damagedStrips"), 2);
    EXPECT_EQ(check.at("incompleteRows"), 18);
    ASSERT_EQ(check.at("damage").size(), 2u);
    const nlohmann::json& first = check.at("damage")[0];
    EXPECT_EQ(first.at("strip"), 3);
    EXPECT_EQ(first.at("firstRow"), 37);
    EXPECT_EQ(first.at("lastRow"), 54);
    EXPECT_EQ(first.at("firstIncompleteRow"), 38);
    EXPECT_EQ(first.at("incompleteRows"), 17);
    EXPECT_EQ(first.at("fault"), "corrupt");
    EXPECT_EQ(first.at("stopsImport"), false);
    EXPECT_FALSE(
        nlohmann::json::parse(qvtest::runTool({"info", "--json", damaged}).out).contains("check"));
}

// The sample with 64 bytes of its strip 13 overwritten: convert writes the frame as the import
// gives it whatever the check says; --check makes the file a failure, and without it the check
// is a warning where it costs under a tenth of the conversion (an LZW image in small strips to
// PNG, not to PAM; a PackBits image to either).
TEST(StripCheckTool, ConvertWritesTheFrameAndFailsOrWarnsOfDamage) {
    qvtest::TempDir dir("strip-check");
    std::vector<uint8_t> bytes = readBytes(sourceFile("samples/sample.tif"));
    const std::string lzwFile = dir.path() + "/damaged.tif";
    {
        // Strip 13 (index 12) starts at offset 8872 in the sample.
        std::fill(bytes.begin() + 8872 + 64, bytes.begin() + 8872 + 128, uint8_t{0xFF});
        std::ofstream(lzwFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const std::string lzwDamage = "1 of 17 strips damaged, 16 of 270 rows incomplete "
                                  "(imported as zero samples)\n"
                                  "  strip 13 of 17 (rows 193-208): decoding fails in row 193; "
                                  "rows 193-208 incomplete\n";
    std::vector<std::vector<uint8_t>> strips = encodedStrips(packBits, 0, height);
    strips[damagedStrip] = encodedStrips(packBits, damagedStrip * rowsPerStrip, 3).front();
    const TempFile packBitsFile(stripFile(packBits, strips));
    const TempFile bigLzwFile(cutStripFile(lzw, 1500, 3000, 2000)); // 4.3 MiB of rows
    const std::string packBitsDamage = "1 of 5 strips damaged, 5 of 40 rows incomplete "
                                       "(imported as zero samples)\n"
                                       "  strip 3 of 5 (rows 17-24): its data ends early; rows "
                                       "20-24 incomplete\n";
    struct Case {
        const char* name;
        std::string in, out;
        bool check;
        int status;
        std::string err; // "" for none
    };
    const Case cases[] = {
        {"LZW to PNG: a warning", lzwFile, "plain.png", false, 0,
         "damaged.tif: warning: " + lzwDamage},
        {"LZW to PAM: no check", lzwFile, "plain.pam", false, 0, ""},
        {"LZW --check", lzwFile, "checked.png", true, 1, "damaged.tif: " + lzwDamage},
        {"LZW --check to PAM", lzwFile, "checked.pam", true, 1, "damaged.tif: " + lzwDamage},
        {"LZW in a strip over 4 MiB to PNG: no check", bigLzwFile.path(), "big.png", false, 0, ""},
        {"LZW in a strip over 4 MiB, --check", bigLzwFile.path(), "big-checked.png", true, 1,
         ".tif: 1 of 1 strip damaged, 1000 of 3000 rows incomplete"},
        {"PackBits to PAM: a warning", packBitsFile.path(), "packbits.pam", false, 0,
         ".tif: warning: " + packBitsDamage},
        {"PackBits --check", packBitsFile.path(), "packbits-checked.pam", true, 1,
         ".tif: " + packBitsDamage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"convert", c.in, dir.path() + "/" + c.out};
        if (c.check)
            args.insert(args.begin() + 1, "--check");
        const qvtest::ToolRun run = qvtest::runTool(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.err.empty())
            EXPECT_EQ(run.err, "");
        else
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        EXPECT_TRUE(fs::exists(dir.path() + "/" + c.out));
    }
    EXPECT_EQ(readBytes(dir.path() + "/plain.png"), readBytes(dir.path() + "/checked.png"));
    EXPECT_EQ(readBytes(dir.path() + "/plain.pam"), readBytes(dir.path() + "/checked.pam"));

    // A batch counts it.
    qvtest::ToolRun run = qvtest::runTool({"convert", "--check", "--out-dir", dir.path() + "/out",
                                           lzwFile, sourceFile("samples/sample.tif")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("damaged 1\n"), std::string::npos) << run.err;
    run = qvtest::runTool(
        {"convert", "--out-dir", dir.path() + "/out", lzwFile, sourceFile("samples/sample.tif")});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("damaged 1 (written; --check counts them as failures)\n"),
              std::string::npos)
        << run.err;
}

// ---- Files only the extended module opens: their chunks through the extended codec rows ----

// A made file of the extended subset: 48 x 40 pixels in strips of 8 rows or tiles of 16 x 16.
extcases::Case extendedCase(extcases::Layout layout, int compression, bool tiled, bool separate,
                            bool lsbFirst = false, uint32_t t4Options = 0) {
    extcases::Case c{layout, compression, false, tiled, separate, false, lsbFirst, 48, 40};
    c.t4Options = t4Options;
    c.rowsPerStrip = 8;
    return c;
}

std::vector<uint8_t> extendedFile(const extcases::Case& c) {
    std::mt19937 rng(28);
    extcases::Samples v = extcases::sampleValues(c, rng);
    const std::vector<uint16_t> map(std::size_t(3) << c.layout.bits, 0x4321);
    const TempFile file = TempFile::reserve();
    TIFFSetWarningHandler(nullptr);
    EXPECT_TRUE(extcases::writeCase(c, v, map, file.path())) << c.name();
    return readBytes(file.path());
}

// Chunk k's offset and byte count, as libtiff reads them.
std::pair<uint64_t, uint64_t> chunkPlace(const std::vector<uint8_t>& bytes, uint32_t k) {
    const TempFile file(bytes);
    TIFF* tif = TIFFOpen(file.path().c_str(), "r");
    if (!tif)
        return {0, 0};
    const std::pair<uint64_t, uint64_t> place{TIFFGetStrileOffset(tif, k),
                                              TIFFGetStrileByteCount(tif, k)};
    TIFFClose(tif);
    return place;
}

// Sets chunk k's offset in the first directory of a classic little-endian file.
void setChunkOffset(std::vector<uint8_t>& bytes, uint32_t k, uint32_t offset) {
    auto get = [&](std::size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | bytes[at + std::size_t(i)];
        return v;
    };
    const uint32_t ifd = get(4, 4);
    for (uint32_t i = 0; i < get(ifd, 2); ++i) {
        const std::size_t e = ifd + 2 + 12 * std::size_t(i);
        const uint32_t tag = get(e, 2), type = get(e + 2, 2), count = get(e + 4, 4);
        if (tag != qvtest::tagStripOffsets && tag != qvtest::tagTileOffsets)
            continue;
        const int width = type == SHORT ? 2 : 4;
        const std::size_t at = count * uint32_t(width) <= 4 ? e + 8 : get(e + 8, 4);
        for (int b = 0; b < width; ++b)
            bytes[at + std::size_t(width) * k + std::size_t(b)] = uint8_t(offset >> (8 * b));
    }
}

// The chunks (strips or tiles, every plane) libtiff cannot read whole or reads with a
// complaint, from 0.
std::set<int32_t> libtiffDamagedChunks(const std::string& path) {
    TIFFSetErrorHandler(complain);
    TIFFSetWarningHandler(complain);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif)
        return {-1};
    const bool tiled = TIFFIsTiled(tif) != 0;
    const uint32_t chunks = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    std::vector<uint8_t> buffer(static_cast<std::size_t>(size));
    uint32_t rows = 0, imageHeight = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &imageHeight);
    const uint32_t perPlane = (imageHeight + rows - 1) / rows;
    std::set<int32_t> damaged;
    for (uint32_t k = 0; k < chunks; ++k) {
        complained = false;
        const tmsize_t expected =
            tiled ? size : TIFFVStripSize(tif, std::min(rows, imageHeight - k % perPlane * rows));
        const tmsize_t read = tiled ? TIFFReadEncodedTile(tif, k, buffer.data(), size)
                                    : TIFFReadEncodedStrip(tif, k, buffer.data(), size);
        if (read != expected || complained)
            damaged.insert(int32_t(k));
    }
    TIFFClose(tif);
    return damaged;
}

// Garbage in the chunk after its first half (or its first two bytes: a Deflate stream keeps
// its header); its first half alone at the end of the file; or the coding of 3 rows (a strip of
// a 3-row image) over its first bytes.
enum class ChunkDamage { garbage, garbageAfterHeader, pastEnd, firstRowsOnly };

constexpr extcases::Layout bilevel{0, 1, 0, -1}, rgb16{2, 16, 0, -1}, grayAlpha{1, 8, 1, 2},
    cmyk{5, 8, 0, -1};

struct ExtendedDamageCase {
    const char* name;
    extcases::Case c;
    uint32_t chunk; // in the table's order: plane by plane, rows of chunks, left to right
    ChunkDamage damage;
    uint8_t fill; // of the garbage
    F fault;
    int32_t plane, firstRow, rows, firstColumn;
    int32_t incompleteFrom = -1; // -1: a row of the chunk
};

// One chunk of each kind of file damaged (the import reads what the file holds of a chunk,
// zeros after).
std::vector<ExtendedDamageCase> extendedDamageCases() {
    return {
        {"Group 4 strips, FillOrder 2: garbage", extendedCase(bilevel, 4, false, false, true), 2,
         ChunkDamage::garbage, 0x00, F::corrupt, 0, 16, 8, 0},
        {"Group 3 2-D tiles: garbage", extendedCase(bilevel, 3, true, false, false, 1), 4,
         ChunkDamage::garbage, 0x00, F::corrupt, 0, 16, 16, 16},
        {"Deflate tiles of 16-bit RGB in planes: garbage", extendedCase(rgb16, 8, true, true), 13,
         ChunkDamage::garbageAfterHeader, 0xFF, F::corrupt, 1, 16, 16, 16},
        {"LZW strips of CMYK in planes: garbage", extendedCase(cmyk, 5, false, true), 17,
         ChunkDamage::garbage, 0xFF, F::corrupt, 3, 16, 8, 0},
        {"PackBits tiles of gray + alpha: past the end",
         extendedCase(grayAlpha, 32773, true, false), 5, ChunkDamage::pastEnd, 0, F::pastEnd, 0, 16,
         16, 32},
        {"uncompressed tiles of 16-bit RGB: past the end", extendedCase(rgb16, 1, true, false), 4,
         ChunkDamage::pastEnd, 0, F::pastEnd, 0, 16, 16, 16, 24},
        {"Deflate (old code) strips: past the end", extendedCase(grayAlpha, 32946, false, false), 2,
         ChunkDamage::pastEnd, 0, F::pastEnd, 0, 16, 8, 0},
        // The 3 rows' coding ends at a premature end of line, where the decoder stops.
        {"Group 4 strips, FillOrder 2: 3 rows", extendedCase(bilevel, 4, false, false, true), 3,
         ChunkDamage::firstRowsOnly, 0, F::corrupt, 0, 24, 8, 0, 27},
        // A Deflate stream's own end before the strip's is its decoder's refusal.
        {"Deflate strips of 16-bit RGB in planes: 3 rows", extendedCase(rgb16, 8, false, true), 6,
         ChunkDamage::firstRowsOnly, 0, F::corrupt, 1, 8, 8, 0, 11},
        {"LZW strips of gray + alpha: 3 rows", extendedCase(grayAlpha, 5, false, false), 4,
         ChunkDamage::firstRowsOnly, 0, F::endsEarly, 0, 32, 8, 0, 35},
    };
}

std::vector<uint8_t> damagedExtendedFile(const ExtendedDamageCase& c) {
    std::vector<uint8_t> bytes = extendedFile(c.c);
    const auto [offset, count] = chunkPlace(bytes, c.chunk);
    EXPECT_GT(count, 4u);
    if (c.damage == ChunkDamage::firstRowsOnly) {
        extcases::Case three = c.c;
        three.height = 3;
        const std::vector<uint8_t> rows = extendedFile(three);
        const auto [at, length] = chunkPlace(rows, 0);
        EXPECT_LT(length, count);
        std::copy(rows.begin() + std::ptrdiff_t(at), rows.begin() + std::ptrdiff_t(at + length),
                  bytes.begin() + std::ptrdiff_t(offset));
    } else if (c.damage != ChunkDamage::pastEnd) {
        const uint64_t from = c.damage == ChunkDamage::garbage ? count / 2 : 2;
        std::fill(bytes.begin() + std::ptrdiff_t(offset + from),
                  bytes.begin() + std::ptrdiff_t(offset + count), c.fill);
    } else {
        const auto end = uint32_t(bytes.size());
        bytes.insert(bytes.end(), bytes.begin() + std::ptrdiff_t(offset),
                     bytes.begin() + std::ptrdiff_t(offset + count / 2));
        setChunkOffset(bytes, c.chunk, end);
    }
    return bytes;
}

TEST(ExtendedStripCheck, NamesTheDamagedChunkAsLibtiffReadsIt) {
    for (const ExtendedDamageCase& c : extendedDamageCases()) {
        SCOPED_TRACE(c.name);
        const TempFile file(damagedExtendedFile(c));
        EXPECT_FALSE(qvcli::checkStrips(file.path()).checked) << "the standard module's reader";
        const qvcli::StripCheck check =
            qvcli::checkStrips(file.path(), qvcli::CheckScope::all, qvcli::ModuleKind::extended);
        ASSERT_TRUE(check.checked);
        EXPECT_EQ(check.tiled, c.c.tiled);
        EXPECT_EQ(check.planes, c.c.separate ? c.c.samples() : 1);
        EXPECT_EQ(libtiffDamagedChunks(file.path()), namedStrips(check));
        ASSERT_EQ(check.damage.size(), 1u) << qvcli::checkSummary(check);
        const qvcli::StripDamage& d = check.damage[0];
        EXPECT_EQ(d.strip, int32_t(c.chunk));
        EXPECT_EQ(d.plane, c.plane);
        EXPECT_EQ(d.firstRow, c.firstRow);
        EXPECT_EQ(d.rows, c.rows);
        EXPECT_EQ(d.firstColumn, c.firstColumn);
        EXPECT_EQ(d.columns, c.c.tiled ? 16 : 0);
        EXPECT_EQ(int(d.fault), int(c.fault)) << qvcli::damageLines(check).front();
        if (c.incompleteFrom >= 0) {
            EXPECT_EQ(d.incompleteFrom, c.incompleteFrom);
        }
        EXPECT_GE(d.incompleteFrom, d.firstRow);
        EXPECT_LT(d.incompleteFrom, d.firstRow + d.rows);
        EXPECT_FALSE(d.stopsImport);
        EXPECT_TRUE(check.importRefusal.empty());
        EXPECT_EQ(check.incompleteRows(), d.incompleteRows());
    }
}

// The whole generated matrix of the extended subset, clean as libtiff writes it (every
// compression, FillOrder 2, tiles and planes): no chunk named.
TEST(ExtendedStripCheck, CleanFilesOfTheExtendedMatrixHaveNoDamage) {
    std::mt19937 rng(31);
    const TempFile file = TempFile::reserve();
    TIFFSetWarningHandler(nullptr);
    int checked = 0;
    for (const extcases::Case& c : extcases::matrixCases()) {
        extcases::Samples v = extcases::sampleValues(c, rng);
        const std::vector<uint16_t> map(std::size_t(3) << c.layout.bits, 0x1357);
        ASSERT_TRUE(extcases::writeCase(c, v, map, file.path())) << c.name();
        const qvcli::StripCheck check =
            qvcli::checkStrips(file.path(), qvcli::CheckScope::all, qvcli::ModuleKind::extended);
        if (!check.extendedBlock)
            continue; // a layout the standard module reads
        SCOPED_TRACE(c.name());
        ++checked;
        EXPECT_TRUE(check.checked);
        EXPECT_EQ(check.strips, c.tiled ? (c.width + 15) / 16 * ((c.height + 15) / 16) *
                                              (c.separate ? c.samples() : 1)
                                        : (c.height + 3) / 4 * (c.separate ? c.samples() : 1));
        EXPECT_TRUE(check.damage.empty()) << qvcli::damageLines(check).front();
        EXPECT_TRUE(check.importRefusal.empty()) << check.importRefusal;
    }
    EXPECT_GT(checked, 1000);
}

// A file only the extended module opens whose import refuses it before any chunk.
TEST(ExtendedStripCheck, SaysWhenTheExtendedImportRefusesWithoutAChunk) {
    TiffBuilder b;
    b.entry(qvtest::tagImageWidth, SHORT, 1, 8);
    b.entry(qvtest::tagImageLength, SHORT, 1, 2);
    b.entry(qvtest::tagBitsPerSample, SHORT, 1, 2);
    b.entry(qvtest::tagPhotometric, SHORT, 1, 1);
    b.entry(qvtest::tagPredictor, SHORT, 1, 2);
    b.strips({{0x1B, 0x1B, 0x1B, 0x1B}});
    const TempFile file(b.build());
    const qvcli::StripCheck check =
        qvcli::checkStrips(file.path(), qvcli::CheckScope::all, qvcli::ModuleKind::extended);
    EXPECT_TRUE(check.checked);
    EXPECT_TRUE(check.damaged());
    EXPECT_TRUE(check.damage.empty());
    EXPECT_EQ(qvcli::checkSummary(check),
              "no strip decoded; the import refuses the file: predictor 2 (horizontal) needs 8- "
              "or 16-bit samples; the image has 2-bit samples");
}

// The tool with the extended module on a file of tiles in separate planes, one tile damaged: the
// tile, its plane, rows and columns in text and JSON; --check fails the file; the standard
// module refuses the file at open.
TEST(ExtendedStripCheckTool, InfoAndConvertNameTheDamagedTile) {
    const ExtendedDamageCase c = extendedDamageCases()[2];
    ASSERT_EQ(c.chunk, 13u); // Deflate tiles of 16-bit RGB in planes
    const TempFile damaged(damagedExtendedFile(c));
    const TempFile clean(extendedFile(c.c));
    const std::string module = qvtest::extendedModulePath();
    const std::string damage = "1 of 27 tiles damaged, 16 of 40 rows incomplete";
    const std::string line = "tile 14 of 27 (plane 2, rows 17-32, columns 17-32): decoding fails "
                             "in row 17; rows 17-32 incomplete";
    qvtest::ToolRun run =
        qvtest::runTool({"info", "--plugin", module, "--check", damaged.path(), clean.path()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.out.find("  check: " + damage + "\n  " + line + "\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  check: every tile decodes whole"), std::string::npos) << run.out;
    EXPECT_EQ(qvtest::runTool({"info", "--plugin", module, "--check", clean.path()}).status, 0);

    run = qvtest::runTool({"info", "--plugin", module, "--check", "--json", damaged.path()});
    EXPECT_EQ(run.status, 1);
    const nlohmann::json check = nlohmann::json::parse(run.out).at("check");
    EXPECT_FALSE(check.contains("strips"));
    EXPECT_EQ(check.at("tiles"), 27);
    EXPECT_EQ(check.at("planes"), 3);
    EXPECT_EQ(check.at("damagedTiles"), 1);
    ASSERT_EQ(check.at("damage").size(), 1u);
    const nlohmann::json& tile = check.at("damage")[0];
    EXPECT_EQ(tile.at("tile"), 14);
    EXPECT_EQ(tile.at("plane"), 2);
    EXPECT_EQ(tile.at("firstRow"), 17);
    EXPECT_EQ(tile.at("lastRow"), 32);
    EXPECT_EQ(tile.at("firstColumn"), 17);
    EXPECT_EQ(tile.at("lastColumn"), 32);
    EXPECT_EQ(tile.at("fault"), "corrupt");
    EXPECT_EQ(tile.at("text"), line);

    qvtest::TempDir dir("extended-check");
    run = qvtest::runTool(
        {"convert", "--plugin", module, "--check", damaged.path(), dir.path() + "/checked.pam"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(": " + damage + " (imported as zero samples)\n  " + line + "\n"),
              std::string::npos)
        << run.err;
    // Without --check Deflate's chunks are not checked (their check costs too much beside the
    // conversion); Group 4's are, with a warning.
    run =
        qvtest::runTool({"convert", "--plugin", module, damaged.path(), dir.path() + "/plain.png"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::exists(dir.path() + "/checked.pam") && fs::exists(dir.path() + "/plain.png"));
    const TempFile fax(damagedExtendedFile(extendedDamageCases()[0]));
    run = qvtest::runTool({"convert", "--plugin", module, fax.path(), dir.path() + "/fax.pam"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find(": warning: 1 of 5 strips damaged, 4 of 40 rows incomplete"),
              std::string::npos)
        << run.err;

    run = qvtest::runTool({"info", "--check", damaged.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.find("check:"), std::string::npos);
    EXPECT_NE(run.err.find(qvcli::extendedModuleNote), std::string::npos) << run.err;
}

} // namespace
