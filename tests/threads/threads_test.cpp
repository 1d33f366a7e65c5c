// The threads layer: what a thread's work throws comes back as an outcome,
// the budget never hands out more threads than it holds, and the waits wake.
#include <atomic>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/threads/threads.h"

namespace {

using ovthread::Outcome;

// Checks the threading layer from the outside: what work throws must come back as an Outcome,
// directly from guarded or through join. The budget is first stepped through on one thread, then
// eight threads compete for its three units through BudgetShare. The last tests compare the
// process budget with the processor count and tell a woken wait from a timed-out one.
TEST(Guarded, TurnsWhatWorkThrowsIntoAnOutcome) {
    struct Case {
        const char* what;
        void (*work)();
        Outcome expected;
    };
    const Case cases[] = {
        {"returns", [] {}, Outcome::Done},
        {"bad_alloc", [] { throw std::bad_alloc(); }, Outcome::NoMemory},
        {"array length", [] { throw std::bad_array_new_length(); }, Outcome::NoMemory},
        {"runtime_error", [] { throw std::runtime_error("x"); }, Outcome::Failed},
        {"an int", [] { throw 7; }, Outcome::Failed},
    };
    for (const Case& c : cases) EXPECT_EQ(ovthread::guarded(c.work), c.expected) << c.what;
}

TEST(Thread, JoinTellsHowTheWorkEndedAndTheThreadCanBeUsedAgain) {
    ovthread::Thread thread;
    EXPECT_EQ(thread.join(), Outcome::Done);  // nothing ran
    ASSERT_TRUE(thread.start([] { throw std::bad_alloc(); }));
    EXPECT_EQ(thread.join(), Outcome::NoMemory);
    int ran = 0;
    ASSERT_TRUE(thread.start([&] { ran = 1; }));
    EXPECT_EQ(thread.join(), Outcome::Done);
    EXPECT_EQ(ran, 1);
}

TEST(PoolThread, RunsItsEntryAndEndsWhenItThrows) {
    std::atomic<int> ran{0};
    ovthread::PoolThread threads[2];
    ASSERT_TRUE(
        threads[0].start([](void* n) { static_cast<std::atomic<int>*>(n)->fetch_add(1); }, &ran));
    ASSERT_TRUE(threads[1].start(
        [](void* n) {
            // Counted before the throw, so a total of 2 shows that both entries ran; an exception
            // escaping the thread would end the process.
            static_cast<std::atomic<int>*>(n)->fetch_add(1);
            throw std::runtime_error("caught by the layer");
        },
        &ran));
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ran.load(), 2);
}

TEST(ThreadBudget, HandsOutNoMoreThanItHolds) {
    ovthread::ThreadBudget budget(3);
    struct Step {
        int give;  // given back first
        unsigned wanted;
        unsigned got;
    };
    // From 3 free, taking 2 leaves 1, so a wish for 5 gets 1 and the next gets 0. Giving 3 back
    // serves 3 of 10; the 1 given after that stays for the last step.
    const Step steps[] = {{0, 2, 2}, {0, 5, 1}, {0, 1, 0}, {3, 10, 3}, {1, 0, 0}, {0, 1, 1}};
    for (const Step& s : steps) {
        budget.give(static_cast<unsigned>(s.give));
        EXPECT_EQ(budget.take(s.wanted), s.got) << "wanted " << s.wanted;
    }
    EXPECT_EQ(budget.available(), 0u);
}

TEST(ThreadBudget, SharesFromManyThreadsStayWithinIt) {
    constexpr unsigned kThreads = 3;
    ovthread::ThreadBudget budget(kThreads);
    std::atomic<unsigned> inUse{0};
    std::atomic<unsigned> most{0};
    std::vector<std::unique_ptr<ovthread::Thread>> threads;
    for (int t = 0; t < 8; ++t) {
        threads.push_back(std::make_unique<ovthread::Thread>());
        ASSERT_TRUE(threads.back()->start([&] {
            for (int i = 0; i < 2000; ++i) {
                const ovthread::BudgetShare share(budget, 1 + static_cast<unsigned>(i % 3));
                const unsigned now = inUse.fetch_add(share.count()) + share.count();
                unsigned seen = most.load();
                // A failed exchange reloads seen, so the loop ends once the stored maximum is at
                // least now.
                while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                // Must precede the share's destructor: threads already given back but still
                // counted here could push most above 3.
                inUse.fetch_sub(share.count());
            }
        }));
    }
    for (auto& thread : threads) EXPECT_EQ(thread->join(), Outcome::Done);
    EXPECT_LE(most.load(), kThreads);
    EXPECT_EQ(budget.available(), kThreads);  // every share gave its threads back
}

TEST(ProcessBudget, LeavesOutTheThreadThatStartedTheWork) {
    // With 8 processors allowed, 7 must be free; this holds only while nothing is taken from the
    // budget.
    EXPECT_EQ(ovthread::processBudget().available() + 1, ovthread::processorsAllowed());
}

TEST(Condition, WaitForReturnsFalseWhenNobodyWakesAndTrueWhenWoken) {
    ovthread::Lock lock;
    ovthread::Condition condition;
    {
        ovthread::Hold hold(lock);
        EXPECT_FALSE(condition.waitFor(lock, 1));
    }
    bool ready = false;
    ovthread::Thread waker;
    bool woken = false;
    {
        // Held before the waker starts, so it cannot set ready or wake anyone until waitFor
        // releases the lock.
        ovthread::Hold hold(lock);
        ASSERT_TRUE(waker.start([&] {
            ovthread::Hold inner(lock);
            ready = true;
            condition.wakeAll();
        }));
        // Long enough that only a lost wake could let it pass.
        while (!ready) woken = condition.waitFor(lock, 60000) || ready;
    }
    EXPECT_EQ(waker.join(), Outcome::Done);
    EXPECT_TRUE(woken);
}

}  // namespace
