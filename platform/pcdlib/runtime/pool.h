// The library's own small pool of worker threads, for the full-resolution
// decode: the rows of a coded level and the bands of a growing plane are
// shared out among the workers and the calling thread.
#ifndef OVPCD_PLATFORM_PCDLIB_RUNTIME_POOL_H
#define OVPCD_PLATFORM_PCDLIB_RUNTIME_POOL_H

#include <cstddef>

#include "platform/threads/threads.h"

namespace pcd {

// How many threads a decode uses, the calling one included: the processors
// the process may run on, capped by OVPCD_DECODE_THREADS when that holds a
// positive number (1: everything on the calling thread). Read once.
unsigned decodeThreads();

// Diagnostic interface for the tests that compare the serial decode with the
// parallel one in one process: overrides decodeThreads() (0 restores it).
// Not exported, and nothing the filter reaches calls it.
void setDecodeThreads(unsigned threads);

// Runs task(context, i) for every i in [0, count) and returns when all have
// run. The calling thread takes tasks too; when the pool is busy with another
// caller's tasks, or cannot start, it runs them all itself. A task that
// throws is caught: the others still run, and the outcome says how the
// first such one ended (tasks report their own failures; this is the net
// below them).
[[nodiscard]] ovthread::Outcome runTasks(size_t count, void (*task)(void* context, size_t index),
                                         void* context);

// Tasks started on the pool's workers that the caller collects later, doing
// other work meanwhile. start() returns false, having run nothing, when the
// pool cannot take them (busy with another caller's tasks, one thread, or no
// worker could start); the tasks may then wait on the caller without
// deadlock. wait() runs on the calling thread whatever no worker has taken
// yet and returns when every task has run, with their outcome as runTasks
// gives it; the destructor waits.
class BackgroundTasks {
public:
    BackgroundTasks() = default;
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;
    ~BackgroundTasks() { (void)wait(); }

    bool start(size_t count, void (*task)(void* context, size_t index), void* context);
    [[nodiscard]] ovthread::Outcome wait();

private:
    void* job_ = nullptr;
};

// A lock with two conditions, for tasks and a caller that wait on each
// other's progress: each side waits on its own, so that a change wakes only
// the side that waits for it.
class Gate {
public:
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }
    void wait(int condition) { changed_[condition].wait(lock_); }  // under the lock; 0 or 1
    void wakeAll(int condition) { changed_[condition].wakeAll(); }
    void wakeOne(int condition) { changed_[condition].wakeOne(); }

private:
    ovthread::Lock lock_;
    ovthread::Condition changed_[2];
};

template <class F>
[[nodiscard]] ovthread::Outcome parallelFor(size_t count, F&& f) {
    return runTasks(
        count, [](void* context, size_t index) { (*static_cast<F*>(context))(index); },
        static_cast<void*>(&f));
}

}  // namespace pcd

#endif
