// Photo YCC to 8-bit B, G, R through fixed-point tables and the rendering
// described in render.h.
#include <algorithm>
#include <cmath>
#include <iterator>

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

// The sRGB byte of light whose log2 is v (fixed point, at most a little
// above 0): the table's byte, or the next where the byte's step lies in its
// interval.
inline uint8_t byteOfLog(const ColorTables& t, int32_t v) {
    const int k = t.logByte[(v >> kLogIndexShift) + (kLogRange << 8)];
    return static_cast<uint8_t>(k + (v >= t.logSteps[k] ? 1 : 0));
}

inline uint8_t byteOfLight(const ColorTables& t, float light) {
    if (light <= 0.0f) return 0;
    const float v = std::max(std::log2(light), -64.0f) * static_cast<float>(1 << kLogFractionBits);
    return byteOfLog(t, static_cast<int32_t>(std::min(v, 0.0f)));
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

inline bool withinMargin(const float v[3]) {
    return v[0] >= kLow && v[0] <= kHigh && v[1] >= kLow && v[1] <= kHigh && v[2] >= kLow &&
           v[2] <= kHigh;
}

// Step 4 in single precision, as fitTowardsGrey (colormath.cpp) does it.
void fitTowardsGrey(const ColorTables& t, float rgb[3], float l) {
    float xyz[3];
    apply(t.toXyz, rgb, xyz);
    const float wx = t.toXyz[0] + t.toXyz[1] + t.toXyz[2];
    const float wz = t.toXyz[6] + t.toXyz[7] + t.toXyz[8];
    const float fy = labF(l);
    const float da = labF(xyz[0] / wx) - fy;
    const float db = fy - labF(xyz[2] / wz);
    // The matrix and the luminance's share of each channel, in locals: the
    // halvings read them twenty times, and a checked build checks every
    // read of the tables. The sums are the same as apply's.
    float m[9];
    std::copy(t.fromXyz, t.fromXyz + 9, m);
    const float fromL[3] = {m[1] * l, m[4] * l, m[7] * l};
    float in[3] = {l, l, l};
    float lo = 0.0f, hi = 1.0f;
    for (int i = 0; i < kFitHalvings; ++i) {
        const float k = 0.5f * (lo + hi);
        const float x = wx * labFInverse(fy + k * da);
        const float z = wz * labFInverse(fy - k * db);
        float v[3];
        for (int r = 0; r < 3; ++r) v[r] = m[3 * r] * x + fromL[r] + m[3 * r + 2] * z;
        if (withinMargin(v)) {
            lo = k;
            std::copy(v, v + 3, in);
        } else {
            hi = k;
        }
    }
    std::copy(in, in + 3, rgb);
}

// A highlight inside the gamut (render.h, step 3): every channel's light
// scaled by the gain of the largest, as additions of logs.
inline void shoulderFromTables(const ColorTables& t, uint64_t ib, uint64_t ig, uint64_t ir,
                               uint8_t* out) {
    const int32_t gain = t.logGain[std::max({ib, ig, ir})];
    out[0] = byteOfLog(t, t.logLight[ib] + gain);
    out[1] = byteOfLog(t, t.logLight[ig] + gain);
    out[2] = byteOfLog(t, t.logLight[ir] + gain);
}

// A pixel with a channel below 0 (render.h, steps 3 and 4): outside sRGB.
// Reached through the fit cache below.
void fitFromTables(const ColorTables& t, uint64_t ib, uint64_t ig, uint64_t ir, uint8_t* out) {
    const uint64_t index[3] = {ir, ig, ib};
    constexpr float unit = 1.0f / (1 << kLogFractionBits);
    const int32_t gain = t.logGain[std::max({ib, ig, ir})];
    float rgb[3];
    for (int c = 0; c < 3; ++c) {
        const float light = std::exp2(static_cast<float>(t.logLight[index[c]] + gain) * unit);
        rgb[c] = index[c] < static_cast<uint64_t>(kCurveZero) ? -light : light;
    }
    const float l = rgb[1] + static_cast<float>(kLuminanceRed) * (rgb[0] - rgb[1]) +
                    static_cast<float>(kLuminanceBlue) * (rgb[2] - rgb[1]);
    if (l <= 0.0f) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    if (!withinMargin(rgb)) fitTowardsGrey(t, rgb, l);
    // What lies within the margin is clipped by the encoding.
    out[0] = byteOfLight(t, rgb[2]);
    out[1] = byteOfLight(t, rgb[1]);
    out[2] = byteOfLight(t, rgb[0]);
}

// The colours outside sRGB in a picture are few and scattered (the sample's
// 16Base: 96 075 such pixels in 31 687 runs, of 122 colours), so a row keeps
// the fits it made, keyed by the lane sum, which is a function of Y, C1 and
// C2 alone; the fit is a function of the sum, so the bytes are the same with
// or without the cache. Direct-mapped: a colour that meets another in its
// slot is fitted again. On the row's stack and cleared at its first fit, so
// a row without one pays nothing (a cache held by the thread would have to
// be allocated by the loader, which aborts where memory runs out).
constexpr int kFitCacheBits = 8;

struct FitCache {
    uint64_t key[1 << kFitCacheBits];  // the lane sum + 1 (no sum is all ones); 0: empty
    uint8_t bgr[1 << kFitCacheBits][3];
};

[[gnu::noinline]] void fitCached(const ColorTables& t, FitCache& cache, uint64_t s, uint64_t ib,
                                 uint64_t ig, uint64_t ir, uint8_t* out) {
    const size_t slot = static_cast<size_t>((s * 0x9E3779B97F4A7C15u) >> (64 - kFitCacheBits));
    uint8_t* bgr = cache.bgr[slot];
    if (cache.key[slot] != s + 1) {
        fitFromTables(t, ib, ig, ir, bgr);
        cache.key[slot] = s + 1;
    }
    out[0] = bgr[0];
    out[1] = bgr[1];
    out[2] = bgr[2];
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
    constexpr uint64_t zero = kCurveZero;
    FitCache cache;  // cleared at the row's first fit
    bool cacheClear = false;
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
        } else if (ib == ig && ig == ir) {
            // A grey (a white background, most often): the shoulder on the
            // largest channel is the curve of each.
            out[0] = out[1] = out[2] = curve[ib];
        } else if (ib >= zero && ig >= zero && ir >= zero) {
            shoulderFromTables(t, ib, ig, ir, out);
        } else {
            if (!cacheClear) {
                std::fill(std::begin(cache.key), std::end(cache.key), uint64_t{0});
                cacheClear = true;
            }
            fitCached(t, cache, s, ib, ig, ir, out);
        }
        out += 3;
    }
}

}  // namespace pcd
