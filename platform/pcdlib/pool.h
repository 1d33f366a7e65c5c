// The library's own small pool of worker threads, for the full-resolution
// decode: the rows of a coded level and the bands of a growing plane are
// shared out among the workers and the calling thread.
#ifndef OVPCD_PLATFORM_PCDLIB_POOL_H
#define OVPCD_PLATFORM_PCDLIB_POOL_H

#include <cstddef>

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
// caller's tasks, or cannot start, it runs them all itself. Tasks must not
// throw.
void runTasks(size_t count, void (*task)(void* context, size_t index), void* context);

template <class F>
void parallelFor(size_t count, F&& f) {
    runTasks(
        count, [](void* context, size_t index) { (*static_cast<F*>(context))(index); },
        static_cast<void*>(&f));
}

}  // namespace pcd

#endif
