// Opening a pack, choosing level and orientation, and producing the rows of a
// rectangle: upright stored levels stream their row-pair records from the file
// strip by strip; other levels and turned reads work from whole planes kept in
// the handle.
#include "platform/pcdlib/reader.h"

#include <array>
#include <new>

#include "platform/pcdlib/render.h"

namespace pcd {

namespace {

// A quarter-turned row is as long as the stored height, so that has to fit too. The row arrays are
// fixed in size and not checked again, so a larger level would need a larger value here.
constexpr int32_t kMaxWidth = 3072;  // widest level; every row buffer below fits it

// The full-size chroma is derived from the planes, so both go together. Swapping with an empty
// vector gives the memory back, where clear() would keep the capacity. The record buffer stays,
// since its content is read anew for each use.
void dropCaches(PcdImage& image) {
    image.planes = YccPlanes{};
    image.planesLevel = -1;
    std::vector<uint8_t>().swap(image.fullC1);
    std::vector<uint8_t>().swap(image.fullC2);
}

// Makes image.planes hold the current level.
Status ensurePlanes(PcdImage& image) {
    // Levels 4 and 5 leave here, because selectLevel stores their planes before it makes the level
    // current.
    if (image.planesLevel == image.level) return kOk;
    YccPlanes planes;
    Status s = kOk;
    if (image.level == 0) {
        s = makeLevel0Planes(image.file, planes);
    } else if (image.level <= 3) {
        s = loadStoredPlanes(image.file, image.level, planes);
    } else {
        s = kLevelAbsent;  // Huffman-coded levels are decoded when selected
    }
    // The new planes were built in a local, so a failure up to here leaves the cached level and
    // its chroma as they were.
    if (s != kOk) return s;
    dropCaches(image);
    image.planes = std::move(planes);
    image.planesLevel = image.level;
    return kOk;
}

// Brings both chroma planes to luma size for the turned reads, once per cached level. The vectors'
// sizes serve as the mark that this is done, which is why dropCaches must empty them when the
// planes change.
Status ensureFullChroma(PcdImage& image) {
    Status s = ensurePlanes(image);
    if (s != kOk) return s;
    const YccPlanes& p = image.planes;
    const size_t n = static_cast<size_t>(p.width) * p.height;
    if (image.fullC1.size() == n && image.fullC2.size() == n) return kOk;
    try {
        image.fullC1.resize(n);
        image.fullC2.resize(n);
    } catch (const std::bad_alloc&) {
        // One resize may have succeeded before the other threw, so both are released.
        std::vector<uint8_t>().swap(image.fullC1);
        std::vector<uint8_t>().swap(image.fullC2);
        return kNoMemory;
    }
    upsample2x(p.c1.data(), p.width / 2, p.height / 2, image.fullC1.data());
    upsample2x(p.c2.data(), p.width / 2, p.height / 2, image.fullC2.data());
    return kOk;
}

// Right and bottom are exclusive. Empty or reversed rectangles are refused, so the code behind
// this check can rely on at least one row and one column.
bool rectInside(const LevelRect& r, int32_t width, int32_t height) {
    return r.top >= 0 && r.left >= 0 && r.top < r.bottom && r.left < r.right && r.bottom <= height &&
           r.right <= width;
}

// Where the rows of a level's planes lie: luma row r at
// y + (r / 2 - firstPair) * pairStride + (r % 2) * oddOffset, chroma row k at
// c + (k - firstPair) * chromaStride. Covers both the file's interleaved
// records and separate planes.
struct PlaneView {
    const uint8_t* y;
    const uint8_t* c1;
    const uint8_t* c2;
    ptrdiff_t pairStride;
    ptrdiff_t oddOffset;
    ptrdiff_t chromaStride;
    int32_t firstPair;
};

// Calls the sink once per row, top to bottom, with pointers already moved to the left edge. Stored
// levels whose planes are not cached come from the file; otherwise the cached planes are used, and
// both look alike through the view.
template <class Sink>
Status produceUpright(PcdImage& image, const LevelRect& rect, Sink& sink) {
    const int32_t w = levelWidth(image.level);
    const int32_t h = levelHeight(image.level);
    const int32_t cw = w / 2;
    const int32_t ch = h / 2;
    PlaneView view{};
    if (image.level >= 1 && image.level <= 3 && image.planesLevel != image.level) {
        // Only the records that hold these rows, plus the next chroma row.
        const int32_t k0 = rect.top >> 1;
        // An odd luma row also needs the chroma of the following pair. Rows 5 to 8 (top 5, bottom
        // 9) give k0 = 2 and k1 = 5, so four records are read. The last pair of the level has no
        // successor, hence the clamp.
        int32_t k1 = ((rect.bottom - 1) >> 1) + 1;
        if (k1 > ch - 1) k1 = ch - 1;
        // A record is two luma rows of w bytes, then one C1 and one C2 row of w / 2 bytes each.
        const size_t record = 3 * static_cast<size_t>(w);
        const size_t bytes = record * static_cast<size_t>(k1 - k0 + 1);
        try {
            // The buffer only grows, so successive strips of similar height reuse it without
            // allocating.
            if (image.records.size() < bytes) image.records.resize(bytes);
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        // Only the requested records must lie inside the file, so a level cut short still yields
        // the rectangles above the cut.
        if (!image.file.readAt(storedLevelOffset(image.level) + record * static_cast<size_t>(k0),
                               image.records.data(), bytes)) {
            return kCorrupt;
        }
        const uint8_t* base = image.records.data();
        view = PlaneView{base, base + 2 * w, base + 2 * w + cw, static_cast<ptrdiff_t>(record), w,
                         static_cast<ptrdiff_t>(record), k0};
    } else {
        Status s = ensurePlanes(image);
        if (s != kOk) return s;
        const YccPlanes& p = image.planes;
        view = PlaneView{p.y.data(), p.c1.data(), p.c2.data(), 2 * static_cast<ptrdiff_t>(w), w, cw, 0};
    }

    std::array<uint8_t, kMaxWidth + 2> u;
    std::array<uint8_t, kMaxWidth + 2> v;
    // Chroma is interpolated by whole column pairs, and skip drops the extra first column. Left 5
    // and right 10 give j0 = 2, three pairs covering columns 4 to 9, skip 1 and n = 5.
    const int32_t j0 = rect.left >> 1;
    const int32_t pairs = ((rect.right - 1) >> 1) - j0 + 1;
    const int32_t skip = rect.left & 1;
    const int32_t n = rect.right - rect.left;
    for (int32_t r = rect.top; r < rect.bottom; ++r) {
        const int32_t k = r >> 1;
        const uint8_t* y =
            view.y + (k - view.firstPair) * view.pairStride + (r & 1) * view.oddOffset + rect.left;
        const ptrdiff_t at = (k - view.firstPair) * view.chromaStride;
        // Even rows and the last row pass the same chroma row twice, which also keeps the pointer
        // from running past the final chroma row.
        const ptrdiff_t next = ((r & 1) != 0 && k + 1 < ch) ? view.chromaStride : 0;
        interpolateRow(view.c1 + at, view.c1 + at + next, cw, j0, pairs, u.data());
        interpolateRow(view.c2 + at, view.c2 + at + next, cw, j0, pairs, v.data());
        sink(r, y, u.data() + skip, v.data() + skip, n);
    }
    return kOk;
}

// One output row runs along a stored column in the quarter turns, so this works from whole planes
// and full-size chroma instead of streamed records.
template <class Sink>
Status produceTurned(PcdImage& image, const LevelRect& rect, Sink& sink) {
    Status s = ensureFullChroma(image);
    if (s != kOk) return s;
    const int32_t w = image.planes.width;
    const int32_t h = image.planes.height;
    const uint8_t* py = image.planes.y.data();
    const uint8_t* pu = image.fullC1.data();
    const uint8_t* pv = image.fullC2.data();
    std::array<uint8_t, kMaxWidth> y;
    std::array<uint8_t, kMaxWidth> u;
    std::array<uint8_t, kMaxWidth> v;
    const int32_t n = rect.right - rect.left;
    for (int32_t r = rect.top; r < rect.bottom; ++r) {
        // Index of the stored sample behind output (left, r), and its step along the row.
        ptrdiff_t at = 0;
        ptrdiff_t step = 0;
        // With a 4 x 2 stored level, output (0, 0) comes from index 3 going down
        // (counterclockwise), index 4 going up (clockwise), or index 7 going left (half turn).
        switch (image.orientation) {
            case kOrientCounterClockwise:  // out(x, y) = in(W-1-y, x)
                at = static_cast<ptrdiff_t>(rect.left) * w + (w - 1 - r);
                step = w;
                break;
            case kOrientClockwise:  // out(x, y) = in(y, H-1-x)
                at = static_cast<ptrdiff_t>(h - 1 - rect.left) * w + r;
                step = -static_cast<ptrdiff_t>(w);
                break;
            default:  // half turn: out(x, y) = in(W-1-x, H-1-y)
                at = static_cast<ptrdiff_t>(h - 1 - r) * w + (w - 1 - rect.left);
                step = -1;
                break;
        }
        for (int32_t i = 0; i < n; ++i, at += step) {
            y[i] = py[at];
            u[i] = pu[at];
            v[i] = pv[at];
        }
        sink(r, y.data(), u.data(), v.data(), n);
    }
    return kOk;
}

// The rectangle is in coordinates of the turned picture, and is checked before anything is read or
// allocated.
template <class Sink>
Status produce(PcdImage& image, const LevelRect& rect, Sink& sink) {
    int32_t width = 0;
    int32_t height = 0;
    pictureSize(image, width, height);
    if (!rectInside(rect, width, height)) return kBadRectangle;
    if (image.orientation == kOrientUpright) return produceUpright(image, rect, sink);
    return produceTurned(image, rect, sink);
}

}  // namespace

// On success the caller owns the image; on failure the pointer stays null and deleting the
// half-opened object closes its file.
Status openImage(const char* fileName, PcdImage*& image) {
    image = nullptr;
    auto* opened = new (std::nothrow) PcdImage;
    if (opened == nullptr) return kNoMemory;
    Status s = opened->file.open(fileName);
    if (s == kOk) s = readPackInfo(opened->file, opened->info);
    if (s != kOk) {
        delete opened;
        return s;
    }
    image = opened;
    return kOk;
}

// Coded levels are decoded here, so their errors show at selection and not at the first read. On
// failure the previous level and its cache remain in force.
Status selectLevel(PcdImage& image, int32_t level) {
    if (level < 0 || level >= kLevelCount) return kBadArgument;
    if (level >= 4 && image.planesLevel != level) {
        if (level > image.info.highestStored) return kLevelAbsent;
        YccPlanes planes;
        Status s = decodeHiRes(image.file, image.info, level, planes);
        if (s != kOk) return s;
        if (!planesFit(planes, level)) return kCorrupt;
        dropCaches(image);
        image.planes = std::move(planes);
        image.planesLevel = level;
    } else if (level != image.planesLevel && image.planesLevel != -1) {
        dropCaches(image);  // keep memory to the level in use
    }
    image.level = level;
    return kOk;
}

// No cache is dropped, because planes are kept as stored and turned only while rows are produced.
Status applyOrientation(PcdImage& image, int32_t orientation) {
    switch (orientation) {
        case kOrientUpright:
        case kOrientClockwise:
        case kOrientHalfTurn:
        case kOrientCounterClockwise:
            image.orientation = orientation;
            return kOk;
        default:
            return kBadArgument;
    }
}

void pictureSize(const PcdImage& image, int32_t& width, int32_t& height) {
    width = levelWidth(image.level);
    height = levelHeight(image.level);
    if (image.orientation == kOrientClockwise || image.orientation == kOrientCounterClockwise) {
        std::swap(width, height);
    }
}

// The first pointer is where row rect.top goes. A negative step fills a bottom-up buffer: with top
// 10 and step -300, row 12 lands at first - 600.
Status readBgr(PcdImage& image, const LevelRect& rect, uint8_t* first, ptrdiff_t step) {
    const int32_t top = rect.top;
    auto sink = [&](int32_t r, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t n) {
        convertRowBgr(y, u, v, n, first + (r - top) * step);
    };
    return produce(image, rect, sink);
}

Status readYcc(PcdImage& image, const LevelRect& rect, uint8_t* first, ptrdiff_t step) {
    const int32_t top = rect.top;
    auto sink = [&](int32_t r, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t n) {
        uint8_t* out = first + (r - top) * step;
        for (int32_t i = 0; i < n; ++i) {
            out[3 * i] = y[i];
            out[3 * i + 1] = u[i];
            out[3 * i + 2] = v[i];
        }
    };
    return produce(image, rect, sink);
}

}  // namespace pcd
