// What selecting a coded level found in a file, kept for the next handle on
// the same file.
//
// A host asks about a file and then loads it, each through a handle of its
// own, and each handle's select of 4Base or 16Base walks the level's rows
// and parses its code tables. The walk cache keeps the index of rows and the
// tables of the last few files walked, keyed by the file's identity, so that
// a second open and select of a file that has not changed takes them instead
// of walking again. A file whose identity differs in anything (rewritten,
// touched, replaced) is walked anew; a file whose status changed within the
// last moments, or that lies on a file system of coarse times, is never
// kept (its identity might not show a second write). The decode still
// checks every row's sync and header where the index puts them.
#ifndef OVPCD_PLATFORM_PCDLIB_RUNTIME_WALKCACHE_H
#define OVPCD_PLATFORM_PCDLIB_RUNTIME_WALKCACHE_H

#include <cstdint>
#include <memory>

#include "platform/pcdlib/coded/rowstream.h"
#include "platform/pcdlib/container/pack.h"

namespace pcd {

// The index last kept for this file, or null. Only settled files are kept.
std::shared_ptr<const hires::HiResIndex> findWalk(const FileIdentity& id);

// Keeps what a walk of the file found (a successful one: failures are not
// kept), in place of what was kept for it before; the least recently used
// file is let go when the cache is full. Nothing for a file that is not
// settled.
void keepWalk(const FileIdentity& id, std::shared_ptr<const hires::HiResIndex> walked);

// Diagnostic interface for the tests: lets every kept index go, and counts
// the walks of coded levels taken over the rows (a walk the cache saves is
// not counted).
void emptyWalkCache();
uint64_t codedWalks();
void noteCodedWalk();

}  // namespace pcd

#endif
