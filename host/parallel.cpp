/*
 * Runs numbered calls on several threads that draw indexes from one shared counter, so a thread
 * with quick calls simply takes more.
 */
#include "host/parallel.h"

#include <atomic>
#include <memory>
#include <vector>

namespace pcdhost {

namespace {

using ovthread::Outcome;

struct Work {
    size_t count;
    const std::function<void(size_t)>* work;
    std::atomic<size_t> next{0};
    std::atomic<Outcome> outcome{Outcome::Done};
};

void drain(Work& shared) {
    for (;;) {
        // The atomic step gives an index to one thread only.
        const size_t index = shared.next.fetch_add(1);
        if (index >= shared.count) return;
        const Outcome outcome = ovthread::guarded([&] { (*shared.work)(index); });
        if (outcome != Outcome::Done) {
            // The exchange succeeds only while the outcome is still Done, so a later failure
            // cannot replace the first.
            Outcome none = Outcome::Done;
            shared.outcome.compare_exchange_strong(none, outcome);
        }
    }
}

}  // namespace

ovthread::Outcome runParallel(size_t count, unsigned threads,
                              const std::function<void(size_t)>& work) {
    Work shared;
    shared.count = count;
    shared.work = &work;
    size_t wanted = threads == 0 ? 1 : threads;
    // With a count of 0 no worker starts and the caller's drain returns at once.
    if (wanted > count) wanted = count;
    const ovthread::BudgetShare share(ovthread::processBudget(),
                                      wanted > 1 ? static_cast<unsigned>(wanted - 1) : 0u);
    // A worker that cannot be started just leaves its share to the others.
    std::vector<std::unique_ptr<Thread>> workers;
    for (size_t i = 1; i < wanted; ++i) {
        auto worker = std::make_unique<Thread>();
        if (worker->start([&shared] { drain(shared); })) workers.push_back(std::move(worker));
    }
    drain(shared);
    // The workers use `shared` on this stack frame, so they must end before the outcome is read.
    workers.clear();  // each joins
    return shared.outcome.load();
}

}  // namespace pcdhost
