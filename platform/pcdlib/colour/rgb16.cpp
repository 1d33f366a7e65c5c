// The 16-bit read's conversion: Y, C1, C2 through the definition's matrix to
// R'G'B', scaled so that 1.402 x white is 65535, by table.
#include <algorithm>
#include <cmath>

#include "platform/pcdlib/colour/render.h"

namespace pcd {

namespace {

constexpr int kFractionBits = 8;

// Each matrix term on the 16-bit scale with 8 fraction bits. A Y8 step is
// exactly 257 (Y8 = 255 is 65535).
struct DeepTables {
    int32_t y[256];
    int32_t c1b[256], c1g[256];
    int32_t c2r[256], c2g[256];
};

DeepTables buildDeepTables() {
    DeepTables t{};
    const double scale = 65535.0 / 1.402 * (1 << kFractionBits);
    for (int i = 0; i < 256; ++i) {
        const double c1 = kC1Factor * (i - kC1Neutral);
        const double c2 = kC2Factor * (i - kC2Neutral);
        // Half a unit for the rounding rides on the luma term.
        t.y[i] =
            static_cast<int32_t>(std::lround(kLumaFactor * i * scale)) + (1 << (kFractionBits - 1));
        t.c1b[i] = static_cast<int32_t>(std::lround(c1 * scale));
        t.c1g[i] = static_cast<int32_t>(std::lround(-kGreenFromC1 * c1 * scale));
        t.c2r[i] = static_cast<int32_t>(std::lround(c2 * scale));
        t.c2g[i] = static_cast<int32_t>(std::lround(-kGreenFromC2 * c2 * scale));
    }
    return t;
}

const DeepTables& deepTables() {
    static const DeepTables t = buildDeepTables();
    return t;
}

inline uint16_t clip16(int32_t v) {
    return static_cast<uint16_t>(std::clamp(v >> kFractionBits, 0, 65535));
}

}  // namespace

void convertRowRgb16(const uint8_t* ycc, int32_t n, uint16_t* out) {
    const DeepTables& t = deepTables();
    for (int32_t i = 0; i < n; ++i, ycc += 3, out += 3) {
        const int32_t l = t.y[ycc[0]];
        out[0] = clip16(l + t.c2r[ycc[2]]);
        out[1] = clip16(l + t.c1g[ycc[1]] + t.c2g[ycc[2]]);
        out[2] = clip16(l + t.c1b[ycc[1]]);
    }
}

}  // namespace pcd
