#ifndef OVPCD_INSPECT_SCAN_H
#define OVPCD_INSPECT_SCAN_H

#include <cstdint>
#include <span>

#include "filter/ovpcd.h"

namespace ovpcd {

// Probes the six levels with the Photo CD library, writing each flag as
// soon as its level is probed. FLT_SUCCESS with `present` set to the count
// of present levels, or FLT_ERR_READ. The library's handle is closed on
// every path.
int32_t ScanLevels(const char* fileName, std::span<int32_t, PCD_LEVEL_COUNT> flags,
                   int32_t& present);

}  // namespace ovpcd

#endif
