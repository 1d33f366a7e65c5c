// Bands of a picture compressed on workers while the rows of later bands
// arrive, and written out in order on the thread that brings the rows.
// A writer keeps `slots` bands' input in a ring: band i in slot
// i % slots; before band i's rows go there, band i - slots must be written
// out (makeRoom). Which worker compresses a band never shows in the bytes.
#ifndef OVPCD_HOST_ORDERED_BANDS_H
#define OVPCD_HOST_ORDERED_BANDS_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/threads/threads.h"

namespace pcdhost {

class OrderedBands {
public:
    // work(index): compresses band `index`, on any thread; what it throws
    // is caught. emit(index, outcome): writes it out, on the calling
    // thread, in order, with how its work ended; false stops the writing.
    using Work = std::function<void(int32_t index)>;
    using Emit = std::function<bool(int32_t index, ovthread::Outcome outcome)>;

    // `bands` bands, `slots` of them in flight, compressed by up to
    // `threads` workers from `budget`, each with two bands at least: a
    // small picture takes less time to compress than threads to start.
    // Without workers each band is compressed as it is queued.
    OrderedBands(int32_t bands, unsigned threads, int32_t slots, ovthread::ThreadBudget& budget,
                 Work work, Emit emit);
    OrderedBands(const OrderedBands&) = delete;
    OrderedBands& operator=(const OrderedBands&) = delete;
    ~OrderedBands() { stop(); }

    int32_t slots() const { return slots_; }

    // Band `index` has all its rows: compressed by a worker (here, when
    // there is none) and whatever is done written out, without waiting.
    bool queue(int32_t index);
    // Before band `index` takes its slot: the band there written out.
    bool makeRoom(int32_t index) { return emitUpTo(index - slots_ + 1, true); }
    // Writes out the bands before `end` in order, waiting for those not yet
    // compressed when `wait`, else only as far as they are done.
    bool emitUpTo(int32_t end, bool wait);
    // Ends the workers (a band being compressed is finished first).
    void stop();

private:
    void startWorkers();
    void workLoop();
    void run(int32_t index);

    unsigned threads_;
    int32_t slots_;
    ovthread::ThreadBudget& budget_;
    Work work_;
    Emit emit_;
    int32_t emitted_ = 0;
    // Under the lock: bands waiting for a worker, the slots whose band is
    // done (with its outcome), and whether the workers are to end.
    ovthread::Lock lock_;
    ovthread::Condition changed_;
    std::deque<int32_t> queue_;
    std::vector<uint8_t> done_;
    std::vector<ovthread::Outcome> outcomes_;
    bool stopping_ = false;
    std::optional<ovthread::BudgetShare> share_;              // the workers' threads
    std::vector<std::unique_ptr<ovthread::Thread>> workers_;  // last: joined first
};

}  // namespace pcdhost

#endif
