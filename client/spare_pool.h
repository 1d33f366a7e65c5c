// Objects kept for the next read on any thread: a batch reads many
// pictures, and a buffer faulted in once serves those that follow.
#ifndef OVPCD_CLIENT_SPARE_POOL_H
#define OVPCD_CLIENT_SPARE_POOL_H

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>

namespace ovclient {

// A few spare objects of type T in slots taken and filled atomically: no
// lock, so it needs nothing of a toolchain's thread model. At most
// kSpares are kept; one given back when every slot is full is freed.
template <typename T, size_t kSpares = 16>
class SparePool {
public:
    SparePool() = default;
    SparePool(const SparePool&) = delete;
    SparePool& operator=(const SparePool&) = delete;
    ~SparePool() {
        for (std::atomic<T*>& slot : slots_) delete slot.exchange(nullptr);
    }

    struct Return {
        SparePool* pool;
        void operator()(T* item) const noexcept { pool->giveBack(item); }
    };
    using Handle = std::unique_ptr<T, Return>;

    Handle take() {
        for (std::atomic<T*>& slot : slots_)
            if (T* item = slot.exchange(nullptr, std::memory_order_acquire))
                return Handle(item, Return{this});
        return Handle(new T(), Return{this});
    }

private:
    void giveBack(T* item) noexcept {
        for (std::atomic<T*>& slot : slots_) {
            T* empty = nullptr;
            if (slot.compare_exchange_strong(empty, item, std::memory_order_release,
                                             std::memory_order_relaxed))
                return;
        }
        delete item;
    }

    std::array<std::atomic<T*>, kSpares> slots_{};
};

}  // namespace ovclient

#endif
