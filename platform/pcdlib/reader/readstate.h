// What a handle's reads read: the level selected, the turn applied and the
// level's whole planes. The strip pipe (strippipe.h) holds it, because the
// conversions it runs ahead read it.
#ifndef OVPCD_PLATFORM_PCDLIB_READER_READSTATE_H
#define OVPCD_PLATFORM_PCDLIB_READER_READSTATE_H

#include <cstdint>

#include "platform/pcdlib/container/pack.h"
#include "platform/pcdlib/container/planes.h"

namespace pcd {

struct ReadState {
    int32_t level = 3;
    int32_t orientation = kOrientUpright;
    // Whole planes of planesLevel (-1: none).
    YccPlanes planes;
    int32_t planesLevel = -1;
};

// Width and height of the picture the reads deliver (turned).
inline void pictureSize(const ReadState& reads, int32_t& width, int32_t& height) {
    const bool exchanged = quarterTurned(reads.orientation);
    width = exchanged ? levelHeight(reads.level) : levelWidth(reads.level);
    height = exchanged ? levelWidth(reads.level) : levelHeight(reads.level);
}

}  // namespace pcd

#endif
