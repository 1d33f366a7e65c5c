#include "host/parallel.h"

#include <atomic>
#include <memory>
#include <new>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace pcdhost {

namespace {

struct Pool {
    size_t count;
    const std::function<void(size_t)>* work;
    std::atomic<size_t> next{0};
};

void drain(Pool& pool) {
    for (;;) {
        const size_t index = pool.next.fetch_add(1);
        if (index >= pool.count) return;
        (*pool.work)(index);
    }
}

#if defined(_WIN32)
using NativeLock = CRITICAL_SECTION;
#else
using NativeLock = pthread_mutex_t;
#endif

}  // namespace

unsigned processorCount() {
#if defined(_WIN32)
    // The processors of the process's affinity mask (of its processor
    // group), not all those of the machine.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        unsigned n = 0;
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1u;
#else
    // The processors this process may run on (taskset, cgroup cpusets),
    // which may be far fewer than the machine has. The set grows until it
    // holds the kernel's mask, for machines with more than 1024 of them.
    for (size_t cpus = 1024; cpus <= 1u << 16; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int got = sched_getaffinity(0, size, set);
        const int error = errno;
        const int n = got == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got == 0) return n > 0 ? static_cast<unsigned>(n) : 1u;
        if (error != EINVAL) break;
    }
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
#endif
}

void runParallel(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
    Pool pool;
    pool.count = count;
    pool.work = &work;
    size_t wanted = threads == 0 ? 1 : threads;
    if (wanted > count) wanted = count;
    // The calling thread works too; a worker that cannot be started just
    // leaves its share to the others.
    std::vector<std::unique_ptr<Thread>> workers;
    for (size_t i = 1; i < wanted; ++i) {
        auto worker = std::make_unique<Thread>();
        if (worker->start([&pool] { drain(pool); })) workers.push_back(std::move(worker));
    }
    drain(pool);
    workers.clear();  // each joins
}

static_assert(sizeof(NativeLock) <= 64);

Lock::Lock() {
#if defined(_WIN32)
    InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
#else
    pthread_mutex_init(new (storage_) pthread_mutex_t, nullptr);
#endif
}

Lock::~Lock() {
#if defined(_WIN32)
    DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
#else
    pthread_mutex_destroy(reinterpret_cast<pthread_mutex_t*>(storage_));
#endif
}

void Lock::lock() {
#if defined(_WIN32)
    EnterCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
#else
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(storage_));
#endif
}

void Lock::unlock() {
#if defined(_WIN32)
    LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(storage_));
#else
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(storage_));
#endif
}

#if defined(_WIN32)
static_assert(sizeof(CONDITION_VARIABLE) <= 64 && sizeof(HANDLE) <= 16);
#else
static_assert(sizeof(pthread_cond_t) <= 64 && sizeof(pthread_t) <= 16);
#endif

Condition::Condition() {
#if defined(_WIN32)
    InitializeConditionVariable(new (storage_) CONDITION_VARIABLE);
#else
    pthread_cond_init(new (storage_) pthread_cond_t, nullptr);
#endif
}

Condition::~Condition() {
#if !defined(_WIN32)
    pthread_cond_destroy(reinterpret_cast<pthread_cond_t*>(storage_));
#endif
}

void Condition::wait(Lock& held) {
#if defined(_WIN32)
    SleepConditionVariableCS(reinterpret_cast<CONDITION_VARIABLE*>(storage_),
                             reinterpret_cast<CRITICAL_SECTION*>(held.storage_), INFINITE);
#else
    pthread_cond_wait(reinterpret_cast<pthread_cond_t*>(storage_),
                      reinterpret_cast<pthread_mutex_t*>(held.storage_));
#endif
}

void Condition::wakeAll() {
#if defined(_WIN32)
    WakeAllConditionVariable(reinterpret_cast<CONDITION_VARIABLE*>(storage_));
#else
    pthread_cond_broadcast(reinterpret_cast<pthread_cond_t*>(storage_));
#endif
}

namespace {

#if defined(_WIN32)
DWORD WINAPI threadMain(LPVOID argument) {
    (*static_cast<std::function<void()>*>(argument))();
    return 0;
}
#else
void* threadMain(void* argument) {
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
}
#endif

}  // namespace

bool Thread::start(std::function<void()> work) {
    join();
    work_ = std::move(work);
#if defined(_WIN32)
    HANDLE thread = CreateThread(nullptr, 0, &threadMain, &work_, 0, nullptr);
    if (thread == nullptr) return false;
    new (handle_) HANDLE(thread);
#else
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &threadMain, &work_) != 0) return false;
    new (handle_) pthread_t(thread);
#endif
    running_ = true;
    return true;
}

void Thread::join() {
    if (!running_) return;
    running_ = false;
#if defined(_WIN32)
    HANDLE thread = *reinterpret_cast<HANDLE*>(handle_);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_join(*reinterpret_cast<pthread_t*>(handle_), nullptr);
#endif
}

}  // namespace pcdhost
