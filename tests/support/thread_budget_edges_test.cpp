// A lease's edges: asking for no helpers takes none and changes nothing, and keeping fewer than
// none gives back every helper held, so the next import finds them free. The process's budget
// counts the affinity mask of the moment, for real and through the processor-count seam.
#include "platform/platform.h"
#include "support/thread_budget.h"
#include "tests/helpers/test_env.h"
#include "tests/seams/seam_plan.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(ThreadBudgetEdges, NoneWantedTakesNoneKeepBelowZeroGivesAllBack) {
    helpers::ThreadBudget budget(4);
    {
        helpers::Lease lease(budget);
        EXPECT_EQ(lease.take(0), 0);
        EXPECT_EQ(lease.take(-5), 0);
        EXPECT_EQ(lease.take(8), 3) << "the caller's thread and three helpers";
        lease.keep(-1);
        EXPECT_EQ(lease.held(), 0);
        // With a second import in flight the three given back are free again, less the one
        // helper the other import may still want.
        helpers::Lease other(budget);
        EXPECT_EQ(lease.take(8), 1);
        EXPECT_EQ(other.take(-1), 0);
    }
    // Everything came back.
    helpers::Lease alone(budget);
    EXPECT_EQ(alone.take(8), 3);
}

// Every import asks processBudget() for its lease: a mask narrowed after the first import is
// what the next one counts, and a widened one comes back.
TEST(ProcessBudget, CountsTheAffinityMaskOfEachImport) {
    const int32_t all = std::min(platform::usableProcessors(), helpers::maxThreadsSetting);
    if (all < 2)
        GTEST_SKIP() << "one processor: nothing to narrow";
    EXPECT_EQ(helpers::processBudget().threads(), all);
    {
        qvtest::OneProcessorAffinity one;
        ASSERT_TRUE(one.narrowed());
        EXPECT_EQ(platform::usableProcessors(), 1);
        helpers::Lease lease;
        EXPECT_EQ(lease.threads(), 1);
        EXPECT_EQ(lease.take(4), 0) << "no helper on one processor";
        // The seam counts what a test asks, whatever the mask, and the real count comes back
        // once it asks nothing.
        qvseams::setBudgetProcessors(6);
        EXPECT_EQ(helpers::processBudget().threads(), 6);
        qvseams::setBudgetProcessors(0);
        EXPECT_EQ(helpers::processBudget().threads(), 1);
    }
    EXPECT_EQ(helpers::processBudget().threads(), all);
    helpers::Lease lease;
    EXPECT_EQ(lease.take(1), 1);
}

} // namespace
