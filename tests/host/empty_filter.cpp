// A library that starts like a filter but offers none of its operations:
// the wrong file handed to the host as its filter.
#include "filter/ovpcd.h"

extern "C" OVPCD_EXPORT int DllMain(void*, unsigned long, void*) {
    return 1;
}
