// The probe module held to each converter form through its seam: every file of the generated
// matrix and of the real corpus gives the same answers and exactly the frame of the portable
// loops, and the matrix's frames are the samples written. A form this CPU lacks is skipped,
// saying so.
#include "frame/row_converter.h"
#include "support/test_seams.h"
#include "tests/helpers/module_import.h"
#include "tests/helpers/test_env.h"
#include "tests/helpers/tiff_builder.h"
#include "tests/helpers/tiff_matrix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace qvtest;

// The form the probe module is held to; -1 for its own choice. Every other operation proceeds.
std::atomic<int64_t> heldForm{-1};

bool holdConverter(void*, int32_t op, uint64_t, int64_t* value) {
    if (op != seamConverterPath || heldForm.load() < 0)
        return false;
    *value = heldForm.load();
    return true;
}

} // namespace

extern "C" {
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    QuorvaneTestSeams quorvaneTestSeams = {1, nullptr, &holdConverter, nullptr, nullptr};
}

namespace {

struct Form {
    ConverterPath path;
    const char* name;
    const char* needs;
};
void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

const Form forms[] = {
    {ConverterPath::ssse3, "ssse3", "SSSE3"},
    {ConverterPath::avx2, "avx2", "SSSE3 and AVX2"},
    {ConverterPath::avx512, "avx512", "AVX2, AVX-512 F, BW, VBMI and GFNI"},
};

// Imports with the form held, then with the portable loops: the same answers and frames.
class HeldForm : public ::testing::TestWithParam<Form> {
  protected:
    void SetUp() override {
        if (!converterRuns(GetParam().path))
            GTEST_SKIP() << "this CPU lacks " << GetParam().needs << ": form " << GetParam().name
                         << " not run";
    }
    void TearDown() override { heldForm = -1; }

    // "" when the file gives the same answers and frame in both forms; else what differs.
    std::string compareForms(const std::string& path, ModuleImport* held = nullptr) {
        heldForm = int64_t(GetParam().path);
        const ModuleImport form = importer.run(path);
        heldForm = int64_t(ConverterPath::portable);
        const ModuleImport portable = importer.run(path);
        if (form.open != portable.open || form.import != portable.import)
            return "results differ: " + std::to_string(form.open) + "/" +
                   std::to_string(form.import) + " against " + std::to_string(portable.open) + "/" +
                   std::to_string(portable.import);
        if (held)
            *held = form;
        if (portable.import != resultOk)
            return "";
        return firstDifference(form.frame.bgra, portable.frame.bgra, portable.frame.width);
    }

    ModuleImporter importer{probeModulePath()};
};

TEST_P(HeldForm, MatrixFilesGiveThePortableFrames) {
    ASSERT_TRUE(importer.ok()) << importer.error();
    int files = 0;
    for (const MatrixCase& c : matrixCases()) {
        SCOPED_TRACE(c.name());
        TempFile file = TempFile::reserve();
        writeMatrixFile(c, file.path());
        ModuleImport held;
        ASSERT_EQ(compareForms(file.path(), &held), "");
        ASSERT_EQ(held.import, resultOk);
        ASSERT_EQ(firstDifference(held.frame.bgra, matrixFrame(c), held.frame.width), "")
            << "against the samples written";
        ++files;
    }
    std::printf("%s: %d matrix files\n", GetParam().name, files);
    EXPECT_GT(files, 400);
}

TEST_P(HeldForm, CorpusFilesGiveThePortableFrames) {
    ASSERT_TRUE(importer.ok()) << importer.error();
    int files = 0, frames = 0;
    for (const char* folder : {"in", "out"}) {
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::directory_iterator(corpusDir() + "/" + folder, ec)) {
            if (!entry.is_regular_file())
                continue;
            const std::string path = entry.path().string();
            SCOPED_TRACE(path);
            ModuleImport held;
            ASSERT_EQ(compareForms(path, &held), "");
            ++files;
            frames += held.import == resultOk;
        }
    }
    std::printf("%s: %d corpus files, %d frames\n", GetParam().name, files, frames);
    EXPECT_GT(frames, 100);
}

INSTANTIATE_TEST_SUITE_P(Forms, HeldForm, ::testing::ValuesIn(forms),
                         [](const ::testing::TestParamInfo<Form>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
