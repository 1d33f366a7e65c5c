// Photo YCC to 8-bit B, G, R through fixed-point tables and the highlight curve
// described in render.h.
#include <cmath>

#include "platform/pcdlib/render.h"

namespace pcd {

// Turns rows of Y, C1 and C2 bytes into B, G, R bytes by adding one packed table entry per
// component and looking each channel sum up in a curve table. The tables are built in floating
// point on first use and shared by later calls. This curve fills the last one: negatives become 0,
// values up to the knee stay, and above it the slope starts at 1, so no kink shows.
double highlightCurve(double v) {
    if (v <= 0.0) return 0.0;
    if (v <= kCurveKnee) return v;
    if (v >= kCurveTop) return 255.0;
    const double x = v - kCurveKnee;
    return kCurveKnee + x / (1.0 + x / kCurveD);
}

namespace {

constexpr double kScale = static_cast<double>(1 << kTableFractionBits);
constexpr int kIndexShift = kTableFractionBits - kCurveFractionBits;

// One term in fixed point, as a lane value (wrapping for negative terms).
uint64_t fixed(double v) { return static_cast<uint64_t>(static_cast<int64_t>(std::lround(v * kScale))); }

// A negative term borrows from the lanes above; the sum of a pixel's three terms cancels that,
// provided each finished channel fits its lane.
uint64_t lanes(uint64_t b, uint64_t g, uint64_t r) {
    return b + (g << kLaneBits) + (r << (2 * kLaneBits));
}

ColorTables buildTables() {
    ColorTables t{};
    // Only luma carries this bias, so each channel gets it once: kCurveLow lands on index 0, and
    // the half index step makes the later truncating shift round.
    const uint64_t bias = (static_cast<uint64_t>(-kCurveLow) << kTableFractionBits) + (1u << (kIndexShift - 1));
    for (int i = 0; i < 256; ++i) {
        const uint64_t l = fixed(1.3584 * i) + bias;
        t.y[i] = lanes(l, l, l);
        // C1 = 166 adds 22.179 to blue and takes about 4.303 from green; 156 adds nothing.
        t.c1[i] = lanes(fixed(2.2179 * (i - 156)), fixed(-0.4302726 * (i - 156)), 0);
        t.c2[i] = lanes(0, fixed(-0.9271435 * (i - 137)), fixed(1.8215 * (i - 137)));
    }
    for (int i = 0; i < kCurveEntries; ++i) {
        const double v = kCurveLow + static_cast<double>(i) / (1 << kCurveFractionBits);
        t.curve[i] = static_cast<uint8_t>(std::floor(highlightCurve(v) + 0.5));
    }
    return t;
}

}  // namespace

const ColorTables& colorTables() {
    static const ColorTables tables = buildTables();
    return tables;
}

void convertRowBgr(const uint8_t* __restrict y, const uint8_t* __restrict c1, const uint8_t* __restrict c2,
                   int32_t n, uint8_t* __restrict out) {
    const ColorTables& t = colorTables();
    const uint64_t* __restrict ty = t.y;
    const uint64_t* __restrict tu = t.c1;
    const uint64_t* __restrict tv = t.c2;
    const uint8_t* __restrict curve = t.curve;
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t s = ty[y[i]] + tu[c1[i]] + tv[c2[i]];
        out[0] = curve[(s & kLaneMask) >> kIndexShift];
        out[1] = curve[((s >> kLaneBits) & kLaneMask) >> kIndexShift];
        out[2] = curve[(s >> (2 * kLaneBits)) >> kIndexShift];
        out += 3;
    }
}

}  // namespace pcd
