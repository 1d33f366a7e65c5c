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

}  // namespace pcdhost

#endif
