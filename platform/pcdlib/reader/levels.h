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

// As ensurePlanes, but a 16Base decode is only begun: the strip pipe runs
// its bands beside the conversion of the rows read (strippipe.h), and
// ensurePlanes, or settleDecode, finishes it.
Status beginPlanes(PcdImage& image);

// Finishes a decode the pipe was left (kOk when there is none); one that
// failed lets its planes go and keeps its failure, as a whole decode that
// fails does.
Status settleDecode(PcdImage& image);

}  // namespace pcd

#endif
