// Uncompressed strips through the real module: strips laid out back to back by their counts are
// read as one stream (as the import always read them, so files whose strips end inside a row
// keep their picture); any other table is read strip by strip at each strip's own offset, at
// most its rows and its count, with rows a strip does not reach zero. Each made file against the
// rule written out here, and against libtiff where libtiff reads the file the same way (every
// count at least its strip's rows).
#include "tests/helpers/libtiff_oracle.h"
#include "tests/helpers/module_import.h"
#include "tests/helpers/tiff_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace qvtest;

struct StripsCase {
    const char* name;
    uint32_t width, height, rowsPerStrip, bits;
    std::vector<uint32_t> offsets, counts; // offsets into the data after the IFD
    bool libtiffReads; // every count at least its rows: libtiff reads the same bytes
};

int64_t rowBytesOf(const StripsCase& c) { return (int64_t{c.width} * c.bits + 7) / 8; }

// The strips' bytes as the rule reads them, rows x row bytes, zero where nothing reaches.
std::vector<uint8_t> ruleRows(const StripsCase& c, const std::vector<uint8_t>& data) {
    const int64_t rowBytes = rowBytesOf(c);
    std::vector<uint8_t> rows(std::size_t(rowBytes * c.height), 0);
    const std::size_t strips = (c.height + c.rowsPerStrip - 1) / c.rowsPerStrip;
    bool backToBack = true;
    for (std::size_t i = 1; i < std::min(strips, c.offsets.size()); ++i)
        backToBack = backToBack && c.offsets[i] == c.offsets[i - 1] + c.counts[i - 1];
    if (backToBack) {
        std::vector<uint8_t> stream;
        for (std::size_t i = 0; i < c.offsets.size(); ++i)
            if (c.counts[i] > 0)
                stream.insert(stream.end(), data.begin() + c.offsets[i],
                              data.begin() + c.offsets[i] + c.counts[i]);
        std::copy_n(stream.begin(), std::min(stream.size(), rows.size()), rows.begin());
        return rows;
    }
    for (std::size_t i = 0; i < strips && i < c.offsets.size(); ++i) {
        const int64_t first = int64_t(i) * c.rowsPerStrip;
        const int64_t room = std::min<int64_t>(c.rowsPerStrip, c.height - first) * rowBytes;
        const int64_t n = std::min<int64_t>(c.counts[i], room);
        if (n > 0)
            std::copy_n(data.begin() + c.offsets[i], n, rows.begin() + first * rowBytes);
    }
    return rows;
}

std::vector<uint8_t> bgraOf(const StripsCase& c, const std::vector<uint8_t>& rows) {
    SampleLayout layout;
    layout.bitsPerSample = int(c.bits);
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < c.height; ++y)
        for (uint32_t x = 0; x < c.width; ++x) {
            const auto px = pixelByRules(layout, rows.data() + y * rowBytesOf(c), int(x));
            out.insert(out.end(), px.begin(), px.end());
        }
    return out;
}

// 8-bit: 8 x 8 in strips of 2 rows (16 bytes); 1-bit: 13 x 9 in strips of 4 rows (8, 8, 2).
const std::vector<StripsCase>& stripsCases() {
    static const std::vector<StripsCase> cases = {
        {"back to back", 8, 8, 2, 8, {0, 16, 32, 48}, {16, 16, 16, 16}, true},
        {"a count one byte short", 8, 8, 2, 8, {0, 16, 32, 48}, {16, 15, 16, 16}, false},
        {"a count one byte long", 8, 8, 2, 8, {0, 16, 32, 48}, {16, 17, 16, 16}, true},
        {"a count zero", 8, 8, 2, 8, {0, 16, 32, 48}, {16, 0, 16, 16}, false},
        {"a count zero past the file's end", 8, 8, 2, 8, {0, 5000, 32, 48}, {16, 0, 16, 16}, false},
        {"gaps between strips", 8, 8, 2, 8, {0, 20, 40, 60}, {16, 16, 16, 16}, true},
        {"strips in reverse order", 8, 8, 2, 8, {48, 32, 16, 0}, {16, 16, 16, 16}, true},
        {"counts long, apart", 8, 8, 2, 8, {0, 30, 60, 90}, {25, 20, 30, 19}, true},
        {"the last strip short, apart", 8, 8, 2, 8, {0, 20, 40, 60}, {16, 16, 16, 9}, false},
        {"back to back, strips ending inside rows",
         8,
         8,
         2,
         8,
         {0, 5, 21, 40},
         {5, 16, 19, 24},
         false},
        {"back to back, the last strip short",
         8,
         8,
         2,
         8,
         {0, 16, 32, 48},
         {16, 16, 16, 10},
         false},
        {"back to back, counts long", 8, 8, 2, 8, {0, 20, 40, 60}, {20, 20, 20, 20}, false},
        {"back to back, a count zero", 8, 8, 2, 8, {0, 16, 16, 32}, {16, 0, 16, 16}, false},
        {"1-bit back to back", 13, 9, 4, 1, {0, 8, 16}, {8, 8, 2}, true},
        {"1-bit a count short", 13, 9, 4, 1, {0, 8, 16}, {8, 7, 2}, false},
        {"1-bit counts long, apart", 13, 9, 4, 1, {0, 12, 30}, {10, 10, 4}, true},
        {"1-bit back to back, strips ending inside rows",
         13,
         9,
         4,
         1,
         {0, 3, 14},
         {3, 11, 4},
         false},
    };
    return cases;
}

TEST(UncompressedStrips, BackToBackAsOneStreamElseAtTheirOwnOffsets) {
    ModuleImporter importer;
    ASSERT_TRUE(importer.ok()) << importer.error();
    std::mt19937 rng(30);
    int againstLibtiff = 0;
    for (const StripsCase& c : stripsCases()) {
        for (TiffByteOrder order : {LittleEndian, BigEndian}) {
            SCOPED_TRACE(std::string(c.name) + (order == BigEndian ? ", MM" : ", II"));
            std::vector<uint8_t> data(128);
            for (auto& b : data)
                b = uint8_t(rng());
            const TempFile file(grayStripsAfterIfd(c.width, c.height, c.rowsPerStrip, c.bits,
                                                   c.offsets, c.counts, data, order));
            const ModuleImport got = importer.run(file.path());
            ASSERT_EQ(got.open, resultOk);
            ASSERT_EQ(got.import, resultOk);
            EXPECT_EQ(firstDifference(got.frame.bgra, bgraOf(c, ruleRows(c, data)), int(c.width)),
                      "")
                << "against the rule";
            if (c.libtiffReads) {
                const OracleImage want = decodeStripsByRules(file.path());
                ASSERT_TRUE(want.ok) << want.error;
                EXPECT_EQ(firstDifference(got.frame.bgra, want.bgra, want.width), "")
                    << "against libtiff";
                ++againstLibtiff;
            }
        }
    }
    EXPECT_GT(againstLibtiff, 10);
}

} // namespace
