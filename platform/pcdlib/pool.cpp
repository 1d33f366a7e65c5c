// The decode's worker pool.
//
// Lifetime. Nothing happens at load: the pool is a function-local static,
// made by the first decode that has more than one thread to use, and its
// workers are started then, never from a module-attach callback or a static
// constructor.
//
// Linux: the workers wait for work as long as the library is loaded. The
// pool's destructor (run at exit, or when the library is unloaded) tells
// them to stop and joins them.
//
// Windows: a DLL cannot join threads while it is being detached. Detaching
// runs under the loader lock, and a thread that ends needs that lock to
// notify the DLLs of its end, so a join there deadlocks; and when the
// process is ending the threads are already gone. So each worker holds a
// reference to the module that contains this code (taken when it starts)
// and, after a spell without work, ends itself through
// FreeLibraryAndExitThread, which drops that reference outside our code.
// The module therefore cannot be unmapped while any worker still runs in
// it, and its detach, and with it the pool's destructor, comes only once
// every worker has gone (or at process exit, when the system has ended
// them). The destructor then has nothing to wait for and never waits; nor
// does it take the lock.
#include "platform/pcdlib/pool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace pcd {

namespace {

constexpr unsigned kMaxThreads = 64;

#if defined(_WIN32)
// Idle workers end after this long; the next decode starts them again.
constexpr DWORD kIdleMilliseconds = 2000;
#endif

struct Job {
    size_t count = 0;
    void (*task)(void*, size_t) = nullptr;
    void* context = nullptr;
    std::atomic<size_t> next{0};
    unsigned active = 0;  // workers inside drain(), under the pool's lock
};

void drain(Job& job) {
    for (;;) {
        const size_t index = job.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= job.count) return;
        job.task(job.context, index);
    }
}

class Pool {
public:
    Pool() {
#if defined(_WIN32)
        InitializeCriticalSection(&lock_);
        InitializeConditionVariable(&work_);
        InitializeConditionVariable(&done_);
#else
        pthread_mutex_init(&lock_, nullptr);
        pthread_cond_init(&work_, nullptr);
        pthread_cond_init(&done_, nullptr);
#endif
    }

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    ~Pool() {
#if defined(_WIN32)
        // See the top of the file: in the library no worker can be running
        // here. Linked into a program, this runs at exit while idle workers
        // may still wait on the lock until the system ends them, so the lock
        // is neither taken nor deleted (its few bytes go with the process or
        // the unmapped module).
#else
        lock();
        stopping_ = true;
        wakeAll(work_);
        unlock();
        for (unsigned i = 0; i < started_; ++i) pthread_join(threads_[i], nullptr);
        pthread_cond_destroy(&done_);
        pthread_cond_destroy(&work_);
        pthread_mutex_destroy(&lock_);
#endif
    }

    void run(size_t count, void (*task)(void*, size_t), void* context, unsigned threads) {
        Job job;
        job.count = count;
        job.task = task;
        job.context = context;
        if (!begin(job, threads)) {
            // Another decode has the pool: this one runs on its own thread.
            drain(job);
            return;
        }
        finish(job);
    }

    // Hands the job to the workers; false when the pool is taken.
    // A job that needs a worker besides the caller is refused when none runs.
    bool begin(Job& job, unsigned threads, bool needsWorker = false) {
        lock();
        if (job_ != nullptr || stopping_) {
            unlock();
            return false;
        }
        startWorkers(threads - 1);
        if (needsWorker && running_ == 0) {
            unlock();
            return false;
        }
        job_ = &job;
        ++generation_;
        wakeAll(work_);
        unlock();
        return true;
    }

    // Takes the job's tasks left over, then waits for the workers in it.
    void finish(Job& job) {
        drain(job);
        lock();
        while (job.active > 0) wait(done_);
        job_ = nullptr;
        unlock();
    }

private:
#if defined(_WIN32)
    static DWORD WINAPI workerMain(LPVOID argument) {
        auto* pool = static_cast<Pool*>(argument);
        HMODULE self = nullptr;
        // The reference that keeps this code mapped while the worker runs.
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                               reinterpret_cast<LPCWSTR>(&Pool::workerMain), &self) == 0) {
            pool->lock();
            --pool->running_;
            pool->unlock();
            return 0;
        }
        pool->work();
        FreeLibraryAndExitThread(self, 0);
        return 0;
    }
#else
    static void* workerMain(void* argument) {
        static_cast<Pool*>(argument)->work();
        return nullptr;
    }
#endif

    // Under the lock.
    void startWorkers(unsigned wanted) {
        if (wanted > kMaxThreads) wanted = kMaxThreads;
        while (running_ < wanted) {
#if defined(_WIN32)
            HANDLE thread = CreateThread(nullptr, 0, &Pool::workerMain, this, 0, nullptr);
            if (thread == nullptr) return;  // fewer workers: the others share the work
            CloseHandle(thread);
#else
            if (started_ >= kMaxThreads) return;
            if (pthread_create(&threads_[started_], nullptr, &Pool::workerMain, this) != 0) return;
            ++started_;
#endif
            ++running_;
        }
    }

    void work() {
        lock();
        uint64_t seen = 0;
        for (;;) {
            while (!stopping_ && (job_ == nullptr || generation_ == seen)) {
#if defined(_WIN32)
                if (!SleepConditionVariableCS(&work_, &lock_, kIdleMilliseconds) &&
                    (job_ == nullptr || generation_ == seen)) {
                    --running_;
                    unlock();
                    return;
                }
#else
                wait(work_);
#endif
            }
            if (stopping_) break;
            seen = generation_;
            Job& job = *job_;
            ++job.active;
            unlock();
            drain(job);
            lock();
            if (--job.active == 0) wakeAll(done_);
        }
        --running_;
        unlock();
    }

#if defined(_WIN32)
    void lock() {
        EnterCriticalSection(&lock_);
    }
    void unlock() {
        LeaveCriticalSection(&lock_);
    }
    void wait(CONDITION_VARIABLE& c) {
        SleepConditionVariableCS(&c, &lock_, INFINITE);
    }
    static void wakeAll(CONDITION_VARIABLE& c) {
        WakeAllConditionVariable(&c);
    }
    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE work_;
    CONDITION_VARIABLE done_;
#else
    void lock() {
        pthread_mutex_lock(&lock_);
    }
    void unlock() {
        pthread_mutex_unlock(&lock_);
    }
    void wait(pthread_cond_t& c) {
        pthread_cond_wait(&c, &lock_);
    }
    static void wakeAll(pthread_cond_t& c) {
        pthread_cond_broadcast(&c);
    }
    pthread_mutex_t lock_;
    pthread_cond_t work_;
    pthread_cond_t done_;
    pthread_t threads_[kMaxThreads] = {};
    unsigned started_ = 0;
#endif
    Job* job_ = nullptr;
    uint64_t generation_ = 0;
    unsigned running_ = 0;
    bool stopping_ = false;
};

Pool& pool() {
    static Pool made;
    return made;
}

unsigned processorsAllowed() {
#if defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0)
        return 1;
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<unsigned>(n) : 1u;
#endif
}

unsigned defaultThreads() {
    unsigned n = processorsAllowed();
    if (const char* cap = std::getenv("OVPCD_DECODE_THREADS"); cap != nullptr && *cap != '\0') {
        char* end = nullptr;
        const unsigned long v = std::strtoul(cap, &end, 10);
        if (*end == '\0' && v >= 1 && v < n) n = static_cast<unsigned>(v);
    }
    return n < kMaxThreads ? n : kMaxThreads;
}

std::atomic<unsigned> gOverride{0};

}  // namespace

unsigned decodeThreads() {
    const unsigned forced = gOverride.load(std::memory_order_relaxed);
    if (forced != 0) return forced < kMaxThreads ? forced : kMaxThreads;
    static const unsigned n = defaultThreads();
    return n;
}

void setDecodeThreads(unsigned threads) {
    gOverride.store(threads, std::memory_order_relaxed);
}

bool BackgroundTasks::start(size_t count, void (*task)(void* context, size_t index),
                            void* context) {
    wait();
    const unsigned threads = decodeThreads();
    if (threads <= 1 || count == 0) return false;
    auto* job = new (std::nothrow) Job;
    if (job == nullptr) return false;
    job->count = count;
    job->task = task;
    job->context = context;
    if (!pool().begin(*job, threads, true)) {
        delete job;
        return false;
    }
    job_ = job;
    return true;
}

void BackgroundTasks::wait() {
    if (job_ == nullptr) return;
    auto* job = static_cast<Job*>(job_);
    job_ = nullptr;
    pool().finish(*job);
    delete job;
}

#if defined(_WIN32)
struct Gate::Impl {
    CRITICAL_SECTION lock;
    CONDITION_VARIABLE changed[2];
};

Gate::Gate() : impl_(new Impl) {
    InitializeCriticalSection(&impl_->lock);
    InitializeConditionVariable(&impl_->changed[0]);
    InitializeConditionVariable(&impl_->changed[1]);
}
Gate::~Gate() {
    DeleteCriticalSection(&impl_->lock);
    delete impl_;
}
void Gate::lock() {
    EnterCriticalSection(&impl_->lock);
}
void Gate::unlock() {
    LeaveCriticalSection(&impl_->lock);
}
void Gate::wait(int condition) {
    SleepConditionVariableCS(&impl_->changed[condition], &impl_->lock, INFINITE);
}
void Gate::wakeAll(int condition) {
    WakeAllConditionVariable(&impl_->changed[condition]);
}
#else
struct Gate::Impl {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed[2] = {PTHREAD_COND_INITIALIZER, PTHREAD_COND_INITIALIZER};
};

Gate::Gate() : impl_(new Impl) {}
Gate::~Gate() {
    pthread_cond_destroy(&impl_->changed[0]);
    pthread_cond_destroy(&impl_->changed[1]);
    pthread_mutex_destroy(&impl_->lock);
    delete impl_;
}
void Gate::lock() {
    pthread_mutex_lock(&impl_->lock);
}
void Gate::unlock() {
    pthread_mutex_unlock(&impl_->lock);
}
void Gate::wait(int condition) {
    pthread_cond_wait(&impl_->changed[condition], &impl_->lock);
}
void Gate::wakeAll(int condition) {
    pthread_cond_broadcast(&impl_->changed[condition]);
}
#endif

void runTasks(size_t count, void (*task)(void* context, size_t index), void* context) {
    const unsigned threads = decodeThreads();
    if (threads <= 1 || count <= 1) {
        for (size_t i = 0; i < count; ++i) task(context, i);
        return;
    }
    pool().run(count, task, context, threads);
}

}  // namespace pcd
