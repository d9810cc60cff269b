// Refusals that say why: the tool's reading of a file must predict the plug-in's own answer on
// every file there is (the real corpus, the fuzzing seeds and regression inputs, and made
// cases), and each kind of refusal gets the reason that names its field and value.
#include "file_diagnosis.h"

#include "plugin_driver.h"
#include "plugin_loader.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using qvtest::LONG;
using qvtest::SHORT;
using qvtest::TiffBuilder;

class TempFolder {
  public:
    TempFolder() {
        dir = fs::temp_directory_path() / ("quorvane-diagnosis-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    fs::path file(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return p;
    }
    fs::path dir;
};

std::vector<uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// A valid 8-bit gray image with the given extra entries added before the strips.
TiffBuilder gray(uint32_t width = 4, uint32_t height = 2) {
    TiffBuilder b;
    b.entry(qvtest::tagImageWidth, SHORT, 1, width);
    b.entry(qvtest::tagImageLength, SHORT, 1, height);
    b.entry(qvtest::tagBitsPerSample, SHORT, 1, 8);
    b.entry(qvtest::tagPhotometric, SHORT, 1, 1);
    return b;
}

struct Case {
    std::string name;
    fs::path path;
    ImportResult code;
    std::string reason; // the whole reason, or its start when it ends in "..."
};

// The made cases: one per rule of the header and first directory, and what is not a file.
std::vector<Case> madeCases(const TempFolder& t) {
    std::vector<Case> cases;
    auto add = [&](const std::string& name, const std::vector<uint8_t>& bytes, ImportResult code,
                   const std::string& reason) {
        cases.push_back({name, t.file(name, bytes), code, reason});
    };
    add("readme.tif", bytesOf("# Notes\nnot an image\n"), resultBadFile,
        "not a TIFF file (starts with 23 20 4E 6F: text)");
    add("picture.tif", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}, resultBadFile,
        "not a TIFF file (starts with 89 50 4E 47: PNG)");
    add("short.tif", bytesOf("II*"), resultReadFailed,
        "the file is 3 bytes, shorter than a TIFF header (8)");
    add("version.tif", TiffBuilder().version(41).minimal(2, 2).build(), resultBadFile,
        "not a TIFF file (version 41 in the header, 42 expected)");
    add("bigtiff.tif", TiffBuilder().version(43).minimal(2, 2).build(), resultBadFile,
        "BigTIFF is not supported: classic TIFF only");
    add("ifd-past-end.tif", TiffBuilder().ifdOffset(5000).minimal(2, 2).build(), resultReadFailed,
        "the first directory (offset 5000) lies past the end of the file (...");
    add("wide.tif", gray(40000, 2).strips({{1}}).build(), resultBadFile,
        "ImageWidth 40000 is not supported: at most 32767");
    add("no-height.tif",
        TiffBuilder().entry(qvtest::tagImageWidth, SHORT, 1, 4).strips({{1}}).build(),
        resultBadFile, "ImageLength is missing");
    add("width-type.tif",
        TiffBuilder().entry(qvtest::tagImageWidth, qvtest::RATIONAL, 1, 4).minimal(2, 2).build(),
        resultBadFile, "ImageWidth is 1 RATIONAL: one SHORT or LONG expected");
    add("deflate.tif", gray().entry(qvtest::tagCompression, SHORT, 1, 8).strips({{1}}).build(),
        resultUnsupportedEncoding,
        "compression 8 (Deflate) is not supported: none, CCITT modified Huffman, LZW, PackBits");
    add("cmyk.tif", TiffBuilder().minimal(2, 2).entry(qvtest::tagPhotometric, SHORT, 1, 5).build(),
        resultUnsupportedEncoding,
        "photometric 5 (separated, CMYK) is not supported: min-is-white, min-is-black, RGB, "
        "palette");
    add("depth16.tif",
        TiffBuilder().minimal(2, 2).entry(qvtest::tagBitsPerSample, SHORT, 1, 16).build(),
        resultUnsupportedDepth,
        "1 sample of 16 bits is not supported (samples x bits: 1 x 1, 1 x 4, 1 x 8, 3 x 1, "
        "3 x 8, 4 x 1, 4 x 8)");
    add("two-samples.tif",
        gray().entry(qvtest::tagSamplesPerPixel, SHORT, 1, 2).strips({{1}}).build(),
        resultUnsupportedDepth, "2 samples of 8 bits is not supported (...");
    add("strip-counts.tif",
        gray()
            .entryValues(qvtest::tagStripOffsets, LONG, {100, 200})
            .entryValues(qvtest::tagStripByteCounts, LONG, {1, 2, 3})
            .build(),
        resultBadFile, "StripOffsets and StripByteCounts have different counts (2 and 3)");
    add("strips-past-end.tif",
        gray().entryOffset(qvtest::tagStripOffsets, LONG, 100, 0x10000).build(), resultReadFailed,
        "the 100 values of StripOffsets lie past the end of the file (...");
    add("no-strips.tif", gray().build(), resultBadFile, "StripOffsets is missing");
    add("colormap-type.tif",
        gray().entryOffset(qvtest::tagColorMap, LONG, 768, 8).strips({{1}}).build(), resultBadFile,
        "ColorMap is 768 LONG values: at most 770 SHOR...");
    cases.push_back({"missing.tif", t.dir / "missing.tif", resultOpenFailed,
                     "open failed: No such file or directory"});
    fs::create_directories(t.dir / "folder.tif");
    cases.push_back({"folder.tif", t.dir / "folder.tif", resultOpenFailed,
                     "a directory (--recursive reads the files in it)"});
    // The plug-in opens none of these without blocking, and reads not a byte of them.
    if (mkfifo((t.dir / "pipe.tif").c_str(), 0600) == 0)
        cases.push_back({"pipe.tif", t.dir / "pipe.tif", resultOpenFailed, "a FIFO"});
    for (const char* device : {"/dev/zero", "/dev/null"})
        cases.push_back({device, device, resultOpenFailed, "a character device"});
    return cases;
}

bool matches(const std::string& reason, const std::string& expected) {
    if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0)
        return reason.compare(0, expected.size() - 3, expected, 0, expected.size() - 3) == 0;
    return reason == expected;
}

class PluginOpen {
  public:
    PluginOpen() : loaded(module.load(qvtest::modulePath())), driver(module.entry(), host) {}
    // The import's answer after an open that succeeded; resultOk when the open failed.
    ImportResult importAfterOpen(const fs::path& path) {
        qvhost::FileSlots slots;
        if (driver.open(path.native(), slots) != resultOk)
            return resultOk;
        qvhost::CachedFrame frame;
        const ImportResult r = driver.importFrame(slots, frame);
        (void)driver.close(slots);
        (void)driver.release(slots);
        host.clearCachedFrames();
        return r;
    }
    ImportResult open(const fs::path& path) {
        qvhost::FileSlots slots;
        const ImportResult r = driver.open(path.native(), slots);
        if (r == resultOk) {
            (void)driver.close(slots);
            (void)driver.release(slots);
        }
        return r;
    }

  private:
    qvhost::PluginModule module;

  public:
    const bool loaded;

  private:
    qvhost::ReferenceHost host;
    qvhost::PluginDriver driver;
};

TEST(RefusalReasons, EachKindNamesItsFieldAndValue) {
    const TempFolder t;
    PluginOpen plugin;
    ASSERT_TRUE(plugin.loaded);
    for (const Case& c : madeCases(t)) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plugin.open(c.path), c.code) << "the plug-in's answer";
        const qvcli::Diagnosis d = qvcli::diagnoseOpen(c.path);
        EXPECT_EQ(d.result, c.code);
        EXPECT_TRUE(matches(d.reason, c.code == d.result ? c.reason : "")) << d.reason;
        EXPECT_EQ(qvcli::refusalReason(c.path, c.code, qvcli::Stage::open), d.reason);
    }
}

// What is not a regular file is named and never opened by the diagnosis (a FIFO without a
// writer would block). The plug-in refuses these with resultOpenFailed; a reason is printed
// only with the code it belongs to, whatever code comes.
TEST(RefusalReasons, WhatIsNotAFileIsNamed) {
    const TempFolder t;
    const fs::path fifo = t.dir / "pipe.tif";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path path;
        std::string reason;
    } cases[] = {{fifo, "a FIFO"}, {"/dev/zero", "a character device"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const qvcli::Diagnosis d = qvcli::diagnoseOpen(c.path);
        EXPECT_EQ(d.result, resultOpenFailed);
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_EQ(qvcli::refusalReason(c.path, resultOpenFailed, qvcli::Stage::open), c.reason);
        const std::string other = qvcli::refusalReason(c.path, resultBadFile, qvcli::Stage::open);
        EXPECT_FALSE(qvcli::isSpecificReason(other, resultBadFile, qvcli::Stage::open)) << other;
    }
}

// The corpus's refusal kinds, by file.
TEST(RefusalReasons, CorpusRefusalsByKind) {
    const struct {
        const char* file;
        ImportResult code;
        const char* reason;
    } cases[] = {
        {"out/outarray.tif", resultUnsupportedEncoding,
         "compression 8 (Deflate) is not supported: none, CCITT modified Huffman, LZW, PackBits"},
        {"out/bw-deflate.tiff", resultUnsupportedEncoding,
         "compression 32946 (Deflate, old code) is not supported: ..."},
        {"out/testfax4.tiff", resultUnsupportedEncoding,
         "compression 4 (CCITT Group 4) is not supported: ..."},
        {"out/cielab.tif", resultUnsupportedEncoding,
         "photometric 8 (CIE L*a*b*) is not supported: min-is-white, min-is-black, RGB, palette"},
        {"out/ycbcr-cat.tif", resultUnsupportedEncoding, "photometric 6 (YCbCr) is not ..."},
        {"out/oxford.tif", resultUnsupportedEncoding,
         "planar configuration 2 (separate planes) is not supported: 1 (contiguous)"},
        {"out/predictor-3-rgb-f32.tif", resultUnsupportedEncoding,
         "predictor 3 (floating point) is not supported: 1 (none), 2 (horizontal)"},
        {"out/minisblack-1c-16b.tiff", resultUnsupportedDepth,
         "1 sample of 16 bits is not supported (samples x bits: ..."},
        {"out/flower-rgb-contig-04.tif", resultUnsupportedDepth,
         "3 samples of 4 bits is not supported (..."},
        {"out/minisblack-2c-8b-alpha.tiff", resultBadFile,
         "BitsPerSample has 2 values: 1, 3 or 4 expected"},
        {"out/tiff_wrong_bits_per_sample_2.tiff", resultBadFile,
         "BitsPerSample values differ (8, 8, 8, 1): every sample must have the same depth"},
        {"out/empty1bit.tif", resultBadFile,
         "the first strip's offset is 0: the file holds no image data"},
        {"out/quad-tile.tif", resultUnsupportedEncoding,
         "tiled image (TileWidth): only images in strips are supported"},
        {"out/seq-1c-8b-tiled-20f3db0c.tiff", resultUnsupportedEncoding, "tiled image (..."},
        {"out/seq-1c-8b-bigtiff-20f3db0c.tiff", resultBadFile,
         "BigTIFF is not supported: classic TIFF only"},
    };
    PluginOpen plugin;
    ASSERT_TRUE(plugin.loaded);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = fs::path(qvtest::corpusDir()) / c.file;
        EXPECT_EQ(plugin.open(path), c.code);
        const qvcli::Diagnosis d = qvcli::diagnoseOpen(path);
        EXPECT_EQ(d.result, c.code);
        EXPECT_TRUE(matches(d.reason, c.reason)) << d.reason;
    }
}

// No reason may disagree with the plug-in: over every file at hand, the diagnosis predicts the
// plug-in's code, and every refusal has a reason read from the file.
TEST(RefusalReasons, DiagnosisPredictsThePluginOnEveryFile) {
    std::vector<fs::path> files;
    const fs::path corpus = qvtest::corpusDir();
    const fs::path source = fs::path(QUORVANE_SOURCE_DIR);
    for (const fs::path& dir :
         {corpus / "in", corpus / "out", source / "fuzz/seeds/fuzz_directory",
          source / "fuzz/seeds/fuzz_plugin", source / "fuzz/seeds/fuzz_convert",
          source / "fuzz/regressions/fuzz_directory"}) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file())
                files.push_back(it->path());
    }
    const TempFolder t;
    for (const Case& c : madeCases(t))
        files.push_back(c.path);
    ASSERT_GT(files.size(), 400u);
    PluginOpen plugin;
    ASSERT_TRUE(plugin.loaded);
    std::size_t refused = 0;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const ImportResult code = plugin.open(file);
        const qvcli::Diagnosis d = qvcli::diagnoseOpen(file);
        EXPECT_EQ(d.result, code) << d.reason;
        if (code == resultOk)
            continue;
        ++refused;
        const std::string reason = qvcli::refusalReason(file, code, qvcli::Stage::open);
        EXPECT_TRUE(qvcli::isSpecificReason(reason, code, qvcli::Stage::open)) << reason;
    }
    EXPECT_GT(refused, 60u);
}

// The real files that open and then fail to import: each reason names the strip or the size
// that explains the code.
TEST(RefusalReasons, ImportRefusalsOfTheCorpusNameTheirCause) {
    PluginOpen plugin;
    ASSERT_TRUE(plugin.loaded);
    std::size_t refused = 0;
    const fs::path corpus = qvtest::corpusDir();
    for (const fs::path& dir : {corpus / "in", corpus / "out"}) {
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
            const ImportResult code = plugin.importAfterOpen(e.path());
            if (code == resultOk)
                continue;
            SCOPED_TRACE(e.path().string());
            ++refused;
            const std::string reason = qvcli::refusalReason(e.path(), code, qvcli::Stage::import);
            EXPECT_TRUE(qvcli::isSpecificReason(reason, code, qvcli::Stage::import)) << reason;
        }
    }
    EXPECT_GE(refused, 3u);
    const fs::path truncated = corpus / "in/byte_truncated.tif";
    EXPECT_EQ(qvcli::refusalReason(truncated, resultGeneralError, qvcli::Stage::import),
              "the image data could not be read: strip 1 of 2 (offset 374, 200 bytes) runs past "
              "the end of the file (374 bytes)");
    EXPECT_EQ(qvcli::refusalReason(corpus / "out/0x0.tiff", resultCannotCreateFrame,
                                   qvcli::Stage::import),
              "the host could not make a frame of 0 x 0 pixels");
}

} // namespace
