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

// All 2^24 inputs, one C2 run of 256 at a time: each pixel is the documented
// rendering of the matrix (the shoulder on luminance, the fit by chroma)
// rounded, within the tables' precision; a level beyond it only rarely
// (single precision where the sRGB encoding is steep). The channel sums
// share one 64-bit word; a carry or borrow between them would show here as
// a byte far off.
TEST(Conversion, EveryInputIsTheRenderingOfTheMatrix) {
    std::vector<uint8_t> y(256), c1(256), c2(256), out(3 * 256);
    for (int i = 0; i < 256; ++i) c2[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    int bad = 0;
    long offByOne = 0;
    for (int yv = 0; yv < 256; ++yv) {
        std::fill(y.begin(), y.end(), static_cast<uint8_t>(yv));
        for (int uv = 0; uv < 256; ++uv) {
            std::fill(c1.begin(), c1.end(), static_cast<uint8_t>(uv));
            pcd::convertRowBgr(y.data(), c1.data(), c2.data(), 256, out.data());
            for (int vv = 0; vv < 256; ++vv) {
                double r, g, b, rgb[3];
                matrixRgb(yv, uv, vv, r, g, b);
                pixelOf(r, g, b, rgb);
                const uint8_t* got = &out[static_cast<size_t>(3 * vv)];  // B, G, R
                const int near[3] = {static_cast<int>(std::floor(rgb[2] + 0.5)),
                                     static_cast<int>(std::floor(rgb[1] + 0.5)),
                                     static_cast<int>(std::floor(rgb[0] + 0.5))};
                if (got[0] == near[0] && got[1] == near[1] && got[2] == near[2]) continue;
                int lo[3], hi[3];
                renderedRange(r, g, b, lo, hi);
                for (int c = 0; c < 3; ++c) {
                    const int want = 2 - c;  // the range is R, G, B
                    const int miss = std::max(lo[want] - got[c], got[c] - hi[want]);
                    if (miss == 1) ++offByOne;
                    if (miss > 1 && ++bad <= 5) {
                        ADD_FAILURE() << "Y " << yv << " C1 " << uv << " C2 " << vv << " channel "
                                      << c << ": got " << int{got[c]} << ", rendering "
                                      << lo[want] << " .. " << hi[want];
                    }
                }
            }
        }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_LT(offByOne, 3 * (1L << 24) / 1000) << "more than 0.1 % of the channels a level off";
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

// CIELAB (D65) hue in degrees and chroma of linear BT.709 light.
void HueChroma(const double rgb[3], double& hue, double& chroma) {
    const double x = 0.4123908 * rgb[0] + 0.3575843 * rgb[1] + 0.1804808 * rgb[2];
    const double y = 0.2126390 * rgb[0] + 0.7151687 * rgb[1] + 0.0721923 * rgb[2];
    const double z = 0.0193308 * rgb[0] + 0.1191948 * rgb[1] + 0.9505322 * rgb[2];
    auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
    const double a = 500 * (f(x / 0.9504559) - f(y)), b = 200 * (f(y) - f(z / 1.0890578));
    hue = std::atan2(b, a) * 180 / M_PI;
    chroma = std::hypot(a, b);
}

double LinearOfSrgb(double byte) {
    const double e = byte / 255;
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

double Prime709(double l) {
    const double a = 1.09929682680944, b = 0.018053968510807;
    const double m = std::fabs(l);
    const double e = m < b ? 4.5 * m : a * std::pow(m, 0.45) - (a - 1);
    return l < 0 ? -e : e;
}

// Hue through the shoulder and the fit: light colours (the light skin tone
// sRGB 255, 224, 196 among them) lit from their own value up to twice it
// keep their CIELAB hue within 2 degrees; colours outside sRGB (the
// primaries and secondaries of wider spaces, in BT.709 light) within 5,
// where a straight line towards grey in linear light turns them by up to 19.
TEST(Rendering, HueHoldsThroughTheShoulderAndTheFit) {
    const double light[][3] = {{255, 224, 196}, {230, 190, 160}, {250, 250, 120},
                               {200, 230, 250}, {240, 200, 230}, {224, 172, 140}};
    for (const auto& c : light) {
        for (double gain = 1.0; gain <= 2.0; gain += 0.125) {
            const double lin[3] = {gain * LinearOfSrgb(c[0]), gain * LinearOfSrgb(c[1]),
                                   gain * LinearOfSrgb(c[2])};
            const double prime[3] = {Prime709(lin[0]), Prime709(lin[1]), Prime709(lin[2])};
            if (std::max({prime[0], prime[1], prime[2]}) > 1.402) continue;
            double out[3], back[3], h0, c0, h1, c1;
            pcd::renderPixel(prime, out);
            for (int k = 0; k < 3; ++k) back[k] = LinearOfSrgb(out[k]);
            HueChroma(lin, h0, c0);
            HueChroma(back, h1, c1);
            EXPECT_NEAR(std::remainder(h1 - h0, 360.0), 0.0, 2.0)
                << c[0] << " " << c[1] << " " << c[2] << " x" << gain;
        }
    }
    // Display P3's and Rec. 2020's primaries and secondaries as BT.709 light.
    const double wide[][3] = {{1.2249, -0.0420, -0.0197}, {-0.2247, 1.0419, -0.0786},
                              {-0.0502, -0.0197, 1.0979}, {1.6605, -0.1246, -0.0182},
                              {-0.5876, 1.1329, -0.1006}, {-0.0728, -0.0083, 1.1187},
                              {1.0733, 1.0083, -0.1188},  {-0.6604, 1.1246, 1.0182},
                              {1.5877, -0.1329, 1.1006},  {0.6, 0.05, -0.05}};
    for (const auto& c : wide) {
        for (double gain : {0.2, 0.5, 0.9}) {
            const double lin[3] = {gain * c[0], gain * c[1], gain * c[2]};
            const double prime[3] = {Prime709(lin[0]), Prime709(lin[1]), Prime709(lin[2])};
            double out[3], back[3], h0, c0, h1, c1;
            pcd::renderPixel(prime, out);
            for (int k = 0; k < 3; ++k) back[k] = LinearOfSrgb(out[k]);
            HueChroma(lin, h0, c0);
            HueChroma(back, h1, c1);
            EXPECT_NEAR(std::remainder(h1 - h0, 360.0), 0.0, 5.0)
                << c[0] << " " << c[1] << " " << c[2] << " x" << gain;
            EXPECT_LT(c1, c0) << "brought in by its chroma";
        }
    }
}

// The light skin tone at sRGB 255, 224, 196: its red channel at white goes
// through the shoulder as a white does (to 246), and green and blue are
// scaled with it, so its hue holds (the shoulder on each channel alone made
// it 246, 224, 195, ten degrees towards yellow).
TEST(Rendering, LightSkinToneGoesThroughTheShoulderWhole) {
    const double lin[3] = {1.0, LinearOfSrgb(224), LinearOfSrgb(196)};
    const double prime[3] = {Prime709(lin[0]), Prime709(lin[1]), Prime709(lin[2])};
    double out[3], back[3], h0, c0, h1, c1;
    pcd::renderPixel(prime, out);
    EXPECT_NEAR(out[0], pcd::renderChannel(1.0), 1e-9);
    EXPECT_LT(out[1], 223.5);
    EXPECT_LT(out[2], 195.5);
    for (int k = 0; k < 3; ++k) back[k] = LinearOfSrgb(out[k]);
    HueChroma(lin, h0, c0);
    HueChroma(back, h1, c1);
    EXPECT_NEAR(h1, h0, 0.01);
}

// A channel alone (a grey's) clips: nothing below 0 or above 255, and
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
        ASSERT_EQ(carried.logLight[i], computed->logLight[i]) << "logLight[" << i << "]";
        ASSERT_EQ(carried.logGain[i], computed->logGain[i]) << "logGain[" << i << "]";
    }
    EXPECT_EQ(carried.plainTop, computed->plainTop);
    for (int i = 0; i < pcd::kLogEntries; ++i)
        ASSERT_EQ(int{carried.logByte[i]}, int{computed->logByte[i]}) << "logByte[" << i << "]";
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(carried.logSteps[i], computed->logSteps[i]) << "logSteps[" << i << "]";
    for (int i = 0; i < 9; ++i) {
        ASSERT_EQ(carried.toXyz[i], computed->toXyz[i]) << "toXyz[" << i << "]";
        ASSERT_EQ(carried.fromXyz[i], computed->fromXyz[i]) << "fromXyz[" << i << "]";
    }
}

}  // namespace
