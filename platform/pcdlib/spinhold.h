// A hold on a spin lock, for the library's small caches: each is held for
// a few moves of pointers, shorter than a system lock's call.
#ifndef OVPCD_PLATFORM_PCDLIB_SPINHOLD_H
#define OVPCD_PLATFORM_PCDLIB_SPINHOLD_H

#include <atomic>

namespace pcd {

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

}  // namespace pcd

#endif
