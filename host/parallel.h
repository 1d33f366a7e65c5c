// The host's parallel work, on the threads layer the stand-ins share: its
// threads, locks and conditions, and the one budget of threads that the
// jobs of a run and its writers' workers take from.
#ifndef OVPCD_HOST_PARALLEL_H
#define OVPCD_HOST_PARALLEL_H

#include <cstddef>
#include <functional>

#include "platform/threads/threads.h"

namespace pcdhost {

using ovthread::Condition;
using ovthread::Hold;
using ovthread::Lock;
using ovthread::Thread;

// The number of processors this process may run on (its affinity), at
// least 1: the default number of jobs.
inline unsigned processorCount() {
    return ovthread::processorsAllowed();
}

// Calls work(i) for every i below `count`, on up to `threads` threads, the
// calling one included; each call runs wholly on one thread. The threads
// beyond the caller's come from the process's budget as far as it has them
// (the rest are started all the same, since the caller asked for that many
// jobs), so writers' workers started meanwhile find them taken. A call that
// throws is caught: the others still run, and the outcome is that of the
// first call that threw (Done when none did). Returns when all are done.
ovthread::Outcome runParallel(size_t count, unsigned threads,
                              const std::function<void(size_t)>& work);

}  // namespace pcdhost

#endif
