#include "tests/fileio/seams_table.h"

#include "support/test_seams.h"

namespace qvtest {

FileSeams& fileSeams() {
    static FileSeams seams;
    return seams;
}

namespace {

bool shouldFail(void*, int32_t op, uint64_t arg, int64_t* shortCount) {
    FileSeams& s = fileSeams();
    if (op == seamFileOpen) {
        s.lastOpenArg = arg;
        ++s.opens;
    }
    if (op != s.failOp)
        return false;
    if (op == seamFileRead)
        *shortCount = s.shortCount;
    return true;
}
} // namespace

} // namespace qvtest

// Constant-initialised, so the plug-in code finds it filled in at any point of start-up.
extern "C" {
__attribute__((visibility("default")))
QuorvaneTestSeams quorvaneTestSeams = {1, nullptr, &qvtest::shouldFail, nullptr, nullptr};
}
