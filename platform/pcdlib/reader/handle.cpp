// Opening and closing a handle, its turn, and the picture it delivers.
#include "platform/pcdlib/reader/reader.h"

#include <new>

#include "platform/pcdlib/runtime/planecache.h"

// Opens a handle and sets its turn, which decides the picture size that rectangles are checked
// against; on destruction the planes of a Huffman-coded level go to keepPlanes, and other planes
// are simply freed.
PcdImage::~PcdImage() {
    // Asked before the release, while the pipe still holds the planes this level describes.
    const bool coded = pipe.reads().planesLevel >= 4;
    pcd::YccPlanes planes = pipe.releasePlanes();
    if (coded) pcd::keepPlanes(planes);
}

namespace pcd {

Status openImage(const char* fileName, PcdImage*& image) {
    image = nullptr;
    auto* opened = new (std::nothrow) PcdImage;
    if (opened == nullptr) return kNoMemory;
    Status s = opened->file.open(fileName);
    if (s == kOk) s = readPackInfo(opened->file, opened->info);
    if (s != kOk) {
        // image is still null here, so a failed open leaves the caller nothing to close.
        delete opened;
        return s;
    }
    image = opened;
    return kOk;
}

Status applyOrientation(PcdImage& image, int32_t orientation) {
    // Negative makes the next read count as a first one, even when the turn is refused below.
    image.lastReadBottom = -1;
    switch (orientation) {
    case kOrientUpright:
    case kOrientClockwise:
    case kOrientHalfTurn:
    case kOrientCounterClockwise: image.pipe.setOrientation(orientation); return kOk;
    default: return kBadArgument;
    }
}

void pictureSize(const PcdImage& image, int32_t& width, int32_t& height) {
    pictureSize(image.pipe.reads(), width, height);
}

bool rectInPicture(const PcdImage& image, const LevelRect& r) {
    int32_t width = 0;
    int32_t height = 0;
    pictureSize(image, width, height);
    // right and bottom are exclusive: a 96 x 64 level turned a quarter is 64 wide, so right may be
    // 64, not 65.
    return r.top >= 0 && r.left >= 0 && r.top < r.bottom && r.left < r.right &&
           r.bottom <= height && r.right <= width;
}

}  // namespace pcd
