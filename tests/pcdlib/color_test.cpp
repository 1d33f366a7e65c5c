// The table-driven conversion against the plain formula for every possible
// (Y, C1, C2), and the properties of the rendering: the definition's matrix,
// the inverse BT.709 transfer, the highlight shoulder and the sRGB encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/pcdlib/colour/render.h"
#include "tests/pcdlib/support.h"

using namespace pcdtest;

namespace {

double SrgbOfLinear(double l) {
    if (l <= 0) return 0;
    if (l >= 1) return 255;
    return 255 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
}

// R' of a neutral Y8.
double Grey(double y8) {
    return 1.402 * y8 / 255;
}

// All 2^24 inputs, one C2 run of 256 at a time: each channel is the curve of
// the matrix rounded, within the tables' precision. The channel sums share
// one 64-bit word; a carry or borrow between them would show here as a byte
// far off.
TEST(Conversion, EveryInputIsTheCurveOfTheMatrix) {
    std::vector<uint8_t> y(256), c1(256), c2(256), out(3 * 256);
    for (int i = 0; i < 256; ++i) c2[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    int bad = 0;
    for (int yv = 0; yv < 256; ++yv) {
        std::fill(y.begin(), y.end(), static_cast<uint8_t>(yv));
        for (int uv = 0; uv < 256; ++uv) {
            std::fill(c1.begin(), c1.end(), static_cast<uint8_t>(uv));
            pcd::convertRowBgr(y.data(), c1.data(), c2.data(), 256, out.data());
            for (int vv = 0; vv < 256; ++vv) {
                double r, g, b;
                matrixRgb(yv, uv, vv, r, g, b);
                const double want[3] = {b, g, r};
                for (int c = 0; c < 3; ++c) {
                    const uint8_t got = out[static_cast<size_t>(3 * vv + c)];
                    if (!channelFits(got, want[c]) && ++bad <= 5) {
                        ADD_FAILURE()
                            << "Y " << yv << " C1 " << uv << " C2 " << vv << " channel " << c
                            << ": got " << int{got} << ", curve " << curveOf(want[c]);
                    }
                }
            }
        }
    }
    EXPECT_EQ(bad, 0);
}

// Neutral chroma gives grey at every luma, never darker for a brighter input,
// from 0 at black through at least 245 at reference white to 255 at the top.
TEST(Conversion, GreyStaysGreyAndClimbsToWhite) {
    std::vector<uint8_t> y(256), c1(256, 156), c2(256, 137), out(3 * 256);
    for (int i = 0; i < 256; ++i) y[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    pcd::convertRowBgr(y.data(), c1.data(), c2.data(), 256, out.data());
    int previous = -1;
    for (int i = 0; i < 256; ++i) {
        const uint8_t* p = out.data() + 3 * i;
        EXPECT_EQ(p[0], p[1]) << i;
        EXPECT_EQ(p[1], p[2]) << i;
        EXPECT_TRUE(channelFits(p[0], Grey(i))) << i;
        EXPECT_GE(p[0], previous) << i;
        previous = p[0];
    }
    EXPECT_EQ(out[0], 0);
    EXPECT_GE(out[3 * 182], 245);
    EXPECT_EQ(out[3 * 255], 255);
}

// The grey mapping the README shows, byte for byte.
TEST(Conversion, GreyTableAsDocumented) {
    const struct {
        int y8;
        int byte;
    } cases[] = {{0, 0}, {50, 85}, {100, 151}, {150, 215}, {182, 246}, {210, 251}, {255, 255}};
    for (const auto& c : cases) {
        const uint8_t y = static_cast<uint8_t>(c.y8), u = 156, v = 137;
        uint8_t out[3];
        pcd::convertRowBgr(&y, &u, &v, 1, out);
        EXPECT_EQ(out[0], c.byte) << "Y8 " << c.y8;
    }
}

// The library's continuous rendering is the documented one over the whole
// range of the matrix.
TEST(Rendering, IsTheDocumentedFormula) {
    for (double v = -1.45; v <= 2.35; v += 1.0 / 1024) {
        ASSERT_NEAR(pcd::renderChannel(v), curveOf(v), 1e-9) << v;
    }
}

// For a grey: strictly increasing over Y8 = 0 .. 255 (on a fine grid, so no
// plateau anywhere, the shoulder included); below 80 % of white in linear
// light exactly the sRGB encoding of the scene light; no step and no kink
// where the shoulder begins; white at 245 or above; Y8 = 255 at 255.
TEST(Rendering, GreyRampIsStrictlyIncreasingAndUntouchedBelowTheShoulder) {
    const double h = 1.0 / 64;
    double previous = pcd::renderChannel(0.0);
    EXPECT_EQ(previous, 0.0);
    for (double y8 = h; y8 <= 255.0 + 1e-9; y8 += h) {
        const double v = Grey(y8);
        const double c = pcd::renderChannel(v);
        ASSERT_GT(c, previous) << y8;
        previous = c;
        const double linear = std::pow((v + 0.09929682680944) / 1.09929682680944, 1 / 0.45);
        if (v > 0.0813 && linear <= 0.8) {
            ASSERT_NEAR(c, SrgbOfLinear(linear), 1e-9) << y8;
        }
        if (linear > 0.8 && linear < 1) {
            ASSERT_LT(c, SrgbOfLinear(linear)) << y8;  // the shoulder only ever darkens
        }
    }
    EXPECT_NEAR(pcd::renderChannel(Grey(255)), 255.0, 1e-9);
    EXPECT_GE(pcd::renderChannel(1.0), 244.5);
    // Slope 1 in linear light on both sides of the shoulder's start.
    const double e = 1e-6;
    EXPECT_NEAR((pcd::shoulder(0.8 + e) - pcd::shoulder(0.8)) / e, 1.0, 1e-4);
    EXPECT_NEAR((pcd::shoulder(0.8) - pcd::shoulder(0.8 - e)) / e, 1.0, 1e-9);
    // Near the top the curve still moves (no plateau of 255s before Y8 = 255).
    const double top = pcd::shoulderTop();
    EXPECT_GT((pcd::shoulder(top) - pcd::shoulder(top - 0.01)) / 0.01, 0.03);
}

// Out-of-gamut values clip per channel: nothing below 0 or above 255, and
// negative light is black.
TEST(Rendering, ClipsOutOfRangeChannels) {
    for (double v : {-1.4, -0.5, -0.081, -0.001}) EXPECT_EQ(pcd::renderChannel(v), 0.0) << v;
    for (double v : {1.41, 1.8, 2.29}) EXPECT_EQ(pcd::renderChannel(v), 255.0) << v;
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

namespace {

// The tables the library carries are constant data written by a generator;
// computed afresh from the rendering they must agree in every entry, so a
// change to the rendering without new tables (or an edited table) fails here.
TEST(Tables, CarriedTablesAreTheComputedOnes) {
    const pcd::ColorTables& carried = pcd::colorTables();
    const auto computed = std::make_unique<pcd::ColorTables>(pcd::computeColorTables());
    const struct {
        const char* name;
        const uint64_t* carried;
        const uint64_t* computed;
    } words[] = {{"y", carried.y, computed->y},
                 {"c1", carried.c1, computed->c1},
                 {"c2", carried.c2, computed->c2}};
    for (const auto& w : words) {
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(w.carried[i], w.computed[i]) << w.name << "[" << i << "]";
    }
    for (int i = 0; i < pcd::kCurveEntries; ++i) {
        ASSERT_EQ(int{carried.curve[i]}, int{computed->curve[i]}) << "curve[" << i << "]";
    }
}

}  // namespace
