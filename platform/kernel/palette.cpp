// The kernel stand-in's palette storage: entries copied into the palette
// that the host's bitmap carries.
#include <cstring>

#include "services/kern.h"

extern "C" {

// Stores min(count, 256) entries into the palette storage that the host's
// bitmap carries. 1 when stored; 0 for a null bitmap, storage or entries,
// or a negative count.
KERN_API int32_t KERN_CALL KernCopyPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries,
                                           int32_t count) {
    if (bitmap == nullptr || bitmap->palette == nullptr || count < 0) return 0;
    if (count == 0) return 1;
    if (entries == nullptr) return 0;
    int32_t stored = count < PCD_PALETTE_SIZE ? count : PCD_PALETTE_SIZE;
    std::memmove(bitmap->palette, entries, static_cast<size_t>(stored) * sizeof(PaletteEntry));
    return 1;
}

}  // extern "C"
