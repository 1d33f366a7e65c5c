#include "filter/ovpcd.h"

// The filter writes no files: every save request is refused, and nothing
// is read through the pointer.
extern "C" OVPCD_EXPORT int32_t OVPCD_CALL fltSave(void* request) {
    if (request == nullptr) return FLT_ERR_BAD_ARGUMENT;
    return FLT_ERR_NOT_SUPPORTED;
}
