// Producing the rows of a rectangle: upright stored levels stream their
// row-pair records from the file strip by strip; other levels and turned
// reads work from whole planes kept in the handle, made (for levels 4 and 5:
// decoded) at the first read. The coded levels convert on the pool, in
// bands or ahead through the strip pipe.
#include <new>

#include "platform/pcdlib/runtime/pool.h"
#include "platform/pcdlib/reader/bands.h"
#include "platform/pcdlib/reader/geometry.h"
#include "platform/pcdlib/reader/levels.h"
#include "platform/pcdlib/reader/reader.h"

namespace pcd {

namespace {

// The view of an upright stored level's rows rect.top .. rect.bottom-1: only
// the records that hold them, plus the next chroma row, read from the file.
Status readRecords(PcdImage& image, const LevelRect& rect, PlaneView& view) {
    const int32_t level = image.pipe.reads().level;
    const int32_t w = levelWidth(level);
    const int32_t h = levelHeight(level);
    const int32_t k0 = rect.top >> 1;
    int32_t k1 = ((rect.bottom - 1) >> 1) + 1;
    if (k1 > h / 2 - 1) k1 = h / 2 - 1;
    const size_t record = 3 * static_cast<size_t>(w);
    const size_t bytes = record * static_cast<size_t>(k1 - k0 + 1);
    try {
        if (image.records.size() < bytes) image.records.resize(bytes);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    if (!image.file.readAt(storedLevelOffset(level) + record * static_cast<size_t>(k0),
                           image.records.data(), bytes)) {
        return kCorrupt;
    }
    const uint8_t* base = image.records.data();
    view = PlaneView{base,
                     base + 2 * w,
                     base + 2 * w + w / 2,
                     static_cast<ptrdiff_t>(record),
                     w,
                     static_cast<ptrdiff_t>(record),
                     k0,
                     w,
                     h};
    return kOk;
}

// The rectangle's rows on the calling thread.
Status produce(PcdImage& image, const LevelRect& rect, RowSink sink) {
    if (!rectInPicture(image, rect)) return kBadRectangle;
    const ReadState& reads = image.pipe.reads();
    // A stored level is read whole or not at all, whichever rows are asked for.
    if (reads.level <= 3 && !storedLevelInFile(image.file.size(), reads.level)) return kCorrupt;
    if (reads.orientation == kOrientUpright && reads.level >= 1 && reads.level <= 3 &&
        reads.planesLevel != reads.level) {
        PlaneView view{};
        const Status s = readRecords(image, rect, view);
        if (s != kOk) return s;
        uprightRows(view, rect, sink);
        return kOk;
    }
    const Status s = ensurePlanes(image);
    if (s != kOk) return s;
    if (reads.orientation != kOrientUpright) {
        return turnedRows(reads.planes, reads.orientation, rect, sink, image.turnRows);
    }
    uprightRows(viewOf(reads.planes), rect, sink);
    return kOk;
}

}  // namespace

Status readBgr(PcdImage& image, const LevelRect& rect, uint8_t* first, ptrdiff_t step) {
    const ReadState& reads = image.pipe.reads();
    // The coded levels are large enough to convert on the pool; the stored
    // ones convert faster than the pool wakes.
    if (reads.level >= 4 && decodeThreads() > 1 && rectInPicture(image, rect)) {
        const int64_t pixels = int64_t{rect.bottom - rect.top} * int64_t{rect.right - rect.left};
        if (pixels < kParallelPixels) {
            // A full-width read that follows on from the previous one (or is
            // the first) may start a pipe from its top row; upright, the
            // pipe may decode 16Base as it goes.
            int32_t width = 0;
            int32_t height = 0;
            pictureSize(image, width, height);
            const bool followsOn =
                image.lastReadBottom < 0 || rect.top == image.lastReadBottom || rect.top == 0;
            const bool mayStart = followsOn && rect.left == 0 && rect.right == width;
            const bool banded = mayStart && reads.orientation == kOrientUpright;
            const Status s = banded ? beginPlanes(image) : ensurePlanes(image);
            if (s != kOk) return s;
            Status piped = kOk;
            const bool served = image.pipe.read(rect, first, step, mayStart, piped);
            image.lastReadBottom = rect.bottom;
            if (served) {
                // A decode band that failed under the pipe: the read says so,
                // and the planes go as after a failed whole decode.
                if (piped != kOk) (void)settleDecode(image);
                return piped;
            }
        }
        // The reads go one way at a time: the bands want the pool.
        image.pipe.end();
        const Status s = ensurePlanes(image);
        if (s != kOk) return s;
        image.lastReadBottom = rect.bottom;
        return convertBands(reads, rect, first, step);
    }
    image.pipe.end();
    return produce(image, rect, BgrRows{first, step, rect.top});
}

Status readYcc(PcdImage& image, const LevelRect& rect, uint8_t* first, ptrdiff_t step) {
    image.pipe.end();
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
