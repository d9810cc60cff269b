// A lease's edges: asking for no helpers takes none and changes nothing, and keeping fewer than
// none gives back every helper held, so the next import finds them free.
#include "support/thread_budget.h"

#include <gtest/gtest.h>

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

} // namespace
