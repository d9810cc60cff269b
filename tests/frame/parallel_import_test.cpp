// Imports with decode helpers against the serial import (QUORVANE_THREADS=1): every file of the
// generated matrix, of the real corpus and a set of strips that run short, with 1, 2, 3, 7 and 8
// helpers and with auto, gives the same results (unreached rows zero), the same frame byte for
// byte, and the host sees the same calls in the same order with the same arguments. The extended
// module likewise over its own matrix, damaged copies of it and the corpus files only it opens.
#include "tests/frame/extended_cases.h"

#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/helpers/host_checks.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"
#include "tests/helpers/tiff_matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qvtest;

using Run = qvtest::ImportRun;

// open, import, close, release with every host check on; the host's call log of it all.
Run importOnce(qvhost::PluginModule& module, const std::string& path) {
    return qvtest::importRecorded(module.entry(), path);
}

// The first call of a module acquires the host's suites: done once before any comparison.
void acquireSuitesOnce(qvhost::PluginModule& module) {
    static std::vector<const qvhost::PluginModule*> done;
    if (std::find(done.begin(), done.end(), &module) != done.end())
        return;
    TiffBuilder b;
    b.entry(tagImageWidth, SHORT, 1, 1);
    b.entry(tagImageLength, SHORT, 1, 1);
    b.entry(tagBitsPerSample, SHORT, 1, 8);
    b.strips({{7}});
    TempFile file(b.build());
    (void)importOnce(module, file.path());
    done.push_back(&module);
}

// "" when equal, else what differs first.
std::string difference(const Run& serial, const Run& parallel) {
    if (serial.open != parallel.open)
        return "open " + std::to_string(parallel.open) + " vs " + std::to_string(serial.open);
    if (serial.import != parallel.import)
        return "import " + std::to_string(parallel.import) + " vs " + std::to_string(serial.import);
    if (serial.frame.width != parallel.frame.width ||
        serial.frame.height != parallel.frame.height || serial.frame.bgra != parallel.frame.bgra)
        return "frame differs";
    const std::size_t n = std::min(serial.calls.size(), parallel.calls.size());
    for (std::size_t i = 0; i < n; ++i)
        if (serial.calls[i] != parallel.calls[i])
            return "host call " + std::to_string(i) + ": " + parallel.calls[i] + " vs " +
                   serial.calls[i];
    if (serial.calls.size() != parallel.calls.size())
        return "host calls: " + std::to_string(parallel.calls.size()) + " vs " +
               std::to_string(serial.calls.size());
    return "";
}

// Threads per frame: the caller and 1, 2, 3, 7 or 8 helpers, and auto (helpers from the second
// strip on, where the first one's reading and decoding outweighed the rest of its turn).
const char* const parallelSettings[] = {"2", "3", "4", "8", "9", "auto"};

// Each file serially and with helpers; the number of files compared.
int compareFiles(const std::vector<std::string>& paths,
                 qvhost::PluginModule& module = qvtest::shippedModule()) {
    acquireSuitesOnce(module);
    int compared = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Run serial;
        {
            ThreadSetting threads("1");
            serial = importOnce(module, path);
        }
        for (const char* setting : parallelSettings) {
            ThreadSetting threads(setting);
            EXPECT_EQ(difference(serial, importOnce(module, path)), "") << setting << " threads";
        }
        ++compared;
    }
    return compared;
}

TEST(ParallelImport, MatrixAsSerial) {
    ASSERT_TRUE(qvtest::shippedModule().loaded()) << qvtest::shippedModule().error();
    int multiStrip = 0;
    std::vector<TempFile> files;
    std::vector<std::string> paths;
    for (const MatrixCase& c : matrixCases()) {
        // Files of one strip take the serial path either way.
        if (c.rowsPerStrip == 0 || c.rowsPerStrip >= c.height || c.compression == 1)
            continue;
        files.push_back(TempFile::reserve());
        writeMatrixFile(c, files.back().path());
        paths.push_back(files.back().path());
        ++multiStrip;
    }
    EXPECT_GT(multiStrip, 100);
    EXPECT_EQ(compareFiles(paths), multiStrip);
}

std::vector<std::string> corpusFiles() {
    std::ifstream in(corpusDir() + "/MANIFEST.tsv");
    std::vector<std::string> files;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        const std::string file = line.substr(0, line.find('\t'));
        if (!file.empty())
            files.push_back(corpusDir() + "/" + file);
    }
    return files;
}

TEST(ParallelImport, RealCorpusAsSerial) {
    ASSERT_TRUE(qvtest::shippedModule().loaded()) << qvtest::shippedModule().error();
    const std::vector<std::string> files = corpusFiles();
    ASSERT_GT(files.size(), 100u) << corpusDir();
    EXPECT_EQ(compareFiles(files), int(files.size()));
}

// A PackBits repeat run of n (1..128) bytes of value v.
std::vector<uint8_t> run(int n, uint8_t v) { return {uint8_t(257 - n), v}; }

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Strips that end early, are empty or hold garbage: the rows they do not reach are zero bytes,
// whichever thread decodes them, and every helper setting must show exactly that.
TEST(ParallelImport, ShortStripsAsSerial) {
    ASSERT_TRUE(qvtest::shippedModule().loaded()) << qvtest::shippedModule().error();
    struct Case {
        const char* name;
        int width, bits, predictor;
        std::vector<std::vector<uint8_t>> strips; // of 10 rows each, 60 rows
    };
    // 8-bit rows of 8 bytes: a whole strip is 80 bytes; 1-bit rows of 16 pixels: 20 bytes.
    const std::vector<uint8_t> whole = cat(run(40, 0x30), run(40, 0x61));
    const std::vector<Case> cases = {
        {"gray, some strips short",
         8,
         8,
         1,
         {whole, run(33, 0x11), whole, run(5, 0x22), {}, cat(run(70, 0x44), run(3, 0x45))}},
        {"gray with prediction, short strips",
         8,
         8,
         2,
         {cat(run(79, 0x01), run(1, 0x02)), run(20, 0x03), run(2, 0x04), whole, run(60, 0x05),
          run(1, 0x06)}},
        {"gray, the first strip short",
         8,
         8,
         1,
         {run(10, 0x77), whole, whole, whole, whole, whole}},
        {"gray, every strip short, ending in the first mark",
         8,
         8,
         1,
         {run(79, 0x5A), run(79, 0xA5), run(50, 0x5A), run(1, 0x5A), run(79, 0x5A), {}}},
        {"gray, whole strips ending in both marks",
         8,
         8,
         1,
         {run(80, 0x5A), run(80, 0xA5), cat(run(79, 0), run(1, 0x5A)), whole, whole, whole}},
        {"bilevel, short strips",
         16,
         1,
         1,
         {run(20, 0xF0), run(7, 0x0F), run(20, 0x3C), {}, run(19, 0xAA), run(1, 0x55)}},
    };
    std::vector<TempFile> files;
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        TiffBuilder b;
        b.entry(tagImageWidth, SHORT, 1, uint32_t(c.width));
        b.entry(tagImageLength, SHORT, 1, 60);
        b.entry(tagBitsPerSample, SHORT, 1, uint32_t(c.bits));
        b.entry(tagCompression, SHORT, 1, 32773);
        b.entry(tagPhotometric, SHORT, 1, 1);
        b.entry(tagRowsPerStrip, SHORT, 1, 10);
        if (c.predictor != 1)
            b.entry(tagPredictor, SHORT, 1, uint32_t(c.predictor));
        b.strips(c.strips);
        files.emplace_back(b.build());
        paths.push_back(files.back().path());
    }
    EXPECT_EQ(compareFiles(paths), int(cases.size()));
}

// The extended matrix's compressed files of more than one chunk (one chunk, or stored ones,
// take the serial path either way), and damaged copies of some: garbage through the chunks, and
// the file cut in the middle of them.
TEST(ParallelImport, ExtendedMatrixAsSerial) {
    using namespace extcases;
    ASSERT_TRUE(qvtest::shippedExtendedModule().loaded())
        << qvtest::shippedExtendedModule().error();
    TIFFSetWarningHandler(nullptr);
    std::mt19937 rng(2828);
    std::vector<TempFile> files;
    std::vector<std::string> paths;
    int damaged = 0;
    std::vector<Case> cases = extcases::matrixCases();
    // Large enough for helpers by measure too: 16-bit tiles, planes in strips, Group 4 tiles.
    for (Case c : {Case{{2, 16, 0, -1}, 5, false, true, false, true, false, 700, 300},
                   Case{{2, 8, 0, -1}, 8, true, false, true, true, false, 700, 300},
                   Case{{0, 1, 0, -1}, 4, false, true, false, false, true, 1700, 300}}) {
        c.tileWidth = c.tileLength = 64;
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        const int chunks = c.tiled ? ((c.width + c.tileWidth - 1) / c.tileWidth) *
                                         ((c.height + c.tileLength - 1) / c.tileLength)
                                   : (c.height + c.rowsPerStrip - 1) / c.rowsPerStrip;
        if (c.compression == 1 || chunks * (c.separate ? c.samples() : 1) < 2)
            continue;
        Samples values = sampleValues(c, rng);
        std::vector<uint16_t> map(3u << std::max(c.layout.bits, 1));
        for (auto& m : map)
            m = uint16_t(rng() | 0x100);
        files.push_back(TempFile::reserve());
        ASSERT_TRUE(writeCase(c, values, map, files.back().path())) << c.name();
        paths.push_back(files.back().path());
        if (paths.size() % 10 != 0)
            continue;
        // Where the chunks' bytes lie: damage there, the directory kept.
        TIFF* tif = TIFFOpen(paths.back().c_str(), "r");
        ASSERT_TRUE(tif);
        uint64_t first = UINT64_MAX, last = 0;
        for (uint32_t i = 0; i < TIFFNumberOfStrips(tif); ++i) {
            first = std::min(first, TIFFGetStrileOffset(tif, i));
            last = std::max(last, TIFFGetStrileOffset(tif, i) + TIFFGetStrileByteCount(tif, i));
        }
        TIFFClose(tif);
        const std::vector<uint8_t> bytes = files.back().bytes();
        ASSERT_LE(last, bytes.size());
        // Garbage through the chunks; and their later half zero.
        std::vector<uint8_t> garbled = bytes, cut = bytes;
        for (uint64_t at = first + 2; at < last; at += 5)
            garbled[std::size_t(at)] = uint8_t(rng());
        std::fill(cut.begin() + std::ptrdiff_t(first + (last - first) / 2),
                  cut.begin() + std::ptrdiff_t(last), uint8_t{0});
        files.emplace_back(garbled);
        paths.push_back(files.back().path());
        files.emplace_back(cut);
        paths.push_back(files.back().path());
        damaged += 2;
    }
    EXPECT_GT(damaged, 50);
    EXPECT_EQ(compareFiles(paths, qvtest::shippedExtendedModule()), int(paths.size()));
    // The damaged copies still open: their chunks, not their directories, are compared.
    int opened = 0;
    for (const std::string& path : paths)
        opened += importOnce(qvtest::shippedExtendedModule(), path).open == resultOk ? 1 : 0;
    EXPECT_EQ(opened, int(paths.size()));
}

// The corpus's files that only the extended module opens.
TEST(ParallelImport, ExtendedCorpusAsSerial) {
    ASSERT_TRUE(qvtest::shippedExtendedModule().loaded())
        << qvtest::shippedExtendedModule().error();
    ASSERT_TRUE(qvtest::shippedModule().loaded()) << qvtest::shippedModule().error();
    std::vector<std::string> paths;
    for (const char* folder : {"/out", "/in"})
        for (const auto& entry : std::filesystem::directory_iterator(corpusDir() + folder)) {
            const std::string path = entry.path().string();
            if (importOnce(qvtest::shippedModule(), path).open != resultOk &&
                importOnce(qvtest::shippedExtendedModule(), path).open == resultOk)
                paths.push_back(path);
        }
    EXPECT_GT(paths.size(), 10u);
    EXPECT_EQ(compareFiles(paths, qvtest::shippedExtendedModule()), int(paths.size()));
}

} // namespace
