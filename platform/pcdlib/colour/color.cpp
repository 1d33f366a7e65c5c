// Photo YCC to 8-bit B, G, R through fixed-point tables and the rendering
// described in render.h.
#include <algorithm>
#include <cmath>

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

namespace {

// The sRGB byte of linear light: how many of the byte's steps lie at or below it.
inline uint8_t encodeByte(const float* steps, float linear) {
    return static_cast<uint8_t>(std::upper_bound(steps, steps + 255, linear) - steps);
}

inline void apply(const float* m, const float v[3], float out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

inline float labF(float v) {
    return v > 216.0f / 24389.0f ? std::cbrt(v) : (24389.0f / 27.0f * v + 16.0f) / 116.0f;
}

inline float labFInverse(float f) {
    constexpr float d = 6.0f / 29.0f;
    return f > d ? f * f * f : 3.0f * d * d * (f - 4.0f / 29.0f);
}

constexpr float kLow = static_cast<float>(-kGamutMargin);
constexpr float kHigh = static_cast<float>(1.0 + kGamutMargin);

// Step 4 in single precision, as fitTowardsGrey (colormath.cpp) does it.
void fitTowardsGrey(const ColorTables& t, float rgb[3], float l) {
    float xyz[3];
    apply(t.toXyz, rgb, xyz);
    const float wx = t.toXyz[0] + t.toXyz[1] + t.toXyz[2];
    const float wz = t.toXyz[6] + t.toXyz[7] + t.toXyz[8];
    const float fy = labF(l);
    const float da = labF(xyz[0] / wx) - fy;
    const float db = fy - labF(xyz[2] / wz);
    float in[3] = {l, l, l};
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < kFitHalvings; ++i) {
        const float k = 0.5f * (lo + hi);
        const float at[3] = {wx * labFInverse(fy + k * da), l, wz * labFInverse(fy - k * db)};
        float v[3];
        apply(t.fromXyz, at, v);
        if (v[0] >= kLow && v[0] <= kHigh && v[1] >= kLow && v[1] <= kHigh && v[2] >= kLow &&
            v[2] <= kHigh) {
            lo = k;
            in[0] = v[0];
            in[1] = v[1];
            in[2] = v[2];
        } else {
            hi = k;
        }
    }
    rgb[0] = in[0];
    rgb[1] = in[1];
    rgb[2] = in[2];
}

// A pixel that the shoulder or the gamut acts on (render.h, steps 3 and 4),
// from the tables in single precision: a highlight or a colour outside sRGB.
// Kept out of line so that the loop over the plain pixels stays small.
[[gnu::noinline]] void renderFromTables(const ColorTables& t, uint64_t ib, uint64_t ig, uint64_t ir,
                                        uint8_t* out) {
    float rgb[3] = {t.linear[ir], t.linear[ig], t.linear[ib]};
    const float value = std::max({rgb[0], rgb[1], rgb[2]});
    if (value > static_cast<float>(kShoulderStart)) {
        const float at = (value - static_cast<float>(kShoulderStart)) * (1 << kGainFractionBits);
        float gain;
        if (at < static_cast<float>(kGainEntries - 1)) {
            const int k = static_cast<int>(at);
            const float f = at - static_cast<float>(k);
            gain = t.gain[k] + f * (t.gain[k + 1] - t.gain[k]);
        } else {
            gain = 1.0f / value;  // beyond the top, where the shoulder gives 1
        }
        for (float& c : rgb) c *= gain;
    }
    const float l = rgb[1] + static_cast<float>(kLuminanceRed) * (rgb[0] - rgb[1]) +
                    static_cast<float>(kLuminanceBlue) * (rgb[2] - rgb[1]);
    if (l <= 0.0f) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    if (rgb[0] < kLow || rgb[0] > kHigh || rgb[1] < kLow || rgb[1] > kHigh || rgb[2] < kLow ||
        rgb[2] > kHigh)
        fitTowardsGrey(t, rgb, l);
    // What lies within the margin is clipped by the encoding.
    out[0] = encodeByte(t.steps, rgb[2]);
    out[1] = encodeByte(t.steps, rgb[1]);
    out[2] = encodeByte(t.steps, rgb[0]);
}

}  // namespace

void convertRowBgr(const uint8_t* __restrict y, const uint8_t* __restrict c1,
                   const uint8_t* __restrict c2, int32_t n, uint8_t* __restrict out) {
    const ColorTables& t = colorTables();
    const uint64_t* __restrict ty = t.y;
    const uint64_t* __restrict tu = t.c1;
    const uint64_t* __restrict tv = t.c2;
    const uint8_t* __restrict curve = t.curve;
    // An index below kCurveZero wraps to a large number, so one comparison
    // a channel tells the plain pixels.
    const uint64_t plainSpan = static_cast<uint64_t>(t.plainTop - kCurveZero);
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t s = ty[y[i]] + tu[c1[i]] + tv[c2[i]];
        const uint64_t ib = (s & kLaneMask) >> kCurveIndexShift;
        const uint64_t ig = ((s >> kLaneBits) & kLaneMask) >> kCurveIndexShift;
        const uint64_t ir = (s >> (2 * kLaneBits)) >> kCurveIndexShift;
        if (ib - kCurveZero <= plainSpan && ig - kCurveZero <= plainSpan &&
            ir - kCurveZero <= plainSpan) {
            out[0] = curve[ib];
            out[1] = curve[ig];
            out[2] = curve[ir];
        } else {
            renderFromTables(t, ib, ig, ir, out);
        }
        out += 3;
    }
}

}  // namespace pcd
