// The stored levels' planes, read from the file: Base/16, Base/4 and Base as
// they are stored, and the 96 x 64 level made from Base/16.
#ifndef OVPCD_PLATFORM_PCDLIB_CONTAINER_STORED_H
#define OVPCD_PLATFORM_PCDLIB_CONTAINER_STORED_H

#include <cstdint>

#include "platform/pcdlib/container/pack.h"
#include "platform/pcdlib/container/planes.h"

namespace pcd {

// Reads a stored level (1 Base/16, 2 Base/4, 3 Base) whole.
Status loadStoredPlanes(const PackFile& file, int32_t level, YccPlanes& planes);

// The 96 x 64 level: Base/16 with every 2x2 block of each plane averaged.
Status makeLevel0Planes(const PackFile& file, YccPlanes& planes);

}  // namespace pcd

#endif
