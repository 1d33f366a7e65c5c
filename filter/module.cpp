#include "filter/module.h"

#include "filter/ovpcd.h"
#include "services/kern.h"

namespace ovpcd {

int32_t levelSlot = SLOT_NONE;
std::atomic<int32_t> fallbackLevel{0};

int SetUpLevelCell(int force) {
    if (force != 0 || levelSlot == SLOT_NONE) {
        levelSlot = KernSlotAlloc();
        if (levelSlot == SLOT_NONE) return 0;
    }
    void* cell = KernCellAlloc(4, 1);
    if (cell == nullptr) return 0;
    // A cell the slot does not hold would be made anew, and lost, on each
    // of the thread's calls: give it back and let the fallback serve.
    if (KernSlotSet(levelSlot, cell) == 0) {
        KernBufferFree(cell);
        return 0;
    }
    return 1;
}

void TearDownLevelCell(int processDetach) {
    if (levelSlot == SLOT_NONE) return;
    // Thread detach runs on the ending thread, and the detaching thread
    // gets no thread detach of its own: either way the calling thread's
    // cell is the one to free. Other threads' cells stay theirs to end.
    void* cell = KernSlotGet(levelSlot);
    if (cell != nullptr) KernBufferFree(cell);
    if (processDetach != 0) {
        KernSlotRelease(levelSlot);
        levelSlot = SLOT_NONE;
    }
}

// The fallback is reached through its address like a cell, but every
// access to it is a relaxed atomic one since threads share it.
int32_t LevelRef::load() const {
    if (isFallback()) return fallbackLevel.load(std::memory_order_relaxed);
    return *cell_;
}

void LevelRef::store(int32_t level) const {
    if (isFallback()) {
        fallbackLevel.store(level, std::memory_order_relaxed);
        return;
    }
    *cell_ = level;
}

bool LevelRef::isFallback() const {
    return cell_ == nullptr;
}

LevelRef LookUpLevelCell() {
    void* cell = KernSlotGet(levelSlot);
    if (cell != nullptr) return LevelRef(static_cast<int32_t*>(cell));
    if (SetUpLevelCell(0) == 1) {
        cell = KernSlotGet(levelSlot);
        if (cell != nullptr) return LevelRef(static_cast<int32_t*>(cell));
    }
    return LevelRef(nullptr);
}

}  // namespace ovpcd

extern "C" {

#if defined(_WIN32)
int __stdcall DllMain(void* /*module*/, unsigned long reason, void* /*reserved*/) {
#else
OVPCD_EXPORT int DllMain(void* /*module*/, unsigned long reason, void* /*reserved*/) {
#endif
    switch (reason) {
    case OVPCD_PROCESS_ATTACH: {
        if (ovpcd::SetUpLevelCell(1) == 1) return 1;
        // A refused load gets no process detach: give a slot taken for it back.
        if (ovpcd::levelSlot != SLOT_NONE) {
            KernSlotRelease(ovpcd::levelSlot);
            ovpcd::levelSlot = SLOT_NONE;
        }
        return 0;
    }
    case OVPCD_THREAD_ATTACH: return 1;
    case OVPCD_THREAD_DETACH: ovpcd::TearDownLevelCell(0); return 1;
    case OVPCD_PROCESS_DETACH: ovpcd::TearDownLevelCell(1); return 1;
    default: return 1;
    }
}

}  // extern "C"
