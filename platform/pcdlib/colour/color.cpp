// Photo YCC to 8-bit B, G, R through fixed-point tables and the rendering
// described in render.h.
#include "platform/pcdlib/colour/render.h"

namespace pcd {

namespace {

// The tables as computeColorTables() makes them, written out by
// make_color_tables: constant data, with no floating point at start-up.
constexpr ColorTables kTables = {
#include "platform/pcdlib/colour/colortables.inc"
};

}  // namespace

const ColorTables& colorTables() {
    return kTables;
}

void convertRowBgr(const uint8_t* __restrict y, const uint8_t* __restrict c1,
                   const uint8_t* __restrict c2, int32_t n, uint8_t* __restrict out) {
    const ColorTables& t = colorTables();
    const uint64_t* __restrict ty = t.y;
    const uint64_t* __restrict tu = t.c1;
    const uint64_t* __restrict tv = t.c2;
    const uint8_t* __restrict curve = t.curve;
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t s = ty[y[i]] + tu[c1[i]] + tv[c2[i]];
        out[0] = curve[(s & kLaneMask) >> kCurveIndexShift];
        out[1] = curve[((s >> kLaneBits) & kLaneMask) >> kCurveIndexShift];
        out[2] = curve[(s >> (2 * kLaneBits)) >> kCurveIndexShift];
        out += 3;
    }
}

}  // namespace pcd
