// The host tools print result codes by name and the corpus expectations name them: every code
// has its own name, and a value without one gets the empty name.
#include "contract/host_contract.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(ResultName, EveryCodeItsOwnNameOthersNone) {
    struct Case {
        ImportResult code;
        const char* name;
    };
    const Case cases[] = {
        {resultOk, "resultOk"},
        {resultGeneralError, "resultGeneralError"},
        {resultUnsupportedSelector, "resultUnsupportedSelector"},
        {resultOutOfMemory, "resultOutOfMemory"},
        {resultCannotCreateFrame, "resultCannotCreateFrame"},
        {resultBadFile, "resultBadFile"},
        {resultUnsupportedEncoding, "resultUnsupportedEncoding"},
        {resultOpenFailed, "resultOpenFailed"},
        {resultReadFailed, "resultReadFailed"},
        {resultUnsupportedDepth, "resultUnsupportedDepth"},
        {resultBadIndex, "resultBadIndex"},
    };
    std::set<std::string> names;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(resultName(c.code), c.name);
        names.insert(resultName(c.code));
    }
    EXPECT_EQ(names.size(), std::size(cases));
    // Neighbours of the codes and the plain answers some selectors give are not result codes.
    for (ImportResult other : {-1, 2, 6, 28, 32, 34, 36, 100, 300, 302, 400}) {
        SCOPED_TRACE(other);
        EXPECT_STREQ(resultName(other), "");
    }
}

} // namespace
