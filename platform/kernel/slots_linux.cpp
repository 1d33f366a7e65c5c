// The kernel stand-in's per-thread slots on Linux: a fixed table of slots
// whose values live in thread-local storage, and the enrolment of every
// thread that uses them for the module life cycle's thread detach.
#include <atomic>
#include <cstdint>

#include "platform/linux/ovmodule.h"
#include "platform/threads/threads.h"
#include "services/kern.h"

namespace {

using ovthread::Hold;
using ovthread::Lock;

// As many as Windows offers a process.
constexpr int32_t kSlotCount = 1088;

// Each slot's generation is odd while it is taken and even while free; it
// moves on at every take and every release. A thread's value counts only
// while the generation it was stored under is the slot's current one, so
// every thread reads null from a freshly taken slot, a reused index too.
std::atomic<uint32_t> slotGeneration[kSlotCount];
Lock slotLock;

// Trivially destructible, so the values are still readable while the
// thread's key destructors run its thread detach.
struct ThreadSlots {
    void* value[kSlotCount];
    uint32_t generation[kSlotCount];
    bool enrolled;
};
thread_local ThreadSlots threadSlots;

bool validSlot(int32_t slot) {
    return slot >= 0 && slot < kSlotCount;
}

// The first slot call on a thread enrols it for thread detach; a thread
// that never made one has no slot value to tear down.
//
// This is a direct call into the module loader, not a hook that the loader
// registers, because it is the simplest sound way: Linux announces the end
// of a thread only to a thread-specific key that the thread itself has set,
// so the enrolment must happen on the thread, no later than its first
// stored slot value. A hook set at some later moment would leave a window
// in which a thread stores a value, is never enrolled and never gets its
// thread detach (its cell leaks); closing that window would take a shared
// function pointer re-read on every slot call and a link from the generic
// loader to this kernel, for one caller. The call goes one way only: the
// loader knows nothing of the kernel. On Windows the system loader tells
// every thread's end and no call is needed.
void enrolForThreadDetach() {
    if (!threadSlots.enrolled) {
        threadSlots.enrolled = true;
        OvThreadTouch();
    }
}

}  // namespace

extern "C" {

KERN_API int32_t KERN_CALL KernSlotAlloc(void) {
    Hold hold(slotLock);
    for (int32_t slot = 0; slot < kSlotCount; ++slot) {
        uint32_t generation = slotGeneration[slot].load(std::memory_order_relaxed);
        if ((generation & 1u) == 0) {
            slotGeneration[slot].store(generation + 1, std::memory_order_release);
            return slot;
        }
    }
    return -1;
}

KERN_API int32_t KERN_CALL KernSlotSet(int32_t slot, void* value) {
    if (!validSlot(slot)) return 0;
    enrolForThreadDetach();
    uint32_t generation = slotGeneration[slot].load(std::memory_order_acquire);
    if ((generation & 1u) == 0) return 0;
    threadSlots.value[slot] = value;
    threadSlots.generation[slot] = generation;
    return 1;
}

KERN_API void* KERN_CALL KernSlotGet(int32_t slot) {
    if (!validSlot(slot)) return nullptr;
    enrolForThreadDetach();
    uint32_t generation = slotGeneration[slot].load(std::memory_order_acquire);
    if ((generation & 1u) == 0) return nullptr;
    if (threadSlots.generation[slot] != generation) return nullptr;
    return threadSlots.value[slot];
}

KERN_API int32_t KERN_CALL KernSlotRelease(int32_t slot) {
    if (!validSlot(slot)) return 0;
    Hold hold(slotLock);
    uint32_t generation = slotGeneration[slot].load(std::memory_order_relaxed);
    if ((generation & 1u) == 0) return 0;
    slotGeneration[slot].store(generation + 1, std::memory_order_release);
    return 1;
}

}  // extern "C"
