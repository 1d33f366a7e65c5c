// The host's parallel runs: a call that throws does not stop the others or
// the program, and the threads beyond the caller's come from the process's
// budget while the run lasts.
#include <atomic>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "host/parallel.h"

namespace {

TEST(RunParallel, ACallThatThrowsLeavesTheOthersToRun) {
    for (unsigned threads : {1u, 4u}) {
        std::vector<std::atomic<int>> ran(50);
        const ovthread::Outcome outcome = pcdhost::runParallel(ran.size(), threads, [&](size_t i) {
            ran[i].fetch_add(1);
            if (i == 17) throw std::bad_alloc();
        });
        EXPECT_EQ(outcome, ovthread::Outcome::NoMemory) << threads << " threads";
        for (size_t i = 0; i < ran.size(); ++i) EXPECT_EQ(ran[i].load(), 1) << i;
    }
    EXPECT_EQ(pcdhost::runParallel(3, 2, [](size_t) {}), ovthread::Outcome::Done);
}

TEST(RunParallel, TakesItsThreadsFromTheProcessBudgetWhileItRuns) {
    ovthread::ThreadBudget& budget = ovthread::processBudget();
    const unsigned before = budget.available();
    if (before < 2) GTEST_SKIP() << "fewer than three processors";
    std::atomic<unsigned> during{before};
    pcdhost::runParallel(3, 3, [&](size_t) { during.store(budget.available()); });
    EXPECT_EQ(during.load(), before - 2);
    EXPECT_EQ(budget.available(), before);
}

}  // namespace
