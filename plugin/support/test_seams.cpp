#include "support/test_seams.h"

#include "platform/platform.h"

#if defined(QUORVANE_TEST_SEAMS)

namespace {

const QuorvaneTestSeams* findSeams() {
    return static_cast<const QuorvaneTestSeams*>(platform::findProgramSymbol("quorvaneTestSeams"));
}

} // namespace

const QuorvaneTestSeams* testSeams() {
    // The symbol is looked up once. Its contents are judged at every call: a program whose
    // table is filled by its own static initialisation may be asked before that has run.
    static const QuorvaneTestSeams* const table = findSeams();
    return table != nullptr && table->version >= 1 ? table : nullptr;
}

namespace seams {

bool shouldFail(int32_t op, uint64_t arg, int64_t* shortCount) {
    if (shortCount != nullptr)
        *shortCount = -1;
    const QuorvaneTestSeams* table = testSeams();
    if (table == nullptr || table->shouldFail == nullptr)
        return false;
    int64_t ignored = -1;
    return table->shouldFail(table->context, op, arg, shortCount ? shortCount : &ignored);
}

void moduleEvent(bool created) {
    const QuorvaneTestSeams* table = testSeams();
    if (table != nullptr && table->moduleEvent != nullptr)
        table->moduleEvent(table->context, created);
}

} // namespace seams

#endif
