// The rows of a rectangle of the picture, upright or turned, from a level's
// planes: each row's luma, and its chroma interpolated to full width, handed
// to a sink one row at a time.
#ifndef OVPCD_PLATFORM_PCDLIB_READER_GEOMETRY_H
#define OVPCD_PLATFORM_PCDLIB_READER_GEOMETRY_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pcdlib/container/pack.h"
#include "platform/pcdlib/container/planes.h"

namespace pcd {

constexpr int32_t kMaxWidth = 3072;  // widest level; every row buffer fits it

// Rows a quarter-turned read builds per pass over the planes. Such a read walks
// the stored picture column by column; taking neighbouring columns together
// uses each cache line it loads several times. Wider blocks measured slower
// (more output rows written at once), narrower ones no faster.
constexpr int32_t kTurnBlock = 8;

// Where the rows of a level's planes lie: luma row r at
// y + (r / 2 - firstPair) * pairStride + (r % 2) * oddOffset, chroma row k at
// c + (k - firstPair) * chromaStride. Covers both the file's interleaved
// records and separate planes. width and height are the level's.
struct PlaneView {
    const uint8_t* y;
    const uint8_t* c1;
    const uint8_t* c2;
    ptrdiff_t pairStride;
    ptrdiff_t oddOffset;
    ptrdiff_t chromaStride;
    int32_t firstPair;
    int32_t width;
    int32_t height;
};

// The view of whole planes.
PlaneView viewOf(const YccPlanes& planes);

// Where the rows go: sink(r, y, c1, c2, n) receives picture row r, n samples
// of each. Refers to a callable that outlives it, called once a row (one
// indirect call a row costs nothing beside the row's work). A RowSink passed
// on is copied, not wrapped: the copy constructor wins over the template.
class RowSink {
public:
    template <class F>
    RowSink(const F& f)  // NOLINT(google-explicit-constructor)
        : context_(static_cast<const void*>(&f)), call_(&callOn<F>) {}

    void operator()(int32_t r, const uint8_t* y, const uint8_t* c1, const uint8_t* c2,
                    int32_t n) const {
        call_(context_, r, y, c1, c2, n);
    }

private:
    using Call = void (*)(const void*, int32_t, const uint8_t*, const uint8_t*, const uint8_t*,
                          int32_t);
    template <class F>
    static void callOn(const void* context, int32_t r, const uint8_t* y, const uint8_t* c1,
                       const uint8_t* c2, int32_t n) {
        (*static_cast<const F*>(context))(r, y, c1, c2, n);
    }
    const void* context_;
    Call call_;
};

// The rectangle's rows of the upright picture. The view holds at least the
// rows of the rectangle and the chroma row after them (where the level has
// one).
void uprightRows(const PlaneView& view, const LevelRect& rect, RowSink sink);

// The rectangle's rows of the picture turned by orientation (not upright),
// from whole planes; the rows are built in turnRows, grown as needed.
// kNoMemory when it cannot grow.
Status turnedRows(const YccPlanes& planes, int32_t orientation, const LevelRect& rect, RowSink sink,
                  std::vector<uint8_t>& turnRows);

}  // namespace pcd

#endif
