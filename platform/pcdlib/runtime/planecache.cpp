// The plane cache: a short list under a spin lock (taken only to move a
// buffer in or out, never while a buffer is filled).
#include "platform/pcdlib/runtime/planecache.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/threads/threads.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pcd {

namespace {

// Two buffers of each size: a 16Base handle's luma plane and its two chroma
// planes (of one size) come back together; more would hold memory for
// nothing in a one-file run.
constexpr size_t kPerSize = 2;
constexpr size_t kSlots = 8;
// Smaller planes (the stored levels') are cheap to make.
constexpr size_t kSmallest = size_t{256} * 1024;

struct Cache {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    PlaneBytes slots[kSlots];
};

Cache& cache() {
    static Cache made;
    return made;
}

// Asks for transparent huge pages over the whole 2 MiB blocks of a large
// plane. Its pages are first touched by the decode threads, and 4 KiB pages
// cost one fault each, under the lock of the page table the threads share
// (one per 2 MiB); a huge page is one fault, zeroed at once. Where the system
// offers no huge pages (or only always, or never) the advice changes nothing.
void adviseLargePages(uint8_t* p, size_t n) {
#if defined(__linux__)
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHuge - 1);
    if (end > begin) {
        (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)p;
    (void)n;
#endif
}

void keep(PlaneBytes& v) {
    const size_t n = v.size();
    if (n < kSmallest) return;
    Cache& c = cache();
    ovthread::SpinHold hold(c.busy);
    size_t same = 0;
    PlaneBytes* free = nullptr;
    for (auto& slot : c.slots) {
        if (slot.empty()) {
            if (free == nullptr) free = &slot;
        } else if (slot.size() == n) {
            ++same;
        }
    }
    if (free != nullptr && same < kPerSize) *free = std::move(v);
}

}  // namespace

PlaneBytes takePlane(size_t n) {
    {
        Cache& c = cache();
        ovthread::SpinHold hold(c.busy);
        for (auto& slot : c.slots) {
            if (slot.size() == n) return std::move(slot);
        }
    }
    PlaneBytes fresh(n);
    adviseLargePages(fresh.data(), n);
    return fresh;
}

void keepPlanes(YccPlanes& planes) {
    keep(planes.y);
    keep(planes.c1);
    keep(planes.c2);
    planes = YccPlanes{};
}

void emptyPlaneCache() {
    PlaneBytes dropped[kSlots];
    Cache& c = cache();
    ovthread::SpinHold hold(c.busy);
    for (size_t i = 0; i < kSlots; ++i) dropped[i] = std::move(c.slots[i]);
}

}  // namespace pcd
