// The rendering of Photo YCC in double precision, and the conversion tables
// computed from it. Nothing in the library calls this at run time: the
// tables it delivers are the checked-in values of colortables.inc, which
// make_color_tables writes from computeColorTables(); a test compares the
// two entry by entry.
#include <cmath>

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

constexpr double kScale = static_cast<double>(1 << kTableFractionBits);
// One term in fixed point, as a lane value (wrapping for negative terms).
uint64_t fixed(double v) {
    return static_cast<uint64_t>(static_cast<int64_t>(std::lround(v * kScale)));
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
    }
    return t;
}

}  // namespace pcd
