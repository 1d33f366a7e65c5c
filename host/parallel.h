// A small worker pool and a lock that work with either thread model of
// the toolchains the host is built with.
#ifndef OVPCD_HOST_PARALLEL_H
#define OVPCD_HOST_PARALLEL_H

#include <cstddef>
#include <functional>

namespace pcdhost {

// The number of processors this process may run on (its affinity), at
// least 1: the default number of jobs.
unsigned processorCount();

// Calls work(i) for every i below `count`, on up to `threads` worker
// threads; each call runs wholly on one thread. Returns when all are done.
void runParallel(size_t count, unsigned threads, const std::function<void(size_t)>& work);

class Lock {
public:
    Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock();
    void lock();
    void unlock();

private:
    friend class Condition;
    alignas(void*) unsigned char storage_[64];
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
    Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    ~Condition();
    void wait(Lock& held);
    void wakeAll();

private:
    alignas(void*) unsigned char storage_[64];
};

// One thread of its own, running `work` until it returns. start() is false
// when no thread could be made (the caller then does the work itself);
// join() waits for it, and so does the destructor.
class Thread {
public:
    Thread() = default;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() { join(); }
    bool start(std::function<void()> work);
    void join();

private:
    std::function<void()> work_;
    bool running_ = false;
    alignas(void*) unsigned char handle_[16];
};

}  // namespace pcdhost

#endif
