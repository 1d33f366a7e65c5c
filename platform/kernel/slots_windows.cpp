// The kernel stand-in's per-thread slots on Windows: the system's own
// thread-local storage, whose thread detach the system loader delivers.
#include <windows.h>

#include <climits>

#include "services/kern.h"

extern "C" {

KERN_API int32_t KERN_CALL KernSlotAlloc(void) {
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES || index > static_cast<DWORD>(INT32_MAX)) return -1;
    return static_cast<int32_t>(index);
}

KERN_API int32_t KERN_CALL KernSlotSet(int32_t slot, void* value) {
    if (slot < 0) return 0;
    return TlsSetValue(static_cast<DWORD>(slot), value) ? 1 : 0;
}

KERN_API void* KERN_CALL KernSlotGet(int32_t slot) {
    if (slot < 0) return nullptr;
    return TlsGetValue(static_cast<DWORD>(slot));
}

KERN_API int32_t KERN_CALL KernSlotRelease(int32_t slot) {
    if (slot < 0) return 0;
    return TlsFree(static_cast<DWORD>(slot)) ? 1 : 0;
}

}  // extern "C"
