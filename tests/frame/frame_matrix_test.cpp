// Every file of the generated matrix, imported through the real module, gives exactly the
// pixels of the libtiff oracle (strips decoded by libtiff, the conversion rules applied on
// top), those of libtiff's own RGBA reader wherever that reader means the same, and those the
// generated samples mean.
#include "tests/helpers/libtiff_oracle.h"
#include "tests/helpers/module_import.h"
#include "tests/helpers/tiff_builder.h"
#include "tests/helpers/tiff_matrix.h"

#include <gtest/gtest.h>

namespace {

using namespace qvtest;

// One test per compression, so that they run side by side.
class FrameMatrix : public ::testing::TestWithParam<int> {};

TEST_P(FrameMatrix, EveryFileMatchesLibtiff) {
    ModuleImporter importer;
    ASSERT_TRUE(importer.ok()) << importer.error();
    int files = 0, rgbaCompared = 0;
    std::vector<std::string> libtiffAstray;
    for (const MatrixCase& c : matrixCases()) {
        if (c.compression != GetParam())
            continue;
        SCOPED_TRACE(c.name());
        TempFile file = TempFile::reserve();
        writeMatrixFile(c, file.path());
        const OracleImage want = decodeStripsByRules(file.path());
        ASSERT_TRUE(want.ok) << want.error;

        const ModuleImport got = importer.run(file.path());
        ASSERT_EQ(got.open, resultOk);
        ASSERT_EQ(got.import, resultOk);
        ASSERT_EQ(got.frame.width, want.width);
        ASSERT_EQ(got.frame.height, want.height);
        ASSERT_EQ(firstDifference(got.frame.bgra, matrixFrame(c), want.width), "")
            << "against the samples written";
        if (want.warnings.empty()) {
            ASSERT_EQ(firstDifference(got.frame.bgra, want.bgra, want.width), "")
                << "against libtiff's strips";
        } else if (want.bgra != got.frame.bgra) {
            // libtiff warned and decoded something else than it wrote.
            libtiffAstray.push_back(c.name() + ": " + want.warnings);
        }
        ++files;

        const OracleImage rgba = decodeRgbaWhereComparable(file.path());
        if (rgba.ok && rgba.warnings.empty() && want.warnings.empty()) {
            ASSERT_EQ(firstDifference(got.frame.bgra, rgba.bgra, rgba.width), "")
                << "against TIFFReadRGBAImageOriented";
            ++rgbaCompared;
        }
    }
    std::printf("matrix: %d files, %d also against the RGBA reader\n", files, rgbaCompared);
    for (const auto& line : libtiffAstray)
        std::printf("libtiff astray: %s\n", line.c_str());
    EXPECT_GT(files, 100);
    EXPECT_GT(rgbaCompared, files / 3);
    // libtiff's own reading may stray only where it warned, and only on a few files.
    EXPECT_LE(libtiffAstray.size(), std::size_t(files / 20));
}

INSTANTIATE_TEST_SUITE_P(Compressions, FrameMatrix, ::testing::Values(1, 2, 5, 32773),
                         [](const auto& info) { return "c" + std::to_string(info.param); });

} // namespace
