// The threads layer on POSIX threads.
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

#include "platform/threads/threads.h"

namespace ovthread {

unsigned processorsAllowed() {
    // The set grows until it holds the kernel's mask, for machines with
    // more than 1024 processors.
    for (size_t cpus = 1024; cpus <= 1u << 16; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int got = sched_getaffinity(0, size, set);
        // Kept before CPU_FREE, which may change errno.
        const int error = errno;
        const int n = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0) return n > 0 ? static_cast<unsigned>(n) : 1u;
        // EINVAL says the set is smaller than the kernel's mask, so one twice as large is tried;
        // after another error a larger set would not help, and the count of processors online
        // serves instead.
        if (error != EINVAL) break;
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

void Lock::lock() {
    pthread_mutex_lock(&native_);
}

void Lock::unlock() {
    pthread_mutex_unlock(&native_);
}

void Condition::wait(Lock& held) {
    pthread_cond_wait(&native_, &held.native_);
}

bool Condition::waitFor(Lock& held, unsigned milliseconds) {
    timespec until{};
    // The condition is initialised statically, so its timed wait measures the deadline against the
    // realtime clock.
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += static_cast<time_t>(milliseconds / 1000);
    until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    // Both parts are below one second, so one carry is enough: 1500 ms from 10.7 s gives 11 s and
    // 1200000000 ns, which becomes 12 s and 200000000 ns.
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    return pthread_cond_timedwait(&native_, &held.native_, &until) == 0;
}

void Condition::wakeAll() {
    pthread_cond_broadcast(&native_);
}

void Condition::wakeOne() {
    pthread_cond_signal(&native_);
}

namespace {

// A thread with the layer's stack (kThreadStackBytes) rather than the
// default; with the default when the system will not take that size.
bool startThread(pthread_t& native, void* (*entry)(void*), void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return pthread_create(&native, nullptr, entry, argument) == 0;
    size_t bytes = kThreadStackBytes;
    const long least = sysconf(_SC_THREAD_STACK_MIN);
    // A size under the system's least would be refused, and the thread would then get the default
    // stack.
    if (least > 0 && bytes < static_cast<size_t>(least)) bytes = static_cast<size_t>(least);
    const bool sized = pthread_attr_setstacksize(&attributes, bytes) == 0;
    const int made = pthread_create(&native, sized ? &attributes : nullptr, entry, argument);
    pthread_attr_destroy(&attributes);
    return made == 0;
}

}  // namespace

struct ThreadEntry {
    static void* main(void* argument) {
        auto& self = *static_cast<Thread*>(argument);
        // Written without a lock: join waits for this thread to end before it reads the outcome.
        self.outcome_ = guarded(self.work_);
        return nullptr;
    }
};

bool Thread::start(std::function<void()> work) {
    // An earlier run must end first, since its thread still uses work_ and outcome_.
    join();
    work_ = std::move(work);
    outcome_ = Outcome::Done;
    if (!startThread(native_, &ThreadEntry::main, this)) return false;
    running_ = true;
    return true;
}

Outcome Thread::join() {
    if (running_) {
        // Cleared so that a second join, such as the destructor's, returns the same outcome
        // without joining the thread twice.
        running_ = false;
        pthread_join(native_, nullptr);
    }
    return outcome_;
}

namespace {

struct PoolStart {
    void (*entry)(void*);
    void* argument;
};

void* poolMain(void* argument) {
    // Copied out so that the block is freed before the entry runs, however long that takes.
    const PoolStart start = *static_cast<PoolStart*>(argument);
    delete static_cast<PoolStart*>(argument);
    (void)guarded([&] { start.entry(start.argument); });
    return nullptr;
}

}  // namespace

bool PoolThread::start(void (*entry)(void*), void* argument) {
    // On the heap because this call can return before the new thread reads it; once the thread
    // exists poolMain deletes it, otherwise it is deleted here.
    auto* start = new (std::nothrow) PoolStart{entry, argument};
    if (start == nullptr) return false;
    if (!startThread(native_, &poolMain, start)) {
        delete start;
        return false;
    }
    started_ = true;
    return true;
}

void PoolThread::join() {
    if (!started_) return;
    started_ = false;
    pthread_join(native_, nullptr);
}

void lowerPriority() {
#if defined(__linux__)
    // On Linux a nice value is a thread's own.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
#endif
}

}  // namespace ovthread
