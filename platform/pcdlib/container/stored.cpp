// Stored levels from the file, and the 96 x 64 level.
#include "platform/pcdlib/container/stored.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace pcd {

namespace {

// Bytes of a stored level's records read at a time.
constexpr size_t kReadBytes = size_t{64} * 1024;

}  // namespace

Status loadStoredPlanes(const PackFile& file, int32_t level, YccPlanes& planes) {
    if (level < 1 || level > 3) return kBadArgument;
    const int32_t w = levelWidth(level);
    const int32_t h = levelHeight(level);
    const size_t record = 3 * static_cast<size_t>(w);
    const size_t lumaBytes = static_cast<size_t>(w) * h;
    const auto pairs = static_cast<size_t>(h / 2);
    // The records come through a buffer of about 64 KiB, not one of the
    // whole level: that would be zero-filled and faulted in only to be
    // copied out again.
    const size_t perRead = std::max<size_t>(1, kReadBytes / record);
    PlaneBytes raw;
    try {
        raw.resize(record * std::min(perRead, pairs));
        planes.y.resize(lumaBytes);
        planes.c1.resize(lumaBytes / 4);
        planes.c2.resize(lumaBytes / 4);
    } catch (const std::bad_alloc&) {
        planes = YccPlanes{};
        return kNoMemory;
    }
    const size_t half = static_cast<size_t>(w) / 2;
    for (size_t k0 = 0; k0 < pairs; k0 += perRead) {
        const size_t n = std::min(perRead, pairs - k0);
        if (!file.readAt(storedLevelOffset(level) + k0 * record, raw.data(), n * record)) {
            planes = YccPlanes{};
            return kCorrupt;
        }
        for (size_t i = 0; i < n; ++i) {
            const size_t k = k0 + i;
            const uint8_t* r = raw.data() + i * record;
            std::memcpy(planes.y.data() + 2 * k * static_cast<size_t>(w), r, 2 * w);
            std::memcpy(planes.c1.data() + k * half, r + 2 * w, half);
            std::memcpy(planes.c2.data() + k * half, r + 2 * w + half, half);
        }
    }
    planes.width = w;
    planes.height = h;
    return kOk;
}

namespace {

// Each 2x2 block of a w x h plane into one sample, rounded.
void halvePlane(const PlaneBytes& in, int32_t w, int32_t h, PlaneBytes& out) {
    const int32_t ow = w / 2;
    const int32_t oh = h / 2;
    out.resize(static_cast<size_t>(ow) * oh);
    for (int32_t y = 0; y < oh; ++y) {
        const uint8_t* a = in.data() + 2 * y * static_cast<ptrdiff_t>(w);
        const uint8_t* b = a + w;
        uint8_t* o = out.data() + y * static_cast<ptrdiff_t>(ow);
        for (int32_t x = 0; x < ow; ++x) {
            o[x] =
                static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
        }
    }
}

}  // namespace

Status makeLevel0Planes(const PackFile& file, YccPlanes& planes) {
    YccPlanes small;
    Status s = loadStoredPlanes(file, 1, small);
    if (s != kOk) return s;
    try {
        YccPlanes out;
        halvePlane(small.y, small.width, small.height, out.y);
        halvePlane(small.c1, small.width / 2, small.height / 2, out.c1);
        halvePlane(small.c2, small.width / 2, small.height / 2, out.c2);
        out.width = small.width / 2;
        out.height = small.height / 2;
        planes = std::move(out);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return kOk;
}

}  // namespace pcd
