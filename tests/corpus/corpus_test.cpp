// The real corpus through the real module: every supported file that libtiff decodes cleanly
// converts to exactly the oracle's pixels; every other file gets the result its manifest line
// names, or at least is imported or refused without harm to the host.
#include "tests/helpers/corpus_changes.h"
#include "tests/helpers/libtiff_oracle.h"
#include "tests/helpers/module_import.h"
#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qvtest;

struct ManifestLine {
    std::string file, verdict, expectedOpen, expectedImport, libtiffDecode;
};

// Test names and failure messages show the file, not the bytes of the record.
void PrintTo(const ManifestLine& line, std::ostream* out) { *out << line.file; }

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        out.push_back(field);
    return out;
}

std::vector<ManifestLine> readManifest() {
    std::ifstream in(corpusDir() + "/MANIFEST.tsv");
    std::vector<ManifestLine> lines;
    std::string text;
    std::getline(in, text);
    const auto header = splitTabs(text);
    auto column = [&](const char* name) {
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name)
                return i;
        return header.size();
    };
    const std::size_t file = column("file"), verdict = column("verdict"),
                      open = column("expected_open"), import = column("expected_import"),
                      decode = column("libtiff_decode");
    while (std::getline(in, text)) {
        const auto f = splitTabs(text);
        auto at = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
        if (at(file).empty())
            continue;
        ManifestLine m{at(file), at(verdict), at(open), at(import), at(decode)};
        if (const CorpusChange* c = corpusChange(m.file))
            m = {m.file, c->verdict, c->expectedOpen, c->expectedImport, c->libtiffDecode};
        lines.push_back(m);
    }
    return lines;
}

// "ok" is resultOk; otherwise the first word names the code ("resultBadFile (...)").
bool expectedResult(const std::string& text, ImportResult& out) {
    const std::string word = text.substr(0, text.find(' '));
    if (word == "ok") {
        out = resultOk;
        return true;
    }
    for (ImportResult r = 0; r < 400; ++r)
        if (word == resultName(r) && *resultName(r)) {
            out = r;
            return true;
        }
    return false;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// One test per file of the manifest.
class CorpusFile : public ::testing::TestWithParam<ManifestLine> {};

TEST_P(CorpusFile, ImportsAsExpected) {
    const ManifestLine& m = GetParam();
    ModuleImporter importer;
    ASSERT_TRUE(importer.ok()) << importer.error();
    const std::string path = corpusDir() + "/" + m.file;
    // run() checks the host after the file: guards, every buffer and handle given back.
    const ModuleImport got = importer.run(path);
    ImportResult open = resultOk;
    if (expectedResult(m.expectedOpen, open)) {
        EXPECT_EQ(got.open, open) << resultName(got.open);
    }
    if (got.open != resultOk)
        return;
    EXPECT_TRUE(got.import == resultOk || got.import == resultGeneralError ||
                got.import == resultCannotCreateFrame)
        << got.import;
    if (m.verdict != "in")
        return;

    // Supported files: where libtiff reads every strip, the frame is exactly its pixels. The
    // manifest names the files it reads cleanly; the others are compared when it manages.
    const OracleImage want = decodeStripsByRules(path);
    if (startsWith(m.libtiffDecode, "ok")) {
        ASSERT_TRUE(want.ok) << want.error;
    } else if (!want.ok) {
        return;
    }
    ASSERT_EQ(got.import, resultOk) << resultName(got.import);
    ASSERT_EQ(got.frame.width, want.width);
    ASSERT_EQ(got.frame.height, want.height);
    EXPECT_EQ(firstDifference(got.frame.bgra, want.bgra, want.width), "") << want.warnings;
}

std::string testName(const ::testing::TestParamInfo<ManifestLine>& info) {
    std::string name;
    for (char ch : info.param.file)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Manifest, CorpusFile, ::testing::ValuesIn(readManifest()), testName);

TEST(Corpus, ManifestIsThere) {
    const auto lines = readManifest();
    EXPECT_GT(lines.size(), 100u) << corpusDir();
}

} // namespace
