// The one threads layer of the tree: threads, locks, conditions, the count
// of processors a process may use and the budget of threads its work may
// start. The library stand-ins and the host build on it; what differs
// between the systems lies here and in the two files behind it
// (threads_posix.cpp, threads_windows.cpp), nowhere else.
//
// Every entry point a thread runs goes through `guarded`, so what its work
// throws comes back to whoever waits for it as an Outcome instead of ending
// the process. Locks and conditions are constant-initialised and need no
// destruction, so they may live in statics that idle threads still use
// while the process ends.
#ifndef OVPCD_PLATFORM_THREADS_THREADS_H
#define OVPCD_PLATFORM_THREADS_THREADS_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <new>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace ovthread {

// The processors this process may run on (its affinity: taskset, cgroup
// cpusets, the Windows process mask), which may be far fewer than the
// machine has; at least 1.
unsigned processorsAllowed();

// How a piece of work ended.
enum class Outcome { Done, NoMemory, Failed };

// Runs `work`, turning what it throws into an Outcome.
template <class Work>
Outcome guarded(Work&& work) noexcept {
    try {
        work();
        return Outcome::Done;
    } catch (const std::bad_alloc&) {
        return Outcome::NoMemory;
    } catch (...) {
        return Outcome::Failed;
    }
}

// The first of two outcomes that is not Done.
inline Outcome worse(Outcome a, Outcome b) {
    return a != Outcome::Done ? a : b;
}

class Lock {
public:
    constexpr Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock();
    void unlock();

private:
    friend class Condition;
#if defined(_WIN32)
    void* native_ = nullptr;  // an SRWLOCK: one pointer, zero when free
#else
    pthread_mutex_t native_ = PTHREAD_MUTEX_INITIALIZER;
#endif
};

class Hold {
public:
    explicit Hold(Lock& lock) : lock_(lock) { lock_.lock(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { lock_.unlock(); }

private:
    Lock& lock_;
};

// A condition to wait on while holding a Lock.
class Condition {
public:
    constexpr Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    void wait(Lock& held);
    // False when `milliseconds` passed without a wake (or a spurious one).
    bool waitFor(Lock& held, unsigned milliseconds);
    void wakeAll();
    // Wakes one waiter, for work that only one can take.
    void wakeOne();

private:
#if defined(_WIN32)
    void* native_ = nullptr;  // a CONDITION_VARIABLE, likewise
#else
    pthread_cond_t native_ = PTHREAD_COND_INITIALIZER;
#endif
};

// A hold on a spin lock, for caches held for a few moves of pointers,
// shorter than a system lock's call.
class SpinHold {
public:
    explicit SpinHold(std::atomic_flag& busy) : busy_(busy) {
        while (busy_.test_and_set(std::memory_order_acquire)) {}
    }
    ~SpinHold() { busy_.clear(std::memory_order_release); }
    SpinHold(const SpinHold&) = delete;
    SpinHold& operator=(const SpinHold&) = delete;

private:
    std::atomic_flag& busy_;
};

// The stack every thread of this layer is started with, reserved rather
// than the system's default (8 MiB of address space a thread on Linux, as
// much as RLIMIT_STACK says): under a limit on the address space the
// defaults of a few dozen threads leave no room for the picture. Measured
// (the smallest stack each runs in, found with `ulimit -s`): a 16Base
// decode's workers, the PNG band workers, the JPEG and PPM writers run in
// 32 KiB; the TIFF writer in 64 KiB. Four times the most, and four times
// that again under a sanitizer, whose frames are larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr size_t kThreadStackBytes = size_t{1} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr size_t kThreadStackBytes = size_t{1} << 20;
#else
inline constexpr size_t kThreadStackBytes = size_t{256} << 10;
#endif
#else
inline constexpr size_t kThreadStackBytes = size_t{256} << 10;
#endif

// One thread of its own, running `work` until it returns. start() is false
// when no thread could be made (the caller then does the work itself);
// join() waits for it and tells how the work ended (Done when none ran);
// the destructor joins too.
class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() { join(); }
    bool start(std::function<void()> work);
    Outcome join();

private:
    friend struct ThreadEntry;
    std::function<void()> work_;
    Outcome outcome_ = Outcome::Done;
    bool running_ = false;
#if defined(_WIN32)
    void* native_ = nullptr;  // the thread's HANDLE
#else
    pthread_t native_{};
#endif
};

// A worker of a library's own pool, started from a plain entry point.
// Where a library may join its threads while it is unloaded (kJoinable),
// join() waits for the worker. On Windows it may not: the unload runs
// under the loader lock, which an ending thread needs. There each worker
// holds a reference to the module that holds this code for as long as it
// runs, and drops it as it ends, so the module stays mapped under it; it is
// never joined and must end by itself (an idle timeout), and join() does
// nothing. What the entry throws is caught and dropped: the pool's own
// tasks report their outcomes.
class PoolThread {
public:
#if defined(_WIN32)
    static constexpr bool kJoinable = false;
#else
    static constexpr bool kJoinable = true;
#endif
    PoolThread() = default;
    PoolThread(const PoolThread&) = delete;
    PoolThread& operator=(const PoolThread&) = delete;
    bool start(void (*entry)(void*), void* argument);
    void join();

private:
    bool started_ = false;
#if !defined(_WIN32)
    pthread_t native_{};
#endif
};

// Puts the calling thread below the others that work for the process, so
// that work which only fills the time they leave does not slow them.
void lowerPriority();

// The threads that the work of one process may add to the thread that
// started it, shared by all that start threads for that work (the host's
// jobs and its writers' workers), so that together they start no more
// threads than there are processors to run them.
class ThreadBudget {
public:
    explicit ThreadBudget(unsigned threads) : free_(threads) {}
    ThreadBudget(const ThreadBudget&) = delete;
    ThreadBudget& operator=(const ThreadBudget&) = delete;
    // Up to `wanted` threads (none when the budget is spent).
    unsigned take(unsigned wanted);
    void give(unsigned threads);
    unsigned available() const { return free_.load(std::memory_order_relaxed); }

private:
    std::atomic<unsigned> free_;
};

// The process's budget: the processors it may run on, less the one of the
// thread that started the work.
ThreadBudget& processBudget();

// Threads taken from a budget for as long as it lives.
class BudgetShare {
public:
    BudgetShare(ThreadBudget& budget, unsigned wanted)
        : budget_(budget), count_(budget.take(wanted)) {}
    BudgetShare(const BudgetShare&) = delete;
    BudgetShare& operator=(const BudgetShare&) = delete;
    ~BudgetShare() { budget_.give(count_); }
    unsigned count() const { return count_; }

private:
    ThreadBudget& budget_;
    unsigned count_;
};

}  // namespace ovthread

#endif
