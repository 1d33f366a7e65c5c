// The kernel stand-in's per-thread slots on Linux: a fixed table of slots
// whose values each thread keeps in a table of its own, and the enrolment of
// every thread that stores one for the module life cycle's thread detach.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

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

// A thread's values, made at its first stored value. The table lives on the
// heap and only its address in thread-local storage: this library is loaded
// at run time, where a thread's dynamic thread-local block is allocated at
// its first touch and a failure of that allocation ends the process, so its
// thread-local storage is static, which has no room for a table this size.
// A table that cannot be made fails the store, as a full one would on
// Windows; a read of a thread that has none finds null.
struct ThreadSlots {
    void* value[kSlotCount];
    uint32_t generation[kSlotCount];
};
pthread_once_t tableKeyOnce = PTHREAD_ONCE_INIT;
pthread_key_t tableKey;
bool tableKeyMade = false;

// The table outlives the thread detach, which may read it: the key's first
// call at the thread's end sets the key again, so the table goes in a later
// round of key destructors, after the module life cycle's own has run.
struct ThreadTable {
    ThreadSlots* slots;
    bool deferred;
};
[[gnu::tls_model("initial-exec")]] thread_local ThreadTable threadTable = {nullptr, false};

void tableEnds(void* value) {
    auto* table = static_cast<ThreadTable*>(value);
    if (!table->deferred) {
        table->deferred = true;
        if (pthread_setspecific(tableKey, table) == 0) return;
    }
    std::free(table->slots);
    table->slots = nullptr;
}

void makeTableKey() {
    tableKeyMade = pthread_key_create(&tableKey, tableEnds) == 0;
}

bool validSlot(int32_t slot) {
    return slot >= 0 && slot < kSlotCount;
}

// The first slot call on a thread enrols it for thread detach; a thread
// that never made one has no slot value to tear down.
//
// The enrolment is a direct call into the module loader, not a hook that
// the loader registers, because it is the simplest sound way: Linux
// announces the end of a thread only to a thread-specific key that the
// thread itself has set, so the enrolment must happen on the thread, no
// later than its first stored slot value. A hook set at some later moment
// would leave a window in which a thread stores a value, is never enrolled
// and never gets its thread detach (its cell leaks); closing that window
// would take a shared function pointer re-read on every slot call and a
// link from the generic loader to this kernel, for one caller. The call
// goes one way only: the loader knows nothing of the kernel. On Windows the
// system loader tells every thread's end and no call is needed.
[[gnu::tls_model("initial-exec")]] thread_local bool threadEnrolled = false;

void enrolForThreadDetach() {
    if (!threadEnrolled) {
        threadEnrolled = true;
        OvThreadTouch();
    }
}

// The thread's table, made at its first stored value.
ThreadSlots* tableForStore() {
    if (threadTable.slots != nullptr) return threadTable.slots;
    pthread_once(&tableKeyOnce, makeTableKey);
    if (!tableKeyMade) return nullptr;
    // Zero generations are even, so no slot's value counts until stored.
    auto* slots = static_cast<ThreadSlots*>(std::calloc(1, sizeof(ThreadSlots)));
    if (slots == nullptr) return nullptr;
    if (pthread_setspecific(tableKey, &threadTable) != 0) {
        std::free(slots);
        return nullptr;
    }
    threadTable = ThreadTable{slots, false};
    return slots;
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
    ThreadSlots* table = tableForStore();
    if (table == nullptr) return 0;
    table->value[slot] = value;
    table->generation[slot] = generation;
    return 1;
}

KERN_API void* KERN_CALL KernSlotGet(int32_t slot) {
    if (!validSlot(slot)) return nullptr;
    enrolForThreadDetach();
    const ThreadSlots* table = threadTable.slots;
    if (table == nullptr) return nullptr;
    uint32_t generation = slotGeneration[slot].load(std::memory_order_acquire);
    if ((generation & 1u) == 0) return nullptr;
    if (table->generation[slot] != generation) return nullptr;
    return table->value[slot];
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
