// The standard module's answers are the extended module's too: on every file the standard one
// accepts (the corpus, the fuzz seeds of whole files, the regression inputs and, where libtiff
// is, the generated matrix), both give the same codes, kept block, file information, frame
// size, description, frame and host call log. A file only the extended one reads gets a block
// the standard one refuses.
#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/helpers/host_checks.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"
#if defined(QUORVANE_WITH_LIBTIFF)
#include "tests/helpers/tiff_matrix.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Everything a host learns of one file, in order: open, the queries, import, close, release.
struct Answers {
    ImportResult open = resultOk;
    std::vector<uint8_t> block;
    // A query runs only after a successful open, so a refused file leaves these four at -1 and the
    // file information, sizes, text and frame at their defaults.
    ImportResult info = -1, size = -1, describe = -1, import = -1;
    qvhost::FileInfo fileInfo;
    int32_t width = 0, height = 0;
    std::string text;
    qvhost::CachedFrame frame;
    std::vector<std::string> calls;
};

// Plays one whole session against a new host, so the recorded calls belong to this file and this
// module alone. Both modules are driven through the same sequence here; a step added for one is
// added for the other, which keeps the two logs comparable.
Answers answersOf(const qvhost::PluginModule& module, const std::string& path) {
    qvhost::HostOptions options;
    options.recordCalls = true;
    qvhost::ReferenceHost host(options);
    qvhost::PluginDriver driver(module.entry(), host);
    Answers a;
    qvhost::FileSlots slots;
    a.open = driver.open(path, slots);
    if (a.open == resultOk) {
        // The private data is a handle, a pointer to the block's pointer, hence the double
        // dereference, and its length has to come from the host. The bytes are copied here because
        // release comes later and the slots do not outlive the function.
        a.block.assign(*slots.privateData, *slots.privateData + host.handleSize(slots.privateData));
        a.info = driver.fileInfo(slots, a.fileInfo);
        a.size = driver.frameSize(slots, a.width, a.height);
        a.describe = driver.describe(slots, a.text);
        a.import = driver.importFrame(slots, a.frame);
        EXPECT_EQ(driver.close(slots), resultOk);
        EXPECT_EQ(driver.release(slots), resultOk);
    }
    qvtest::expectHostClean(host);
    // Taken last so that the log also holds the host calls made during close and release.
    a.calls = host.callLog();
    return a;
}

// Loads on first use and hands back the same object afterwards. A failed load is reported as a
// test failure but the module is still returned, not loaded, so callers check loaded() before they
// rely on entry(). The next call then tries the load again.
const qvhost::PluginModule& loaded(qvhost::PluginModule& module, const std::string& path) {
    if (!module.loaded()) {
        EXPECT_TRUE(module.load(path)) << module.error();
    }
    return module;
}
const qvhost::PluginModule& standardModule() {
    // A function-local static keeps one module for the whole process, so the many files compared
    // share a single load. The extended module is held the same way, and both stay loaded side by
    // side.
    static qvhost::PluginModule module;
    return loaded(module, qvtest::modulePath());
}
const qvhost::PluginModule& extendedModule() {
    static qvhost::PluginModule module;
    return loaded(module, qvtest::extendedModulePath());
}

// A file that both modules refuse counts in neither field.
struct Tally {
    int same = 0;         // files the standard module accepts, answered alike
    int extendedOnly = 0; // files only the extended module opens
};

// The kept block the extended module made of a file only it reads, handed to the standard
// module in the same host, as a saved project would be.
ImportResult standardOpenWithExtendedBlock(const std::string& path) {
    qvhost::ReferenceHost host;
    qvhost::PluginDriver extended(extendedModule().entry(), host);
    // Both drivers share one host because the kept block is a handle of that host: the standard
    // module must be able to reach memory obtained while the extended one was running.
    qvhost::PluginDriver standard(standardModule().entry(), host);
    qvhost::FileSlots slots;
    EXPECT_EQ(extended.open(path, slots), resultOk);
    // Close ends the session with the file but leaves the block in the slots. Release, further
    // down, is what gives the block up, so the standard module's open in between finds it there.
    EXPECT_EQ(extended.close(slots), resultOk);
    const ImportResult r = standard.open(path, slots);
    if (r == resultOk)
        (void)standard.close(slots);
    // The extended module made the block, so it also releases it, whether or not the standard
    // module accepted it. The host check after this would otherwise find the block still held.
    EXPECT_EQ(extended.release(slots), resultOk);
    qvtest::expectHostClean(host);
    return r;
}

void compareModules(const std::string& path, Tally& tally) {
    SCOPED_TRACE(path);
    const Answers standard = answersOf(standardModule(), path);
    const Answers extended = answersOf(extendedModule(), path);
    // The standard module's open decides the path. Refused by both: nothing to compare. Refused by
    // the standard one only: the extended import and the refusal of its block are checked.
    // Accepted by the standard one: every answer must match, and a refusal by the extended module
    // shows up as a differing open code.
    if (standard.open != resultOk) {
        if (extended.open != resultOk)
            return;
        ++tally.extendedOnly;
        // Its own import (compared with libtiff in tests/frame/extended_import_test.cpp), and a
        // block the standard module refuses (saved projects cannot carry it across as something
        // else).
        EXPECT_EQ(extended.import, resultOk);
        EXPECT_EQ(standardOpenWithExtendedBlock(path), resultBadFile);
        return;
    }
    ++tally.same;
    EXPECT_EQ(extended.open, standard.open);
    EXPECT_EQ(extended.block, standard.block) << "the kept blocks differ";
    EXPECT_EQ(extended.info, standard.info);
    EXPECT_EQ(extended.fileInfo.width, standard.fileInfo.width);
    EXPECT_EQ(extended.fileInfo.height, standard.fileInfo.height);
    EXPECT_EQ(extended.fileInfo.depth, standard.fileInfo.depth);
    EXPECT_EQ(extended.fileInfo.alphaCode, standard.fileInfo.alphaCode);
    EXPECT_EQ(extended.size, standard.size);
    EXPECT_EQ(extended.width, standard.width);
    EXPECT_EQ(extended.height, standard.height);
    EXPECT_EQ(extended.describe, standard.describe);
    EXPECT_EQ(extended.text, standard.text);
    EXPECT_EQ(extended.import, standard.import);
    EXPECT_EQ(extended.frame.width, standard.frame.width);
    EXPECT_EQ(extended.frame.height, standard.frame.height);
    // EXPECT_TRUE on the comparison keeps a mismatch to the short message instead of printing
    // pixel data.
    EXPECT_TRUE(extended.frame.bgra == standard.frame.bgra) << "the frames differ";
    EXPECT_EQ(extended.calls, standard.calls) << "the host call logs differ";
}

// Directory iteration has no specified order; sorting makes runs and their failure output
// repeatable. A folder that does not exist makes the iterator throw, so it cannot pass as an empty
// one.
std::vector<std::string> filesUnder(const fs::path& dir) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(ModuleParity, SameAnswersOnEveryFileTheStandardModuleAccepts) {
    ASSERT_TRUE(standardModule().loaded() && extendedModule().loaded());
    const fs::path corpus = qvtest::corpusDir();
    const fs::path source = QUORVANE_SOURCE_DIR;
    const fs::path folders[] = {corpus / "in",
                                corpus / "out",
                                source / "fuzz/seeds/fuzz_plugin",
                                source / "fuzz/seeds/fuzz_directory",
                                source / "fuzz/regressions",
                                source / "samples"};
    for (const fs::path& dir : folders) {
        SCOPED_TRACE(dir.string());
        // A new tally for each folder, so that a folder where nothing opens fails by itself and is
        // not hidden by the files of another.
        Tally tally;
        for (const std::string& file : filesUnder(dir))
            compareModules(file, tally);
        EXPECT_GT(tally.same, 0) << "no file of the folder opens";
        std::printf("%s: %d files answered alike, %d only in the extended module\n",
                    dir.string().c_str(), tally.same, tally.extendedOnly);
    }
}

// The two register the same format under names a user can tell apart.
TEST(ModuleParity, FormatDescriptorsDifferInTheirNamesOnly) {
    qvhost::FormatDescriptor descriptors[2];
    const qvhost::PluginModule* modules[2] = {&standardModule(), &extendedModule()};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(modules[i]->loaded());
        qvhost::ReferenceHost host;
        qvhost::PluginDriver driver(modules[i]->entry(), host);
        ASSERT_EQ(driver.formatDescriptor(0, descriptors[i]), resultOk);
        (void)driver.shutdown();
    }
    const qvhost::FormatDescriptor& standard = descriptors[0];
    const qvhost::FormatDescriptor& extended = descriptors[1];
    EXPECT_EQ(standard.displayName, "TIFF image file");
    EXPECT_EQ(standard.shortName, "TIFF");
    EXPECT_EQ(extended.displayName, "TIFF image file (extended)");
    EXPECT_EQ(extended.shortName, "TIFF (extended)");
    EXPECT_EQ(extended.fileType, standard.fileType);
    EXPECT_EQ(extended.formatFlags, standard.formatFlags);
    EXPECT_EQ(extended.extensionList, standard.extensionList);
}

// File information and the description of blocks only the extended module makes: the depth is
// that of the frame's picture (32 with alpha, which the alpha code then gives from the file).
TEST(ModuleParity, ExtendedBlocksAnswerFileInformationAndDescription) {
    struct Case {
        const char* name;
        uint32_t compression;
        std::vector<uint32_t> bits;
        uint32_t photometric;
        // When empty, the tag is left out of the file. In the table both 1 and 2 here lead to
        // alpha code 1, and a file without the tag to 5.
        std::vector<uint32_t> extra; // ExtraSamples, when given
        qvtest::TiffByteOrder order;
        int16_t depth;
        uint8_t alphaCode;
        const char* method;
    };
    // The expected depth follows the picture delivered, not the samples stored: 16-bit gray gives
    // 8, 16-bit RGB gives 24, and four-sample CMYK also gives 24, or 32 once alpha is added. Gray
    // with alpha gives 32 as well, while 2-bit gray stays at 2.
    const Case cases[] = {
        {"gray + alpha 8", 1, {8, 8}, 1, {2}, qvtest::LittleEndian, 32, 1, "Uncompressed"},
        {"gray + alpha 16", 1, {16, 16}, 1, {1}, qvtest::BigEndian, 32, 1, "Uncompressed"},
        {"RGBA 16", 5, {16, 16, 16, 16}, 2, {2}, qvtest::LittleEndian, 32, 1, "LZW"},
        {"RGB 16", 32773, {16, 16, 16}, 2, {}, qvtest::BigEndian, 24, 5, "PackBits"},
        {"CMYK 8", 1, {8, 8, 8, 8}, 5, {}, qvtest::LittleEndian, 24, 5, "Uncompressed"},
        {"CMYK 16 + alpha",
         1,
         {16, 16, 16, 16, 16},
         5,
         {2},
         qvtest::LittleEndian,
         32,
         1,
         "Uncompressed"},
        {"gray 16", 1, {16}, 1, {}, qvtest::LittleEndian, 8, 5, "Uncompressed"},
        {"gray 2", 1, {2}, 0, {}, qvtest::LittleEndian, 2, 5, "Uncompressed"},
        {"RGB 8 Deflate", 8, {8, 8, 8}, 2, {}, qvtest::LittleEndian, 24, 5, "Deflate"},
        {"RGB 8 Deflate, old code", 32946, {8, 8, 8}, 2, {}, qvtest::BigEndian, 24, 5, "Deflate"},
        {"bilevel Group 3", 3, {1}, 0, {}, qvtest::LittleEndian, 1, 5, "CCITT Group 3"},
        {"bilevel Group 4", 4, {1}, 0, {}, qvtest::BigEndian, 1, 5, "CCITT Group 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::TiffBuilder b(c.order);
        b.entry(qvtest::tagImageWidth, qvtest::SHORT, 1, 5);
        b.entry(qvtest::tagImageLength, qvtest::SHORT, 1, 3);
        b.entryValues(qvtest::tagBitsPerSample, qvtest::SHORT, c.bits);
        b.entry(qvtest::tagCompression, qvtest::SHORT, 1, c.compression);
        b.entry(qvtest::tagPhotometric, qvtest::SHORT, 1, c.photometric);
        // The sample count is taken from the list of bits, so a case must list one entry per
        // sample, alpha included.
        b.entry(qvtest::tagSamplesPerPixel, qvtest::SHORT, 1, uint32_t(c.bits.size()));
        b.entry(qvtest::tagRowsPerStrip, qvtest::SHORT, 1, 3);
        if (!c.extra.empty())
            b.entryValues(qvtest::tagExtraSamples, qvtest::SHORT, c.extra);
        // One strip holds all 3 rows, each rounded up to whole bytes: 2-bit gray needs (5 * 1 * 2
        // + 7) / 8 = 2 bytes a row, 6 in all; 16-bit RGBA needs 40 a row, 120 in all. The formula
        // uses the first entry of bits for every sample, so all samples of a case have the same
        // width. The zeros are not encoded for the compressed cases, which is enough here because
        // no frame is imported.
        b.strips({std::vector<uint8_t>(3 * ((5 * c.bits.size() * c.bits[0] + 7) / 8), 0)});
        const qvtest::TempFile file = b.writeTempFile();

        qvhost::ReferenceHost host;
        qvhost::PluginDriver standard(standardModule().entry(), host);
        // Separate slots, so the extended module starts from empty ones whatever the refused open
        // did. The host is shared, so the clean check at the end covers the refusal too.
        qvhost::FileSlots refused;
        EXPECT_NE(standard.open(file.path(), refused), resultOk) << "a standard file";
        qvhost::PluginDriver driver(extendedModule().entry(), host);
        qvhost::FileSlots slots;
        ASSERT_EQ(driver.open(file.path(), slots), resultOk);
        qvhost::FileInfo info;
        EXPECT_EQ(driver.fileInfo(slots, info), resultOk);
        EXPECT_EQ(info.width, 5);
        EXPECT_EQ(info.height, 3);
        EXPECT_EQ(info.depth, c.depth);
        EXPECT_EQ(info.alphaCode, c.alphaCode);
        int32_t width = 0, height = 0;
        EXPECT_EQ(driver.frameSize(slots, width, height), resultOk);
        EXPECT_EQ(width, 5);
        EXPECT_EQ(height, 3);
        std::string text;
        EXPECT_EQ(driver.describe(slots, text), resultOk);
        // For the RGBA 16 case this is "Compression = LZW", then "Byte Ordering = Intel", each
        // ended by a newline.
        EXPECT_EQ(text, std::string("Compression = ") + c.method + "\nByte Ordering = " +
                            (c.order == qvtest::LittleEndian ? "Intel" : "Macintosh") + "\n");
        EXPECT_EQ(driver.close(slots), resultOk);
        EXPECT_EQ(driver.release(slots), resultOk);
        qvtest::expectHostClean(host);
    }
}

#if defined(QUORVANE_WITH_LIBTIFF)
TEST(ModuleParity, SameAnswersOnTheGeneratedMatrix) {
    ASSERT_TRUE(standardModule().loaded() && extendedModule().loaded());
    Tally tally;
    for (const qvtest::MatrixCase& c : qvtest::matrixCases()) {
        qvtest::TempFile file = qvtest::TempFile::reserve();
        qvtest::writeMatrixFile(c, file.path());
        compareModules(file.path(), tally);
    }
    EXPECT_EQ(tally.extendedOnly, 0);
    // Files refused by both modules are not tallied, so only the comparison with the full number
    // of cases shows that the standard module opened each one.
    EXPECT_EQ(tally.same, int(qvtest::matrixCases().size()));
}
#endif

} // namespace
