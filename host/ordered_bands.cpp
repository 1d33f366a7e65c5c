/*
 * Hands each band of a picture to background workers as its rows become complete, and passes the
 * finished bands to the emit callback strictly by index. The caller's thread queues bands and does
 * the emitting; workers take indexes from a shared queue, run the work callback and mark the
 * band's slot as done. One lock covers the queue, the slot flags, the outcomes and the stop flag,
 * and one condition announces changes to them. A slot is reused every slots_ bands, so room must
 * be made before a new band's rows go into it.
 */
#include "host/ordered_bands.h"

#include <algorithm>
#include <utility>

namespace pcdhost {

// Halving the bands gives each worker at least two: 5 bands and 8 threads make 2 workers at most,
// and 1 band makes 0.
OrderedBands::OrderedBands(int32_t bands, unsigned threads, int32_t slots,
                           ovthread::ThreadBudget& budget, Work work, Emit emit)
    : threads_(std::min(threads, static_cast<unsigned>(std::max(bands, 0) / 2))),
      slots_(slots < 1 ? 1 : slots),
      budget_(budget),
      work_(std::move(work)),
      emit_(std::move(emit)),
      done_(static_cast<size_t>(slots_), 0),
      outcomes_(static_cast<size_t>(slots_), ovthread::Outcome::Done) {}

void OrderedBands::run(int32_t index) {
    // The work runs outside the lock, so several bands can be compressed at once.
    const ovthread::Outcome outcome = ovthread::guarded([&] { work_(index); });
    ovthread::Hold hold(lock_);
    const size_t slot = static_cast<size_t>(index % slots_);
    outcomes_[slot] = outcome;
    done_[slot] = 1;
    // Wakes all waiters, because workers and the emitting thread share this condition and a single
    // wake could reach the wrong one.
    changed_.wakeAll();
}

bool OrderedBands::queue(int32_t index) {
    // Retried band by band: threads that other jobs give back are taken up.
    if (threads_ > 1 && workers_.empty()) startWorkers();
    // Workers are started only for a limit above 1, so 2 or 3 bands, which halve to 1, are
    // compressed here on the caller's thread.
    if (workers_.empty()) {
        run(index);
    } else {
        ovthread::Hold hold(lock_);
        queue_.push_back(index);
        changed_.wakeAll();
    }
    return emitUpTo(index + 1, false);
}

// With 4 slots, making room for band 6 asks for end 3: bands 0 to 2 go out, and band 2 was the one
// in slot 6 % 4 = 2.
bool OrderedBands::emitUpTo(int32_t end, bool wait) {
    while (emitted_ < end) {
        const size_t slot = static_cast<size_t>(emitted_ % slots_);
        ovthread::Outcome outcome;
        {
            ovthread::Hold hold(lock_);
            while (done_[slot] == 0) {
                if (!wait) return true;
                changed_.wait(lock_);
            }
            done_[slot] = 0;
            outcome = outcomes_[slot];
        }
        // Called without the lock, so workers can go on finishing bands during a slow write.
        if (!emit_(emitted_, outcome)) return false;
        ++emitted_;
    }
    return true;
}

// As many workers as the budget still has, up to threads_: the other jobs
// of a batch hold the rest.
void OrderedBands::startWorkers() {
    // An earlier share goes back to the budget before a new one is asked for, so that the two are
    // not held together.
    share_.reset();
    share_.emplace(budget_, threads_);
    workers_.reserve(share_->count());
    for (unsigned i = 0; i < share_->count(); ++i) {
        auto worker = std::make_unique<ovthread::Thread>();
        if (!worker->start([this] { workLoop(); })) break;
        workers_.push_back(std::move(worker));
    }
}

void OrderedBands::stop() {
    {
        ovthread::Hold hold(lock_);
        stopping_ = true;
        changed_.wakeAll();
    }
    workers_.clear();  // joins each
    share_.reset();
}

void OrderedBands::workLoop() {
    // Below the threads that bring the rows: compression fills the time
    // they leave.
    ovthread::lowerPriority();
    for (;;) {
        int32_t next = 0;
        {
            ovthread::Hold hold(lock_);
            while (queue_.empty() && !stopping_) changed_.wait(lock_);
            // Leaves only once the queue is empty, so bands queued before the stop are still
            // compressed.
            if (queue_.empty()) return;
            next = queue_.front();
            queue_.pop_front();
        }
        run(next);
    }
}

}  // namespace pcdhost
