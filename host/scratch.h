// Buffers kept for the next picture: a batch converts many files, and a
// buffer faulted in once serves every file that follows on any thread.
#ifndef OVPCD_HOST_SCRATCH_H
#define OVPCD_HOST_SCRATCH_H

#include <memory>
#include <vector>

#include "host/parallel.h"

namespace pcdhost {

// Objects of type T handed out one per user and taken back for the next;
// a pool holds at most as many as were ever in use at once.
template <typename T>
class ScratchPool {
public:
    struct Return {
        ScratchPool* pool;
        void operator()(T* item) const { pool->giveBack(item); }
    };
    using Handle = std::unique_ptr<T, Return>;

    Handle take() {
        {
            Hold hold(lock_);
            if (!free_.empty()) {
                T* item = free_.back().release();
                free_.pop_back();
                return Handle(item, Return{this});
            }
        }
        return Handle(new T(), Return{this});
    }

private:
    void giveBack(T* item) {
        std::unique_ptr<T> owned(item);
        Hold hold(lock_);
        try {
            free_.push_back(std::move(owned));
        } catch (...) {
            // No room to keep it: it is freed instead.
        }
    }

    Lock lock_;
    std::vector<std::unique_ptr<T>> free_;
};

}  // namespace pcdhost

#endif
