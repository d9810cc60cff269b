// The fuzz regression inputs through the shipped module: each gets the result that
// fuzz/regressions/results.tsv names for it, and every input there has a line in the table.
#include "plugin_driver.h"
#include "plugin_loader.h"
#include "reference_host.h"
#include "tests/helpers/host_checks.h"
#include "tests/helpers/test_env.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path regressions = QUORVANE_REGRESSIONS_DIR;

// A row with too few tabs is still accepted: its later fields stay empty, and an empty call then
// fails the table check below.
struct Expected {
    std::string target, input, call, result;
};

// GoogleTest finds this by argument-dependent lookup and prints a parameter as target/input in its
// messages.
void PrintTo(const Expected& e, std::ostream* out) { *out << e.target << "/" << e.input; }

// Serves both the table check and the suite's parameters, so the two see the same rows. A table
// that cannot be opened gives no rows rather than an error.
std::vector<Expected> readTable() {
    std::ifstream in(regressions / "results.tsv");
    std::vector<Expected> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::stringstream fields(line);
        Expected e;
        std::getline(fields, e.target, '\t');
        std::getline(fields, e.input, '\t');
        std::getline(fields, e.call, '\t');
        std::getline(fields, e.result, '\t');
        rows.push_back(e);
    }
    return rows;
}

// A code for which resultName gives an empty text is shown by number, as in "result 999", so a
// mismatch still says which code came back.
std::string nameOf(ImportResult r) {
    return *resultName(r) ? resultName(r) : "result " + std::to_string(r);
}

TEST(RegressionTable, NamesEveryInputOnce) {
    std::set<std::string> listed;
    for (const Expected& e : readTable()) {
        EXPECT_TRUE(listed.insert(e.target + "/" + e.input).second) << "listed twice: " << e.input;
        // GivesItsResult treats whatever is not "import" as an open, so a misspelt call would go
        // unnoticed without this check.
        EXPECT_TRUE(e.call == "open" || e.call == "import") << e.input << ": call " << e.call;
    }
    std::set<std::string> present;
    for (const auto& dir : fs::directory_iterator(regressions)) {
        // Skips loose files beside the target directories, results.tsv among them; inputs are
        // looked for exactly one level down.
        if (!dir.is_directory())
            continue;
        for (const auto& file : fs::directory_iterator(dir.path()))
            present.insert(dir.path().filename().string() + "/" + file.path().filename().string());
    }
    // Comparing whole sets catches both directions: an input without a row and a row without an
    // input.
    EXPECT_EQ(listed, present);
}

class RegressionInput : public ::testing::TestWithParam<Expected> {};

TEST_P(RegressionInput, GivesItsResult) {
    const Expected& e = GetParam();
    const fs::path file = regressions / e.target / e.input;
    // Checked first, so that a missing input is not taken for the plug-in's own failure to open
    // it.
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    qvhost::PluginModule module;
    ASSERT_TRUE(module.load(qvtest::modulePath())) << module.error();
    qvhost::ReferenceHost host;
    qvhost::PluginDriver driver(module.entry(), host);
    const qvtest::ImportRun run =
        qvtest::importAndRelease(driver, host, file.string(), e.call == "import");
    // An import row expects the import's result only once the open has succeeded; when the open
    // fails, its result is the one compared.
    const ImportResult result = e.call == "import" && run.open == resultOk ? run.import : run.open;
    EXPECT_EQ(nameOf(result), e.result);
}

INSTANTIATE_TEST_SUITE_P(Table, RegressionInput, ::testing::ValuesIn(readTable()),
                         [](const ::testing::TestParamInfo<Expected>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and wants them unique, so inputs "a-b" and "a.b" of one
                             // target would clash as "a_b".
                             std::string name = info.param.target + "_" + info.param.input;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
