// The table-driven conversion against the plain formula for every possible
// (Y, C1, C2), and the properties of the highlight curve.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/pcdlib/render.h"
#include "tests/pcdlib/support.h"

using namespace pcdtest;

namespace {

// All 2^24 inputs, one C2 run of 256 at a time: each channel is the curve of
// the matrix rounded, except within the tables' precision of a tie. The
// channel sums share one 64-bit word; a carry or borrow between them would
// show here as a byte far off.
TEST(Conversion, EveryInputIsTheCurveOfTheMatrix) {
    std::vector<uint8_t> y(256), c1(256), c2(256), out(3 * 256);
    for (int i = 0; i < 256; ++i) c2[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    long ties = 0;
    int bad = 0;
    for (int yv = 0; yv < 256; ++yv) {
        std::fill(y.begin(), y.end(), static_cast<uint8_t>(yv));
        for (int uv = 0; uv < 256; ++uv) {
            std::fill(c1.begin(), c1.end(), static_cast<uint8_t>(uv));
            pcd::convertRowBgr(y.data(), c1.data(), c2.data(), 256, out.data());
            for (int vv = 0; vv < 256; ++vv) {
                double r, g, b;
                matrixRgb(yv, uv, vv, r, g, b);
                const double want[3] = {curveOf(b), curveOf(g), curveOf(r)};
                for (int c = 0; c < 3; ++c) {
                    const uint8_t got = out[static_cast<size_t>(3 * vv + c)];
                    if (got != std::floor(want[c] + 0.5)) ++ties;
                    if (!byteFits(got, want[c]) && ++bad <= 5) {
                        ADD_FAILURE() << "Y " << yv << " C1 " << uv << " C2 " << vv << " channel "
                                      << c << ": got " << int{got} << ", curve " << want[c];
                    }
                }
            }
        }
    }
    EXPECT_EQ(bad, 0);
    // Rounding either way is allowed only near ties: at most 3% of the 50 million bytes.
    EXPECT_LT(ties, 3 * 3 * (1L << 24) / 100);
}

// Neutral chroma gives grey at every luma, and that grey is the curve of 1.3584 Y.
TEST(Conversion, GreyStaysGrey) {
    std::vector<uint8_t> y(256), c1(256, 156), c2(256, 137), out(3 * 256);
    for (int i = 0; i < 256; ++i) y[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    pcd::convertRowBgr(y.data(), c1.data(), c2.data(), 256, out.data());
    int previous = -1;
    for (int i = 0; i < 256; ++i) {
        const uint8_t* p = out.data() + 3 * i;
        EXPECT_EQ(p[0], p[1]) << i;
        EXPECT_EQ(p[1], p[2]) << i;
        EXPECT_TRUE(byteFits(p[0], curveOf(1.3584 * i))) << i;
        EXPECT_GE(p[0], previous) << i;
        previous = p[0];
    }
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[3 * 255], 255);
}

// The curve as the library holds it, on a fine grid over the whole range of
// the matrix: it is the documented curve; identity up to the knee; strictly
// increasing up to the top and never steeper than 1 (so continuous, with no
// step at the knee); below 255 everywhere under the top, 255 from there on.
TEST(Curve, IsIdentityToTheKneeThenASmoothCompressionTo255AtTheTop) {
    const double top = 1.3584 * 255.0;
    const double h = 1.0 / 64;
    double previous = pcd::highlightCurve(-360.0);
    for (double v = -360.0 + h; v <= 600.0; v += h) {
        const double c = pcd::highlightCurve(v);
        ASSERT_NEAR(c, curveOf(v), 1e-9) << v;
        ASSERT_LE(c - previous, h * (1 + 1e-9)) << v;
        if (v > h && v < top) {
            ASSERT_GT(c, previous) << v;
            ASSERT_LT(c, 255.0) << v;
        } else {
            ASSERT_GE(c, previous) << v;
        }
        if (v >= 0 && v <= 200.0) {
            ASSERT_DOUBLE_EQ(c, v);
        }
        if (v <= 0) {
            ASSERT_EQ(c, 0.0);
        }
        if (v >= top) {
            ASSERT_EQ(c, 255.0);
        }
        previous = c;
    }
    // Slope 1 just past the knee; well above the knee it is compressed, not clipped.
    EXPECT_NEAR((pcd::highlightCurve(200.001) - 200.0) / 0.001, 1.0, 1e-3);
    EXPECT_LT(pcd::highlightCurve(255.0), 240.0);
    EXPECT_GT(pcd::highlightCurve(top - 10.0), 250.0);
}

// The byte table follows the curve and never decreases along the grid it is indexed on.
TEST(Curve, TableIsTheCurveRoundedAndMonotonic) {
    const pcd::ColorTables& t = pcd::colorTables();
    for (int i = 0; i < pcd::kCurveEntries; ++i) {
        const double v = pcd::kCurveLow + static_cast<double>(i) / (1 << pcd::kCurveFractionBits);
        ASSERT_EQ(t.curve[i], std::floor(curveOf(v) + 0.5)) << v;
        if (i > 0) {
            ASSERT_GE(t.curve[i], t.curve[i - 1]) << v;
        }
    }
}

}  // namespace
