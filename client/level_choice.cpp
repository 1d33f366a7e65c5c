// The choice of a level for a wanted size, from a pack's levels as listed.
#include "client/ovpcd_client.h"

extern "C" {

int32_t ovcLevelAtLeast(const OvcPackLevels* levels, int32_t width, int32_t height) {
    if (levels == nullptr) return -1;
    int32_t largest = -1;
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        if (levels->present[level] == 0) continue;
        const Dimension& shown = levels->shown[level];
        if (shown.width >= width && shown.height >= height) return level;
        largest = level;
    }
    return largest;
}

}  // extern "C"
