// The rendering of Photo YCC in double precision, and the conversion tables
// computed from it. Nothing in the library calls this at run time: the
// tables it delivers are the checked-in values of colortables.inc, which
// make_color_tables writes from computeColorTables(); a test compares the
// two entry by entry.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/pcdlib/colour/render.h"

namespace pcd {

namespace {

// The shoulder above its start x = linear - kShoulderStart:
//   f(x) = m x + a (1 - exp(-x / d)),  a = (1 - m) d,
// so f(0) = 0 and f'(0) = 1, with the slope falling from 1 towards m; d is
// chosen so that f reaches 1 - kShoulderStart exactly at the top.
struct Shoulder {
    double top;
    double d;
    double a;
};

Shoulder makeShoulder() {
    const double top = sceneLinear(1.402);
    const double span = top - kShoulderStart;
    const double rise = 1.0 - kShoulderStart;
    const double m = kShoulderFloor;
    // (1 - m) d (1 - exp(-span / d)) grows with d; bisect for the rise.
    double lo = 1e-6;
    double hi = 10.0;
    for (int i = 0; i < 200; ++i) {
        const double d = 0.5 * (lo + hi);
        if ((1.0 - m) * d * (1.0 - std::exp(-span / d)) > rise - m * span) {
            hi = d;
        } else {
            lo = d;
        }
    }
    const double d = 0.5 * (lo + hi);
    return Shoulder{top, d, (1.0 - m) * d};
}

const Shoulder& theShoulder() {
    static const Shoulder s = makeShoulder();
    return s;
}

}  // namespace

double sceneLinear(double v) {
    // The BT.709 transfer V' = a V^0.45 - (a - 1) (V >= b), 4.5 V below,
    // mirrored for negative V; its inverse pieces meet at V' = 4.5 b.
    const double magnitude = std::fabs(v);
    const double linear =
        magnitude < 4.5 * kTransferBeta
            ? magnitude / 4.5
            : std::pow((magnitude + kTransferAlpha - 1.0) / kTransferAlpha, 1.0 / 0.45);
    return v < 0.0 ? -linear : linear;
}

double shoulderTop() {
    return theShoulder().top;
}

double shoulder(double linear) {
    if (linear <= kShoulderStart) return linear;
    const Shoulder& s = theShoulder();
    if (linear >= s.top) return 1.0;
    const double x = linear - kShoulderStart;
    return kShoulderStart + kShoulderFloor * x + s.a * (1.0 - std::exp(-x / s.d));
}

double srgbFromLinear(double linear) {
    if (linear <= 0.0) return 0.0;
    if (linear >= 1.0) return 255.0;
    const double encoded =
        linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return 255.0 * encoded;
}

double renderChannel(double v) {
    return srgbFromLinear(shoulder(sceneLinear(v)));
}

namespace {

struct Matrices {
    double toXyz[9];
    double fromXyz[9];
};

// BT.709 primaries and D65 white, from their chromaticities.
Matrices makeMatrices() {
    const double x[3] = {0.64, 0.30, 0.15}, y[3] = {0.33, 0.60, 0.06};
    const double wx = 0.3127, wy = 0.3290;
    double p[9];  // columns: XYZ of each primary with Y = 1
    for (int c = 0; c < 3; ++c) {
        p[c] = x[c] / y[c];
        p[3 + c] = 1.0;
        p[6 + c] = (1.0 - x[c] - y[c]) / y[c];
    }
    const double w[3] = {wx / wy, 1.0, (1.0 - wx - wy) / wy};
    auto invert = [](const double m[9], double out[9]) {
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
    };
    double pi[9];
    invert(p, pi);
    Matrices m{};
    for (int c = 0; c < 3; ++c) {
        const double scale = pi[3 * c] * w[0] + pi[3 * c + 1] * w[1] + pi[3 * c + 2] * w[2];
        for (int r = 0; r < 3; ++r) m.toXyz[3 * r + c] = p[3 * r + c] * scale;
    }
    invert(m.toXyz, m.fromXyz);
    return m;
}

const Matrices& matrices() {
    static const Matrices m = makeMatrices();
    return m;
}

// CIELAB's f and its inverse, on values relative to the white.
double labF(double t) {
    constexpr double e = 216.0 / 24389.0;
    return t > e ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}
double labFInverse(double f) {
    constexpr double d = 6.0 / 29.0;
    return f > d ? f * f * f : 3.0 * d * d * (f - 4.0 / 29.0);
}

void apply(const double m[9], const double v[3], double out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

bool fits(const double v[3]) {
    constexpr double lo = -kGamutMargin, hi = 1.0 + kGamutMargin;
    return v[0] >= lo && v[0] <= hi && v[1] >= lo && v[1] <= hi && v[2] >= lo && v[2] <= hi;
}

}  // namespace

void fitTowardsGrey(double rgb[3], double luminance) {
    const Matrices& m = matrices();
    double xyz[3];
    apply(m.toXyz, rgb, xyz);
    const double white[3] = {m.toXyz[0] + m.toXyz[1] + m.toXyz[2], 1.0,
                             m.toXyz[6] + m.toXyz[7] + m.toXyz[8]};
    const double fy = labF(luminance);
    const double da = labF(xyz[0] / white[0]) - fy;  // a* / 500
    const double db = fy - labF(xyz[2] / white[2]);  // b* / 200
    double in[3] = {luminance, luminance, luminance};  // the grey: always inside
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < kFitHalvings; ++i) {
        const double k = 0.5 * (lo + hi);
        const double at[3] = {white[0] * labFInverse(fy + k * da), luminance,
                              white[2] * labFInverse(fy - k * db)};
        double v[3];
        apply(m.fromXyz, at, v);
        if (fits(v)) {
            lo = k;
            std::copy(v, v + 3, in);
        } else {
            hi = k;
        }
    }
    std::copy(in, in + 3, rgb);
}

void shoulderAndFit(double rgb[3]) {
    // Luminance written around green so that a grey's is exactly its value.
    const double value = std::max({rgb[0], rgb[1], rgb[2]});
    if (value > kShoulderStart) {
        const double gain = shoulder(value) / value;
        for (int c = 0; c < 3; ++c) rgb[c] *= gain;
    }
    const double l =
        rgb[1] + kLuminanceRed * (rgb[0] - rgb[1]) + kLuminanceBlue * (rgb[2] - rgb[1]);
    if (l <= 0.0) {
        rgb[0] = rgb[1] = rgb[2] = 0.0;
        return;
    }
    if (!fits(rgb)) fitTowardsGrey(rgb, l);
}

void renderPixel(const double rgbPrime[3], double srgb[3]) {
    double rgb[3];
    for (int c = 0; c < 3; ++c) rgb[c] = sceneLinear(rgbPrime[c]);
    shoulderAndFit(rgb);
    for (int c = 0; c < 3; ++c) srgb[c] = srgbFromLinear(rgb[c]);
}

namespace {

constexpr double kScale = static_cast<double>(1 << kTableFractionBits);
// One term in fixed point, as a lane value (wrapping for negative terms).
uint64_t fixed(double v) {
    return static_cast<uint64_t>(static_cast<int64_t>(std::lround(v * kScale)));
}

// log2 of light in the log tables' fixed point.
int32_t logFixed(double light) {
    return static_cast<int32_t>(std::lround(std::log2(light) * (1 << kLogFractionBits)));
}

uint64_t lanes(uint64_t b, uint64_t g, uint64_t r) {
    return b + (g << kLaneBits) + (r << (2 * kLaneBits));
}

}  // namespace

ColorTables computeColorTables() {
    ColorTables t{};
    // The curve table's offset, and half an index step so that the shift rounds.
    const uint64_t bias = fixed(-kCurveLow) + (uint64_t{1} << (kCurveIndexShift - 1));
    for (int i = 0; i < 256; ++i) {
        const uint64_t l = fixed(kLumaFactor * i) + bias;
        const double c1 = kC1Factor * (i - kC1Neutral);
        const double c2 = kC2Factor * (i - kC2Neutral);
        t.y[i] = lanes(l, l, l);
        t.c1[i] = lanes(fixed(c1), fixed(-kGreenFromC1 * c1), 0);
        t.c2[i] = lanes(0, fixed(-kGreenFromC2 * c2), fixed(c2));
    }
    for (int i = 0; i < kCurveEntries; ++i) {
        const double v = kCurveLow + static_cast<double>(i) / (1 << kCurveFractionBits);
        t.curve[i] = static_cast<uint8_t>(std::floor(renderChannel(v) + 0.5));
        const double light = sceneLinear(v);
        t.logLight[i] = light == 0.0 ? kLogOfZero : logFixed(std::fabs(light));
        if (i >= kCurveZero && light <= kShoulderStart) t.plainTop = i;
        t.logGain[i] = light > kShoulderStart ? logFixed(shoulder(light) / light) : 0;
    }
    for (int k = 0; k < 255; ++k) {
        // The byte rounds up from k + 1/2: that code value's linear light.
        const double e = (k + 0.5) / 255.0;
        t.logSteps[k] = logFixed(e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4));
    }
    t.logSteps[255] = INT32_MAX;  // never reached
    for (int i = 0, k = 0; i < kLogEntries; ++i) {
        const int64_t at = (static_cast<int64_t>(i) << kLogIndexShift) -
                           (static_cast<int64_t>(kLogRange) << kLogFractionBits);
        while (k < 255 && t.logSteps[k] <= at) ++k;
        t.logByte[i] = static_cast<uint8_t>(k);
    }
    const Matrices& m = matrices();
    for (int k = 0; k < 9; ++k) {
        t.toXyz[k] = static_cast<float>(m.toXyz[k]);
        t.fromXyz[k] = static_cast<float>(m.fromXyz[k]);
    }
    return t;
}

}  // namespace pcd
