// The decode's worker pool.
//
// Lifetime. Nothing happens at load: the pool is a function-local static,
// made by the first decode that has more than one thread to use, and its
// workers are started then, never from a module-attach callback or a static
// constructor.
//
// Where the library may join its threads as it is unloaded (Linux), the
// workers wait for work as long as the library is loaded, and the pool's
// destructor (at exit, or when the library is unloaded) tells them to stop
// and joins them. Where it may not (Windows: see ovthread::PoolThread), a
// worker ends itself after a spell without work, and the module cannot go
// while any still runs in it; its unload, and with it the pool's
// destructor, comes only once every worker has gone (or at process exit,
// when the system has ended them). The destructor then has nothing to wait
// for and takes no lock.
#include "platform/pcdlib/runtime/pool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/threads/threads.h"

namespace pcd {

namespace {

using ovthread::Outcome;

constexpr unsigned kMaxThreads = 64;
// Idle workers that cannot be joined end after this long; the next decode
// starts them again.
constexpr unsigned kIdleMilliseconds = 2000;

struct Job {
    size_t count = 0;
    void (*task)(void*, size_t) = nullptr;
    void* context = nullptr;
    std::atomic<size_t> next{0};
    unsigned active = 0;  // workers inside drain(), under the pool's lock
    // How the tasks ended: the first that threw, else Done.
    std::atomic<Outcome> outcome{Outcome::Done};
};

void drain(Job& job) {
    for (;;) {
        const size_t index = job.next.fetch_add(1, std::memory_order_relaxed);
        if (index >= job.count) return;
        const Outcome outcome = ovthread::guarded([&] { job.task(job.context, index); });
        if (outcome != Outcome::Done) {
            Outcome none = Outcome::Done;
            job.outcome.compare_exchange_strong(none, outcome);
        }
    }
}

class Pool {
public:
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    ~Pool() {
        if constexpr (!ovthread::PoolThread::kJoinable) return;
        {
            ovthread::Hold hold(lock_);
            stopping_ = true;
            work_.wakeAll();
        }
        for (unsigned i = 0; i < started_; ++i) threads_[i].join();
    }

    Outcome run(size_t count, void (*task)(void*, size_t), void* context, unsigned threads) {
        Job job;
        job.count = count;
        job.task = task;
        job.context = context;
        // When another decode has the pool, this one runs on its own thread.
        if (begin(job, threads)) {
            finish(job);
        } else {
            drain(job);
        }
        return job.outcome.load();
    }

    // Hands the job to the workers; false when the pool is taken.
    // A job that needs a worker besides the caller is refused when none runs.
    bool begin(Job& job, unsigned threads, bool needsWorker = false) {
        ovthread::Hold hold(lock_);
        if (job_ != nullptr || stopping_) return false;
        startWorkers(threads - 1);
        if (needsWorker && running_ == 0) return false;
        job_ = &job;
        ++generation_;
        work_.wakeAll();
        return true;
    }

    // Takes the job's tasks left over, then waits for the workers in it.
    void finish(Job& job) {
        drain(job);
        ovthread::Hold hold(lock_);
        while (job.active > 0) done_.wait(lock_);
        job_ = nullptr;
    }

private:
    static void workerMain(void* argument) { static_cast<Pool*>(argument)->work(); }

    // Under the lock.
    void startWorkers(unsigned wanted) {
        if (wanted > kMaxThreads) wanted = kMaxThreads;
        while (running_ < wanted) {
            // Joinable workers are started once and kept; the others come
            // and go, each with a slot of its own while it runs.
            if (ovthread::PoolThread::kJoinable && started_ >= kMaxThreads) return;
            ovthread::PoolThread& slot = threads_[ovthread::PoolThread::kJoinable ? started_ : 0];
            if (!slot.start(&Pool::workerMain, this)) return;  // fewer workers share the work
            if (ovthread::PoolThread::kJoinable) ++started_;
            ++running_;
        }
    }

    // Waits for a new job; false when the worker is to end.
    bool awaitJob(uint64_t seen) {
        while (!stopping_ && (job_ == nullptr || generation_ == seen)) {
            if constexpr (ovthread::PoolThread::kJoinable) {
                work_.wait(lock_);
            } else if (!work_.waitFor(lock_, kIdleMilliseconds) &&
                       (job_ == nullptr || generation_ == seen)) {
                return false;
            }
        }
        return !stopping_;
    }

    void work() {
        ovthread::Hold hold(lock_);
        uint64_t seen = 0;
        while (awaitJob(seen)) {
            seen = generation_;
            Job& job = *job_;
            ++job.active;
            lock_.unlock();
            drain(job);
            lock_.lock();
            if (--job.active == 0) done_.wakeAll();
        }
        --running_;
    }

    ovthread::Lock lock_;
    ovthread::Condition work_;
    ovthread::Condition done_;
    ovthread::PoolThread threads_[kMaxThreads];
    unsigned started_ = 0;
    Job* job_ = nullptr;
    uint64_t generation_ = 0;
    unsigned running_ = 0;
    bool stopping_ = false;
};

Pool& pool() {
    static Pool made;
    return made;
}

unsigned defaultThreads() {
    unsigned n = ovthread::processorsAllowed();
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
    (void)wait();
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

Outcome BackgroundTasks::wait() {
    if (job_ == nullptr) return Outcome::Done;
    auto* job = static_cast<Job*>(job_);
    job_ = nullptr;
    pool().finish(*job);
    const Outcome outcome = job->outcome.load();
    delete job;
    return outcome;
}

Outcome runTasks(size_t count, void (*task)(void* context, size_t index), void* context) {
    const unsigned threads = decodeThreads();
    if (threads > 1 && count > 1) return pool().run(count, task, context, threads);
    Outcome outcome = Outcome::Done;
    for (size_t i = 0; i < count; ++i)
        outcome = ovthread::worse(outcome, ovthread::guarded([&] { task(context, i); }));
    return outcome;
}

}  // namespace pcd
