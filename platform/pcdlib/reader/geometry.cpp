// Upright rows come straight from the planes' rows; turned rows gather each
// output row from a stored column (quarter turns) or a stored row read
// backwards (half turn).
#include "platform/pcdlib/reader/geometry.h"

#include <algorithm>
#include <array>
#include <new>

#include "platform/pcdlib/container/planes.h"

namespace pcd {

PlaneView viewOf(const YccPlanes& planes) {
    const int32_t w = planes.width;
    return PlaneView{planes.y.data(),
                     planes.c1.data(),
                     planes.c2.data(),
                     2 * static_cast<ptrdiff_t>(w),
                     w,
                     w / 2,
                     0,
                     w,
                     planes.height};
}

void uprightRows(const PlaneView& view, const LevelRect& rect, RowSink sink) {
    const int32_t cw = view.width / 2;
    const int32_t ch = view.height / 2;
    std::array<uint8_t, kMaxWidth + 2> u;
    std::array<uint8_t, kMaxWidth + 2> v;
    const int32_t j0 = rect.left >> 1;
    const int32_t pairs = ((rect.right - 1) >> 1) - j0 + 1;
    const int32_t skip = rect.left & 1;
    const int32_t n = rect.right - rect.left;
    for (int32_t r = rect.top; r < rect.bottom; ++r) {
        const int32_t k = r >> 1;
        const uint8_t* y =
            view.y + (k - view.firstPair) * view.pairStride + (r & 1) * view.oddOffset + rect.left;
        const ptrdiff_t at = (k - view.firstPair) * view.chromaStride;
        const ptrdiff_t next = ((r & 1) != 0 && k + 1 < ch) ? view.chromaStride : 0;
        interpolateRow(view.c1 + at, view.c1 + at + next, cw, j0, pairs, u.data());
        interpolateRow(view.c2 + at, view.c2 + at + next, cw, j0, pairs, v.data());
        sink(r, y, u.data() + skip, v.data() + skip, n);
    }
}

// Turned reads take each pixel's chroma from the subsampled planes through the
// same interpolation as upright reads (interpolateRow over the few stored
// columns needed), so they match the upright picture turned and need no
// full-resolution chroma.
Status turnedRows(const YccPlanes& p, int32_t orientation, const LevelRect& rect, RowSink sink,
                  std::vector<uint8_t>& turnRows) {
    const int32_t w = p.width;
    const int32_t h = p.height;
    const int32_t cw = w / 2;
    const int32_t ch = h / 2;
    const int32_t n = rect.right - rect.left;
    const bool half = orientation == kOrientHalfTurn;
    const size_t block = static_cast<size_t>(half ? 1 : kTurnBlock) * static_cast<size_t>(n);
    try {
        if (turnRows.size() < 3 * block) turnRows.resize(3 * block);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    uint8_t* ty = turnRows.data();
    uint8_t* tu = ty + block;
    uint8_t* tv = tu + block;
    std::array<uint8_t, kMaxWidth + 2> u;
    std::array<uint8_t, kMaxWidth + 2> v;
    // Chroma of stored row sy, columns 2*j0 .. 2*(j0+pairs)-1, into u and v from index 0.
    auto chroma = [&](int32_t sy, int32_t j0, int32_t pairs) {
        const int32_t k = sy >> 1;
        const ptrdiff_t at = static_cast<ptrdiff_t>(k) * cw;
        const ptrdiff_t next = ((sy & 1) != 0 && k + 1 < ch) ? cw : 0;
        interpolateRow(p.c1.data() + at, p.c1.data() + at + next, cw, j0, pairs, u.data());
        interpolateRow(p.c2.data() + at, p.c2.data() + at + next, cw, j0, pairs, v.data());
    };

    if (half) {
        // out(x, r) = in(W-1-x, H-1-r): stored columns x1 down to x0 of one stored row.
        const int32_t x0 = w - rect.right;
        const int32_t x1 = w - 1 - rect.left;
        const int32_t j0 = x0 >> 1;
        const int32_t pairs = (x1 >> 1) - j0 + 1;
        for (int32_t r = rect.top; r < rect.bottom; ++r) {
            const int32_t sy = h - 1 - r;
            chroma(sy, j0, pairs);
            const uint8_t* y = p.y.data() + static_cast<ptrdiff_t>(sy) * w;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t sx = x1 - i;
                ty[i] = y[sx];
                tu[i] = u[static_cast<size_t>(sx - 2 * j0)];
                tv[i] = v[static_cast<size_t>(sx - 2 * j0)];
            }
            sink(r, ty, tu, tv, n);
        }
        return kOk;
    }

    // Quarter turns: output row r is stored column sx(r), output column
    // left + i is stored row sy(i).
    //   counter-clockwise: out(x, r) = in(W-1-r, x)
    //   clockwise:         out(x, r) = in(r, H-1-x)
    const bool ccw = orientation == kOrientCounterClockwise;
    for (int32_t r0 = rect.top; r0 < rect.bottom; r0 += kTurnBlock) {
        const int32_t rows = std::min(kTurnBlock, rect.bottom - r0);
        const int32_t x0 = ccw ? w - r0 - rows : r0;  // the block's stored columns x0 .. x0+rows-1
        const int32_t j0 = x0 >> 1;
        const int32_t pairs = ((x0 + rows - 1) >> 1) - j0 + 1;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t sy = ccw ? rect.left + i : h - 1 - rect.left - i;
            chroma(sy, j0, pairs);
            const uint8_t* y = p.y.data() + static_cast<ptrdiff_t>(sy) * w;
            for (int32_t b = 0; b < rows; ++b) {
                const int32_t sx = ccw ? w - 1 - (r0 + b) : r0 + b;
                const size_t at =
                    static_cast<size_t>(b) * static_cast<size_t>(n) + static_cast<size_t>(i);
                ty[at] = y[sx];
                tu[at] = u[static_cast<size_t>(sx - 2 * j0)];
                tv[at] = v[static_cast<size_t>(sx - 2 * j0)];
            }
        }
        for (int32_t b = 0; b < rows; ++b) {
            const size_t at = static_cast<size_t>(b) * static_cast<size_t>(n);
            sink(r0 + b, ty + at, tu + at, tv + at, n);
        }
    }
    return kOk;
}

}  // namespace pcd
