/*
 * Keeps the free threads as one atomic count, lowered by take and raised by give.
 */
#include "platform/threads/threads.h"

namespace ovthread {

unsigned ThreadBudget::take(unsigned wanted) {
    unsigned free = free_.load(std::memory_order_relaxed);
    for (;;) {
        const unsigned got = wanted < free ? wanted : free;
        if (got == 0) return 0;
        // A failed exchange reloads free, so the share is worked out anew.
        if (free_.compare_exchange_weak(free, free - got, std::memory_order_relaxed)) return got;
    }
}

void ThreadBudget::give(unsigned threads) {
    if (threads != 0) free_.fetch_add(threads, std::memory_order_relaxed);
}

ThreadBudget& processBudget() {
    static ThreadBudget budget(processorsAllowed() - 1);
    return budget;
}

}  // namespace ovthread
