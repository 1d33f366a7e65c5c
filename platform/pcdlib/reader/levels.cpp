// Selecting a level: whether the file holds it whole (for a Huffman-coded
// level by a walk over its rows, once per handle and not at all when a handle
// on the same unchanged file walked it before), and the planes of the level
// selected, made at the first read.
#include "platform/pcdlib/reader/levels.h"

#include <memory>
#include <utility>
#include <vector>

#include "platform/pcdlib/runtime/walkcache.h"
#include "platform/pcdlib/coded/hires.h"
#include "platform/pcdlib/container/planes.h"
#include "platform/pcdlib/container/stored.h"

namespace pcd {

namespace {

// Lets go of what the reads kept for the level they read.
void dropCaches(PcdImage& image) {
    image.pipe.releasePlanes();
    std::vector<uint8_t>().swap(image.turnRows);
    image.lastReadBottom = -1;
}

Status checkHiResReadable(PcdImage& image, int32_t level) {
    Status s = checkHiResLayout(image.info, image.file.size(), level);
    if (s != kOk) return s;
    Status& failure = image.hiresFailure[level - 4];
    if (failure != kOk) return failure;
    if (image.hiresReadable[level - 4]) return kOk;
    const FileIdentity& id = image.file.identity();
    // What this handle has not walked yet may have been walked by another.
    if (!image.hiresRows.has4) {
        if (const auto kept = findWalk(id)) image.hiresRows = *kept;
    }
    const bool walked = level == 4 ? image.hiresRows.has4 : image.hiresRows.has16;
    if (!walked) {
        s = walkHiRes(image.file, image.info, level, &image.hiresRows);
        if (s == kCorrupt) failure = s;
        if (s == kOk && id.settled) {
            keepWalk(id, std::make_shared<const hires::HiResIndex>(image.hiresRows));
        }
    }
    if (s == kOk) {
        image.hiresReadable[level - 4] = true;
        if (level == 5) image.hiresReadable[0] = true;  // its walk went through the 4Base rows
    }
    return s;
}

}  // namespace

namespace {

// The planes of the handle's level, made unless there; a 16Base decode
// only begun when `banded`, and one the pipe was left finished unless.
Status makePlanes(PcdImage& image, bool banded) {
    const int32_t level = image.pipe.reads().level;
    if (image.pipe.reads().planesLevel == level) return banded ? kOk : settleDecode(image);
    dropCaches(image);  // another level's planes: no more use, and in the way of the peak
    YccPlanes planes;
    std::unique_ptr<hires::HiResBands> bands;
    Status s = kOk;
    if (level == 0) {
        s = makeLevel0Planes(image.file, planes);
    } else if (level <= 3) {
        s = loadStoredPlanes(image.file, level, planes);
    } else {
        Status& failure = image.hiresFailure[level - 4];
        if (failure != kOk) return failure;
        if (banded && level == 5) {
            s = begin16Base(image.file, image.info, planes, bands, &image.hiresRows);
        } else {
            s = decodeHiRes(image.file, image.info, level, planes, &image.hiresRows);
        }
        if (s == kOk && !planesFit(planes, level)) s = kCorrupt;
        // Memory may be there next time; the data will not change.
        if (s == kCorrupt) failure = s;
        if (s == kOk) image.hiresReadable[level - 4] = true;
    }
    if (s != kOk) return s;
    if (bands != nullptr) {
        image.pipe.setDecoding(std::move(planes), level, std::move(bands));
    } else {
        image.pipe.setPlanes(std::move(planes), level);
    }
    return kOk;
}

}  // namespace

Status ensurePlanes(PcdImage& image) {
    return makePlanes(image, false);
}

Status beginPlanes(PcdImage& image) {
    return makePlanes(image, true);
}

Status settleDecode(PcdImage& image) {
    if (!image.pipe.decoding()) return kOk;
    const int32_t level = image.pipe.reads().planesLevel;
    const Status s = image.pipe.finishDecode();
    if (s == kOk) return kOk;
    // As a whole decode that fails: no planes, and corrupt data stays so.
    dropCaches(image);
    if (s == kCorrupt && level >= 4) image.hiresFailure[level - 4] = s;
    return s;
}

Status selectLevel(PcdImage& image, int32_t level) {
    if (level < 0 || level >= kLevelCount) return kBadArgument;
    // A select starts the reads afresh, and a walk below wants the pool.
    image.pipe.end();
    // Callers probe every level this way: a stored level by the file
    // length, a Huffman-coded one by a walk over its rows (it decodes at its
    // first read).
    if (level <= 3 && !storedLevelInFile(image.file.size(), level)) return kCorrupt;
    if (level >= 4) {
        const Status s = checkHiResReadable(image, level);
        if (s != kOk) return s;
    }
    // Keep memory to the level in use.
    if (level != image.pipe.reads().planesLevel) dropCaches(image);
    image.pipe.setLevel(level);
    return kOk;
}

}  // namespace pcd
