// The host's rendering: the filter's rendering (platform/pcdlib/colour,
// render.h, which documents every step; the host reaches the library only
// through the client, so the few formulas are restated here and the tests
// hold the two renderings to each other) carried into another space.
#include "host/colour_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/render_tables.h"

namespace pcdhost {

namespace {

// The BT.709 transfer at full precision, as the pack's definition takes it.
constexpr double kAlpha = 1.09929682680944;
constexpr double kBeta = 0.018053968510807;
constexpr double kShoulderStart = kRenderShoulderStart;
constexpr double kShoulderFloor = 0.04;
// Within this much light of the gamut a channel is clipped on its own (the
// pack's quantisation puts colours on the gamut's edge a little outside).
constexpr float kMargin = 0.003f;
constexpr int kFitHalvings = 20;
constexpr int kStepBits = kRenderStepBits;
constexpr double kLow = kRenderLow;

double sceneLinear(double v) {
    const double m = std::fabs(v);
    const double l = m < 4.5 * kBeta ? m / 4.5 : std::pow((m + kAlpha - 1.0) / kAlpha, 1.0 / 0.45);
    return v < 0.0 ? -l : l;
}

double transfer709(double l) {
    return l < kBeta ? 4.5 * l : kAlpha * std::pow(l, 0.45) - (kAlpha - 1.0);
}

// The shoulder of render.h: f(x) = m x + (1 - m) d (1 - exp(-x / d)) above
// the start, d such that the top of a pack's light lands on 1.
struct Shoulder {
    double top;
    double d;
    double operator()(double v) const {
        if (v <= kShoulderStart) return v;
        if (v >= top) return 1.0;
        const double x = v - kShoulderStart;
        return kShoulderStart + kShoulderFloor * x +
               (1.0 - kShoulderFloor) * d * (1.0 - std::exp(-x / d));
    }
};

Shoulder makeShoulder() {
    const double top = sceneLinear(1.402);
    const double span = top - kShoulderStart, rise = 1.0 - kShoulderStart, m = kShoulderFloor;
    double lo = 1e-6, hi = 10.0;
    for (int i = 0; i < 200; ++i) {
        const double d = 0.5 * (lo + hi);
        ((1.0 - m) * d * (1.0 - std::exp(-span / d)) > rise - m * span ? hi : lo) = d;
    }
    return Shoulder{top, 0.5 * (lo + hi)};
}

// The encoding of each space's 8-bit values, from light.
double encoded(ColourSpace space, double l) {
    switch (space) {
    case ColourSpace::Srgb:
    case ColourSpace::DisplayP3:
        return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
    case ColourSpace::Rec2020: return transfer709(l);
    case ColourSpace::ProPhoto: return l < 1.0 / 512 ? 16.0 * l : std::pow(l, 1.0 / 1.8);
    }
    return l;
}

void multiply(const double a[9], const double b[9], double out[9]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

void invert(const double m[9], double out[9]) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    out[0] = (m[4] * m[8] - m[5] * m[7]) / det;
    out[1] = (m[2] * m[7] - m[1] * m[8]) / det;
    out[2] = (m[1] * m[5] - m[2] * m[4]) / det;
    out[3] = (m[5] * m[6] - m[3] * m[8]) / det;
    out[4] = (m[0] * m[8] - m[2] * m[6]) / det;
    out[5] = (m[2] * m[3] - m[0] * m[5]) / det;
    out[6] = (m[3] * m[7] - m[4] * m[6]) / det;
    out[7] = (m[1] * m[6] - m[0] * m[7]) / det;
    out[8] = (m[0] * m[4] - m[1] * m[3]) / det;
}

// XYZ of BT.709 light with D65 white (Y of white 1), from the primaries.
void bt709ToXyz(double out[9]) {
    const double x[3] = {0.64, 0.30, 0.15}, y[3] = {0.33, 0.60, 0.06};
    const double w[3] = {0.3127 / 0.3290, 1.0, (1.0 - 0.3127 - 0.3290) / 0.3290};
    double p[9], pi[9];
    for (int c = 0; c < 3; ++c) {
        p[c] = x[c] / y[c];
        p[3 + c] = 1.0;
        p[6 + c] = (1.0 - x[c] - y[c]) / y[c];
    }
    invert(p, pi);
    for (int c = 0; c < 3; ++c) {
        const double s = pi[3 * c] * w[0] + pi[3 * c + 1] * w[1] + pi[3 * c + 2] * w[2];
        for (int r = 0; r < 3; ++r) out[3 * r + c] = p[3 * r + c] * s;
    }
}

inline void apply(const float* m, const float v[3], float out[3]) {
    for (int r = 0; r < 3; ++r)
        out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

// The table at a point between entries (`at` in entries), clamped to its
// ends. int32_t conversions: a float to a 64-bit unsigned one costs a branch.
template <typename Table>
inline float lerp(const Table& table, float at) {
    const float last = static_cast<float>(static_cast<int32_t>(std::size(table)) - 2);
    at = std::min(std::max(at, 0.0f), last);
    const int32_t i = static_cast<int32_t>(at);
    const float f = at - static_cast<float>(i);
    const float* p = std::data(table) + i;
    return p[0] + f * (p[1] - p[0]);
}

inline float labF(float v) {
    return v > 216.0f / 24389.0f ? std::cbrt(v) : (24389.0f / 27.0f * v + 16.0f) / 116.0f;
}

inline float labFInverse(float f) {
    constexpr float d = 6.0f / 29.0f;
    return f > d ? f * f * f : 3.0f * d * d * (f - 4.0f / 29.0f);
}

inline bool inside(const float v[3]) {
    constexpr float lo = -kMargin, hi = 1.0f + kMargin;
    return v[0] >= lo && v[0] <= hi && v[1] >= lo && v[1] <= hi && v[2] >= lo && v[2] <= hi;
}

constexpr float kWhiteX = static_cast<float>(0.3127 / 0.3290);
constexpr float kWhiteZ = static_cast<float>((1.0 - 0.3127 - 0.3290) / 0.3290);

}  // namespace

ColourRenderer::ColourRenderer(const ColourChoice& choice, const std::array<double, 9>& toTarget,
                               int depth)
    : tables_(&renderTables()), exposure_(static_cast<float>(std::exp2(choice.exposure))) {
    for (int i = 0; i < 256; ++i) {
        const double c1 = (i - 156) / 111.40, c2 = (i - 137) / 135.64;
        y_[i] = static_cast<float>(1.402 * i / 255.0);
        c1b_[i] = static_cast<float>(c1);
        c1g_[i] = static_cast<float>(-0.114 / 0.587 * c1);
        c2r_[i] = static_cast<float>(c2);
        c2g_[i] = static_cast<float>(-0.299 / 0.587 * c2);
    }
    // R' = 0 lies on the grid and the light is odd in R': the carried half
    // above it, mirrored.
    const RenderTables& tables = *tables_;
    linear_.resize(kLinearEntries);
    std::copy(std::begin(tables.lightAbove), std::end(tables.lightAbove),
              linear_.begin() + kLinearZero);
    for (size_t k = 1; k <= kLinearZero; ++k) linear_[kLinearZero - k] = -linear_[kLinearZero + k];
    // The tables of the other depth are not made.
    if (depth == 8) {
        const uint32_t* start = tables.byteStart[static_cast<int>(choice.space)];
        encode8_.resize(kEncode8Entries);
        for (int byte = 0; byte < 256; ++byte)
            std::memset(encode8_.data() + start[byte], byte, start[byte + 1] - start[byte]);
    }
    double xyz[9], fromTarget[9], targetToXyz[9], xyzToTarget[9];
    bt709ToXyz(xyz);
    invert(toTarget.data(), fromTarget);
    multiply(xyz, fromTarget, targetToXyz);
    invert(targetToXyz, xyzToTarget);
    for (int k = 0; k < 9; ++k) {
        toTarget_[k] = static_cast<float>(toTarget[static_cast<size_t>(k)]);
        targetToXyz_[k] = static_cast<float>(targetToXyz[k]);
        xyzToTarget_[k] = static_cast<float>(xyzToTarget[k]);
    }
}

RenderTables computeRenderTables() {
    RenderTables t{};
    constexpr double scale = 1 << kStepBits;
    for (size_t i = 0; i < std::size(t.lightAbove); ++i)
        t.lightAbove[i] = static_cast<float>(sceneLinear(static_cast<double>(i) / scale));
    const Shoulder shoulder = makeShoulder();
    for (size_t i = 0; i < kGainEntries; ++i) {
        const double v = kShoulderStart + static_cast<double>(i) / scale;
        t.gain[i] = static_cast<float>(shoulder(v) / v);
    }
    for (size_t i = 0; i < kEncode16Entries; ++i)
        t.encode16[i] =
            static_cast<float>(transfer709(static_cast<double>(i) / scale) / 1.402 * 65535.0);
    // Each step's start found by bisection on the same rounding (the
    // encoding rises with the light) rather than by 65 537 powers.
    for (int space = 0; space < kRenderSpaces; ++space) {
        auto byteAt = [space](size_t i) {
            return std::lround(
                255.0 * encoded(static_cast<ColourSpace>(space), static_cast<double>(i) / 65536.0));
        };
        uint32_t* start = t.byteStart[space];
        size_t from = 0;
        for (long byte = 0; byte < 256; ++byte) {
            start[byte] = static_cast<uint32_t>(from);
            if (from >= kEncode8Entries || byteAt(from) != byte) continue;  // a byte no light gives
            size_t lo = from, hi = kEncode8Entries;  // byteAt(lo) == byte; hi: past the step
            while (hi - lo > 1) {
                const size_t mid = lo + (hi - lo) / 2;
                (byteAt(mid) == byte ? lo : hi) = mid;
            }
            from = hi;
        }
        start[256] = static_cast<uint32_t>(from);
    }
    return t;
}

void ColourRenderer::linearOf(const uint8_t* ycc, float out[3]) const {
    const float luma = y_[ycc[0]];
    const float prime[3] = {luma + c2r_[ycc[2]], luma + c1g_[ycc[1]] + c2g_[ycc[2]],
                            luma + c1b_[ycc[1]]};
    constexpr float scale = 1 << kStepBits;
    float scene[3];
    for (int c = 0; c < 3; ++c)
        scene[c] = exposure_ * lerp(linear_, (prime[c] - static_cast<float>(kLow)) * scale);
    apply(toTarget_, scene, out);
}

// Into the space's gamut (within the margin) by CIELAB chroma, at the
// colour's L* and hue in the pack's frame.
void ColourRenderer::fit(float rgb[3], float luminance) const {
    float xyz[3];
    apply(targetToXyz_, rgb, xyz);
    const float fy = labF(luminance);
    const float da = labF(xyz[0] / kWhiteX) - fy;
    const float db = fy - labF(xyz[2] / kWhiteZ);
    float best[3] = {luminance, luminance, luminance};
    float in = 0.0f, out = 1.0f;
    for (int i = 0; i < kFitHalvings; ++i) {
        const float k = 0.5f * (in + out);
        const float at[3] = {kWhiteX * labFInverse(fy + k * da), luminance,
                             kWhiteZ * labFInverse(fy - k * db)};
        float v[3];
        apply(xyzToTarget_, at, v);
        if (inside(v)) {
            in = k;
            std::copy(v, v + 3, best);
        } else {
            out = k;
        }
    }
    std::copy(best, best + 3, rgb);
}

void ColourRenderer::pixel8(const uint8_t* ycc, uint8_t* rgb) const {
    constexpr float scale = 1 << kStepBits;
    float c[3];
    linearOf(ycc, c);
    const float value = std::max({c[0], c[1], c[2]});
    if (value > static_cast<float>(kShoulderStart)) {
        const float at = (value - static_cast<float>(kShoulderStart)) * scale;
        const float gain =
            at < static_cast<float>(kGainEntries - 1) ? lerp(tables_->gain, at) : 1.0f / value;
        for (float& v : c) v *= gain;
    }
    const float luminance =
        targetToXyz_[3] * c[0] + targetToXyz_[4] * c[1] + targetToXyz_[5] * c[2];
    if (luminance <= 0.0f) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    if (!inside(c)) fit(c, luminance);
    for (int k = 0; k < 3; ++k)
        rgb[k] = encode8_[static_cast<int32_t>(std::clamp(c[k], 0.0f, 1.0f) * 65536.0f + 0.5f)];
}

void ColourRenderer::pixel16(const uint8_t* ycc, uint16_t* rgb) const {
    constexpr float scale = 1 << kStepBits;
    float c[3];
    linearOf(ycc, c);
    for (int k = 0; k < 3; ++k) {
        const float code = c[k] <= 0.0f ? 0.0f : lerp(tables_->encode16, c[k] * scale);
        rgb[k] = static_cast<uint16_t>(std::min(code + 0.5f, 65535.0f));
    }
}

template <typename Sample, typename Render>
void ColourRenderer::rowThroughMemo(const uint8_t* ycc, int32_t n, Sample* out,
                                    RenderMemo<Sample>& memo, Render render) {
    auto* slots = memo.slots_.data();
    uint32_t last = ~uint32_t{0};  // no pixel's three bytes
    const Sample* value = nullptr;
    for (int32_t i = 0; i < n; ++i, ycc += 3, out += 3) {
        const uint32_t key = ycc[0] | uint32_t{ycc[1]} << 8 | uint32_t{ycc[2]} << 16;
        // A run of one colour (a flat patch, a background) takes the last
        // pixel's values without a look in the memo.
        if (key != last) {
            // Fibonacci hashing: neighbouring colours land apart.
            auto& slot = slots[(key * 2654435761u) >> (32 - RenderMemo<Sample>::kBits)];
            if (slot.key != key + 1) {
                render(ycc, slot.values);
                slot.key = key + 1;
            }
            value = slot.values;
            last = key;
        }
        out[0] = value[0];
        out[1] = value[1];
        out[2] = value[2];
    }
}

void ColourRenderer::row8(const uint8_t* ycc, int32_t n, uint8_t* rgb,
                          RenderMemo<uint8_t>& memo) const {
    rowThroughMemo(ycc, n, rgb, memo, [this](const uint8_t* p, uint8_t* v) { pixel8(p, v); });
}

void ColourRenderer::row16(const uint8_t* ycc, int32_t n, uint16_t* rgb,
                           RenderMemo<uint16_t>& memo) const {
    rowThroughMemo(ycc, n, rgb, memo, [this](const uint8_t* p, uint16_t* v) { pixel16(p, v); });
}

}  // namespace pcdhost
