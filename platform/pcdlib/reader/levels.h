// Inside the reader: the planes of the level selected, made by the first read
// that needs them (levels.cpp, with the level checks).
#ifndef OVPCD_PLATFORM_PCDLIB_READER_LEVELS_H
#define OVPCD_PLATFORM_PCDLIB_READER_LEVELS_H

#include "platform/pcdlib/container/pack.h"
#include "platform/pcdlib/reader/reader.h"

namespace pcd {

// Makes the handle's planes hold its level; the Huffman-coded levels are
// decoded here. A level that failed as corrupt answers so at once.
Status ensurePlanes(PcdImage& image);

}  // namespace pcd

#endif
