// The import through the probe module, as a host sees it: no thread unless QUORVANE_THREADS
// asks for helpers, and strips that stop short give zero rows whatever the setting, with the
// same frame and the same host calls; reads that fail end the import as serially, in the
// extended module's chunks too. The budget counts a fixed number of processors (through
// the seam), so nothing here depends on the machine's cores or on timing.
#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/codecs/mem_tiff.h"
#include "tests/frame/extended_cases.h"
#include "tests/helpers/host_checks.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"
#include "tests/seams/seam_plan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace qvtest;

using Import = qvtest::ImportRun;

// open, import, close, release with every host check on; the host's call log of it all.
Import importOnce(const std::string& path, qvhost::PluginModule& module = qvtest::probeModule()) {
    return qvtest::importRecorded(module.entry(), path);
}

class HelperThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(qvtest::probeModule().loaded()) << qvtest::probeModule().error();
        qvseams::reset();
        qvseams::setActive(false); // helpers run on other threads: no plan to keep
        qvseams::setBudgetProcessors(16);
        // The module's first import acquires the host's suites: done before any comparison.
        static bool acquired = false;
        if (!acquired) {
            TiffBuilder b;
            b.entry(tagImageWidth, SHORT, 1, 1);
            b.entry(tagImageLength, SHORT, 1, 1);
            b.entry(tagBitsPerSample, SHORT, 1, 8);
            b.strips({{7}});
            TempFile file(b.build());
            (void)importOnce(file.path());
            if (qvtest::extendedProbeModule().loaded())
                (void)importOnce(file.path(), qvtest::extendedProbeModule());
            acquired = true;
        }
    }
    void TearDown() override {
        qvseams::setStreamedStripBytes(-1);
        qvseams::setBudgetProcessors(0);
        qvseams::setActive(true);
    }
};

// Rows of one strip: each row's bytes from its index, so that rows tell apart.
std::vector<uint8_t> rowsOf(const codectest::StripLayout& l, int first, int count) {
    std::vector<uint8_t> out(std::size_t(count * l.rowBytes()));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(17 * (first + int(i / std::size_t(l.rowBytes()))) + 3 * int(i) + 1);
    return out;
}

// The stored strip of `count` rows (a whole stream that ends after them), through libtiff.
std::vector<uint8_t> encodedStrip(codectest::StripLayout l, const std::vector<uint8_t>& rows,
                                  int count) {
    l.height = count;
    l.rowsPerStrip = count;
    codectest::MemoryFile f = codectest::writeTiff(l, rows);
    return codectest::readStrips(f).raw.at(0);
}

struct ZeroCase {
    const char* name;
    codectest::StripLayout layout;
    std::vector<int> reached; // rows each strip's stream holds; 0: an empty strip
    bool streamed = false;    // strips above 4 KiB streamed, a band at a time
};

// Every compression, 8-bit and 1-bit rows, prediction, short first and later strips: the frame
// of the image whose unreached rows are zero bytes, stored uncompressed.
TEST_F(HelperThreads, RowsShortStripsDoNotReachAreZeroOnEveryPath) {
    using codectest::stripLayout;
    const std::vector<ZeroCase> cases = {
        {"PackBits gray", stripLayout(24, 40, 1, 8, 8, COMPRESSION_PACKBITS), {8, 3, 8, 0, 5}},
        {"PackBits gray, first strip short",
         stripLayout(24, 40, 1, 8, 8, COMPRESSION_PACKBITS),
         {1, 8, 8, 8, 8}},
        {"LZW RGB", stripLayout(13, 40, 3, 8, 8, COMPRESSION_LZW), {8, 8, 2, 8, 7}},
        {"LZW RGB with prediction",
         stripLayout(13, 40, 3, 8, 8, COMPRESSION_LZW, PREDICTOR_HORIZONTAL),
         {4, 8, 8, 1, 8}},
        {"LZW gray with prediction, first strip short",
         stripLayout(30, 40, 1, 8, 8, COMPRESSION_LZW, PREDICTOR_HORIZONTAL),
         {2, 8, 0, 8, 6}},
        {"modified Huffman", stripLayout(40, 40, 1, 1, 8, COMPRESSION_CCITTRLE), {8, 5, 8, 1, 8}},
        {"modified Huffman, WhiteIsZero, first strip short",
         stripLayout(40, 40, 1, 1, 8, COMPRESSION_CCITTRLE, PREDICTOR_NONE, PHOTOMETRIC_MINISWHITE),
         {3, 8, 8, 2, 8}},
        {"PackBits 1-bit WhiteIsZero",
         stripLayout(20, 40, 1, 1, 8, COMPRESSION_PACKBITS, PREDICTOR_NONE, PHOTOMETRIC_MINISWHITE),
         {8, 4, 8, 0, 8}},
        // Strips streamed, a band at a time from chunks of their bytes (the first LZW strip's
        // bytes span two chunks).
        {"streamed LZW RGBA with prediction",
         stripLayout(1100, 2000, 4, 8, 1000, COMPRESSION_LZW, PREDICTOR_HORIZONTAL),
         {1000, 377},
         true},
        {"streamed PackBits gray",
         stripLayout(300, 210, 1, 8, 100, COMPRESSION_PACKBITS),
         {61, 100, 0},
         true},
        {"streamed modified Huffman, one strip",
         stripLayout(2000, 600, 1, 1, 600, COMPRESSION_CCITTRLE),
         {433},
         true},
    };
    codectest::QuietLibtiff quiet;
    for (const ZeroCase& c : cases) {
        SCOPED_TRACE(c.name);
        qvseams::setStreamedStripBytes(c.streamed ? 4096 : -1);
        const codectest::StripLayout& l = c.layout;
        std::vector<std::vector<uint8_t>> stored;
        std::vector<uint8_t> want; // the rows as the import should see them
        for (int s = 0; s < l.stripCount(); ++s) {
            const int rows = l.rowsInStrip(s), reached = c.reached[std::size_t(s)];
            std::vector<uint8_t> strip = rowsOf(l, s * l.rowsPerStrip, rows);
            stored.push_back(reached > 0 ? encodedStrip(l, strip, reached)
                                         : std::vector<uint8_t>{});
            std::fill(strip.begin() + reached * l.rowBytes(), strip.end(), uint8_t{0});
            want.insert(want.end(), strip.begin(), strip.end());
        }
        codectest::StripLayout plain = l;
        plain.compression = COMPRESSION_NONE;
        plain.predictor = PREDICTOR_NONE;
        const codectest::MemoryFile expected = codectest::writeTiff(plain, want);
        const codectest::MemoryFile file = codectest::writeRawTiff(l, stored);
        TempFile expectedFile(expected.bytes), shortFile(file.bytes);
        Import reference;
        {
            ThreadSetting threads("1");
            reference = importOnce(expectedFile.path());
        }
        ASSERT_EQ(reference.import, resultOk);
        Import serial;
        for (const char* setting : {"1", "3", "9", "auto"}) {
            SCOPED_TRACE(setting);
            ThreadSetting threads(setting);
            const Import r = importOnce(shortFile.path());
            ASSERT_EQ(r.import, resultOk);
            EXPECT_EQ(r.frame.bgra, reference.frame.bgra);
            if (serial.calls.empty())
                serial = r;
            else
                EXPECT_EQ(r.calls, serial.calls);
        }
    }
}

// The file operations the plug-in asked the seam for in the last import: op and argument.
std::vector<std::pair<int32_t, uint64_t>> fileOperations() {
    std::vector<std::pair<int32_t, uint64_t>> out;
    for (const auto& entry : qvseams::plan().log)
        if ((qvseams::opBit(entry.first) & qvseams::fileOps) != 0)
            out.push_back(entry);
    return out;
}

// Every seek and every read of a multi-strip file failing in turn, reads also cut short after
// none, one or all but one of their bytes: with helpers (which read their strips themselves, at
// their offsets) the import ends with the serial import's code, frame and host calls, having
// asked for the same seeks and reads in the same order (none after the one that failed).
void expectReadFailuresAsSerially(qvhost::PluginModule& module, const std::string& path) {
    qvseams::setActive(true);
    struct Ended {
        Import run;
        std::vector<std::pair<int32_t, uint64_t>> fileOps;
    };
    auto importWith = [&](const qvseams::Fault& fault, const char* setting) {
        ThreadSetting threads(setting);
        qvseams::reset();
        qvseams::plan().faults = {fault};
        Ended e{importOnce(path, module), fileOperations()};
        return e;
    };
    const Ended clean = importWith(qvseams::Fault{}, "1");
    ASSERT_EQ(clean.run.import, resultOk);
    int seeks = 0, reads = 0;
    std::vector<uint64_t> readCounts;
    for (const auto& [op, arg] : clean.fileOps) {
        seeks += op == seamFileSeek ? 1 : 0;
        if (op == seamFileRead) {
            ++reads;
            readCounts.push_back(arg);
        }
    }
    std::vector<qvseams::Fault> faults;
    for (int k = 1; k <= seeks; ++k)
        faults.push_back(qvseams::failAt(qvseams::opBit(seamFileSeek), k));
    for (int k = 1; k <= reads; ++k)
        for (int64_t deliver : {int64_t{-1}, int64_t{1}, int64_t(readCounts[k - 1]) - 1})
            faults.push_back(qvseams::shortRead(k, deliver));
    int failed = 0;
    for (const qvseams::Fault& fault : faults) {
        SCOPED_TRACE("op " + std::to_string(fault.ops) + " #" + std::to_string(fault.at) +
                     " deliver " + std::to_string(fault.deliver));
        const Ended serial = importWith(fault, "1");
        failed += serial.run.import != resultOk ? 1 : 0;
        for (const char* setting : {"2", "3", "8", "auto"}) {
            SCOPED_TRACE(setting);
            const int before = qvseams::threadStarts();
            const Ended e = importWith(fault, setting);
            if (std::string(setting) == "3" && serial.run.open == resultOk) {
                EXPECT_GT(qvseams::threadStarts(), before) << "no helper ran";
            }
            EXPECT_EQ(e.run.import, serial.run.import);
            EXPECT_EQ(e.run.frame.bgra, serial.run.frame.bgra);
            EXPECT_EQ(e.run.calls, serial.run.calls);
            EXPECT_EQ(e.fileOps, serial.fileOps);
        }
    }
    // The sweep reached the strips' reads: most faults end the import.
    EXPECT_GT(failed, int(faults.size()) / 2);
}

TEST_F(HelperThreads, EveryReadFailingEndsAsSerially) {
    using codectest::stripLayout;
    const std::vector<std::pair<const char*, codectest::StripLayout>> layouts = {
        {"LZW RGB with prediction",
         stripLayout(13, 40, 3, 8, 8, COMPRESSION_LZW, PREDICTOR_HORIZONTAL)},
        {"PackBits gray", stripLayout(24, 40, 1, 8, 8, COMPRESSION_PACKBITS)},
        {"modified Huffman, WhiteIsZero", stripLayout(40, 40, 1, 1, 8, COMPRESSION_CCITTRLE,
                                                      PREDICTOR_NONE, PHOTOMETRIC_MINISWHITE)},
        // Large enough for auto to weigh helpers after the first strip.
        {"LZW RGB, 640 x 512", stripLayout(640, 512, 3, 8, 16, COMPRESSION_LZW)},
    };
    codectest::QuietLibtiff quiet;
    for (const auto& [name, layout] : layouts) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> rows(std::size_t(layout.rowBytes() * layout.height));
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = uint8_t((i * 13) ^ (i >> 7));
        TempFile file(codectest::writeTiff(layout, rows).bytes);
        expectReadFailuresAsSerially(qvtest::probeModule(), file.path());
    }
}

// The same through the extended module, over its chunks: tiles of 16-bit samples, separate
// planes in strips, Group 4 tiles, and Deflate strips large enough for auto.
TEST_F(HelperThreads, EveryChunkReadFailingEndsAsSeriallyInTheExtendedModule) {
    using extcases::Case;
    ASSERT_TRUE(qvtest::extendedProbeModule().loaded()) << qvtest::extendedProbeModule().error();
    std::vector<Case> cases = {
        {{2, 16, 0, -1}, 5, false, true, false, true, false, 40, 37},
        {{2, 8, 1, 2}, 32946, true, false, true, false, false, 13, 40},
        {{0, 1, 0, -1}, 4, false, true, false, false, true, 40, 37},
        {{1, 8, 0, -1}, 8, false, false, false, true, false, 640, 512},
    };
    cases[1].rowsPerStrip = 8;
    cases[3].rowsPerStrip = 16;
    codectest::QuietLibtiff quiet;
    std::mt19937 rng(28);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name());
        extcases::Samples values = extcases::sampleValues(c, rng);
        const std::vector<uint16_t> map(3u << c.layout.bits, 0x4000);
        TempFile file = TempFile::reserve();
        ASSERT_TRUE(extcases::writeCase(c, values, map, file.path()));
        expectReadFailuresAsSerially(qvtest::extendedProbeModule(), file.path());
    }
}

// A 4K LZW frame of many strips: helpers only when the setting names a count (or auto), and the
// same frame either way.
TEST_F(HelperThreads, NoThreadUnlessTheSettingAsks) {
    const codectest::StripLayout l = codectest::stripLayout(3840, 2160, 1, 8, 16, COMPRESSION_LZW);
    std::vector<uint8_t> rows(std::size_t(l.rowBytes() * l.height));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t((i * 7) ^ (i >> 9));
    const codectest::MemoryFile tiff = codectest::writeTiff(l, rows);
    TempFile file(tiff.bytes);
    Import serial;
    for (const char* setting : {static_cast<const char*>(nullptr), "1", "", "0", "-3", "many",
                                "1025", " 2x", " 2", "02", "auto ", "4\t"}) {
        SCOPED_TRACE(setting ? '"' + std::string(setting) + '"' : "unset");
        ThreadSetting threads(setting);
        const int before = qvseams::threadStarts();
        const Import r = importOnce(file.path());
        ASSERT_EQ(r.import, resultOk);
        EXPECT_EQ(qvseams::threadStarts(), before) << "threads started unasked";
        if (serial.frame.bgra.empty())
            serial = r;
        EXPECT_EQ(r.frame.bgra, serial.frame.bgra);
    }
    {
        ThreadSetting threads("4");
        const int before = qvseams::threadStarts();
        const Import r = importOnce(file.path());
        EXPECT_EQ(qvseams::threadStarts() - before, 3) << "the caller and three helpers";
        EXPECT_EQ(r.frame.bgra, serial.frame.bgra);
        EXPECT_EQ(r.calls, serial.calls);
    }
    {
        ThreadSetting threads("auto");
        const Import r = importOnce(file.path());
        EXPECT_EQ(r.frame.bgra, serial.frame.bgra);
        EXPECT_EQ(r.calls, serial.calls);
    }
    {
        // Helpers asked for but no thread to be had: the serial import.
        ThreadSetting threads("4");
        qvseams::setRefuseThreads(true);
        const Import r = importOnce(file.path());
        qvseams::setRefuseThreads(false);
        EXPECT_EQ(r.frame.bgra, serial.frame.bgra);
    }
}

// The budget counts the affinity mask at each import, for real here (no seam): narrowed to one
// processor after helpers ran, the next import asking for four threads starts none; widened
// again, helpers start again.
TEST_F(HelperThreads, ANarrowedAffinityStartsNoHelperFromTheNextImport) {
    qvseams::setBudgetProcessors(0);
    const codectest::StripLayout l = codectest::stripLayout(1024, 512, 1, 8, 16, COMPRESSION_LZW);
    std::vector<uint8_t> rows(std::size_t(l.rowBytes() * l.height));
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t((i * 5) ^ (i >> 7));
    TempFile file(codectest::writeTiff(l, rows).bytes);
    ThreadSetting threads("4");
    int before = qvseams::threadStarts();
    const Import wide = importOnce(file.path());
    ASSERT_EQ(wide.import, resultOk);
    if (qvseams::threadStarts() == before)
        GTEST_SKIP() << "no helper on this machine's processors: nothing to narrow";
    {
        qvtest::OneProcessorAffinity one;
        ASSERT_TRUE(one.narrowed());
        before = qvseams::threadStarts();
        const Import narrow = importOnce(file.path());
        EXPECT_EQ(qvseams::threadStarts(), before) << "a helper on one processor";
        EXPECT_EQ(narrow.frame.bgra, wide.frame.bgra);
    }
    before = qvseams::threadStarts();
    EXPECT_EQ(importOnce(file.path()).frame.bgra, wide.frame.bgra);
    EXPECT_GT(qvseams::threadStarts(), before) << "the widened mask not seen";
}

} // namespace
