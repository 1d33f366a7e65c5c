// Plane buffers of the coded levels kept from one file to the next.
//
// A 16Base decode fills 9 MiB of planes. Taken anew for every file, each
// buffer is zero-filled and faulted in page by page before the decode
// writes it; kept from a closed handle, the next file's decode writes into
// memory that is already there. The cache holds a few buffers of each
// coded level's plane sizes and nothing while no handle has been closed.
#ifndef OVPCD_PLATFORM_PCDLIB_RUNTIME_PLANECACHE_H
#define OVPCD_PLATFORM_PCDLIB_RUNTIME_PLANECACHE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pcdlib/container/planes.h"

namespace pcd {

// A buffer of exactly n bytes whose contents are left over from an earlier
// file (or not set at all): the caller writes every byte. May throw std::bad_alloc.
PlaneBytes takePlane(size_t n);

// The planes of a handle that is done with them, kept when the cache has
// room for buffers of their sizes, freed otherwise.
void keepPlanes(YccPlanes& planes);

// Diagnostic interface for tests that count allocations: frees every buffer
// the cache holds.
void emptyPlaneCache();

}  // namespace pcd

#endif
