// A filter library whose process attach fails, as one does when the kernel
// has no per-thread slot to give: the host must refuse to go on with it.
#include "filter/ovpcd.h"

extern "C" OVPCD_EXPORT int DllMain(void*, unsigned long reason, void*) {
    return reason == OVPCD_PROCESS_ATTACH ? 0 : 1;
}

extern "C" OVPCD_EXPORT int32_t fltInfo(InfoRequest*) {
    return FLT_SUCCESS;
}
