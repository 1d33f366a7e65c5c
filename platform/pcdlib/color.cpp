// Photo YCC to 8-bit B, G, R through fixed-point tables and the highlight curve
// described in render.h.
#include <cmath>

#include "platform/pcdlib/render.h"

namespace pcd {

double highlightCurve(double v) {
    if (v <= 0.0) return 0.0;
    if (v <= kCurveKnee) return v;
    if (v >= kCurveTop) return 255.0;
    const double x = v - kCurveKnee;
    return kCurveKnee + x / (1.0 + x / kCurveD);
}

namespace {

constexpr double kScale = static_cast<double>(1 << kTableFractionBits);

int32_t fixed(double v) { return static_cast<int32_t>(std::lround(v * kScale)); }

ColorTables buildTables() {
    ColorTables t{};
    constexpr int shift = kTableFractionBits - kCurveFractionBits;
    const int32_t bias = (-kCurveLow << kTableFractionBits) + (1 << (shift - 1));
    for (int i = 0; i < 256; ++i) {
        t.y[i] = fixed(1.3584 * i) + bias;
        t.rC2[i] = fixed(1.8215 * (i - 137));
        t.gC1[i] = fixed(-0.4302726 * (i - 156));
        t.gC2[i] = fixed(-0.9271435 * (i - 137));
        t.bC1[i] = fixed(2.2179 * (i - 156));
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
    const int32_t* __restrict ty = t.y;
    const int32_t* __restrict trc2 = t.rC2;
    const int32_t* __restrict tgc1 = t.gC1;
    const int32_t* __restrict tgc2 = t.gC2;
    const int32_t* __restrict tbc1 = t.bC1;
    const uint8_t* __restrict curve = t.curve;
    constexpr int shift = kTableFractionBits - kCurveFractionBits;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t l = ty[y[i]];
        const uint8_t u = c1[i];
        const uint8_t v = c2[i];
        out[0] = curve[(l + tbc1[u]) >> shift];
        out[1] = curve[(l + tgc1[u] + tgc2[v]) >> shift];
        out[2] = curve[(l + trc2[v]) >> shift];
        out += 3;
    }
}

}  // namespace pcd
