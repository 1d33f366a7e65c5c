// The rendering of Photo YCC as 8-bit sRGB, its tables, and the 16-bit
// read's conversion.
#ifndef OVPCD_PLATFORM_PCDLIB_COLOUR_RENDER_H
#define OVPCD_PLATFORM_PCDLIB_COLOUR_RENDER_H

#include <cstddef>
#include <cstdint>

namespace pcd {

// The rendering is colour-managed: a pack holds Photo YCC, which is defined on
// scene light with BT.709 primaries and D65 white, and the bytes delivered are
// sRGB, whose primaries and white are the same. So no primaries are mixed,
// and the steps that must look at the whole colour (the shoulder and the
// gamut) scale or mix the channels together, keeping the hue:
//
//   1. Y, C1, C2 back to R'G'B' by the definition (reference white is 1):
//        Y' = 1.402 Y / 255, C1 = (C1_8 - 156) / 111.40, C2 = (C2_8 - 137) / 135.64
//        R' = Y' + C2, B' = Y' + C1, G' = Y' - (0.114 C1 + 0.299 C2) / 0.587
//      Nothing is clipped here: bright saturated colours give values above
//      1.402 and below 0.
//   2. R'G'B' to scene-linear light by the inverse of the BT.709 transfer,
//      extended to negative values by symmetry as the definition extends it.
//      The transfer's constants are taken at full precision (kTransferAlpha,
//      kTransferBeta; 1.099 and 0.018 are their rounding): with the rounded
//      ones the two pieces do not meet, and the inverse would step down by
//      0.3 % where they join, so a grey ramp would darken there.
//   3. The highlight shoulder works on the value V, the largest of the three
//      channels' linear light: above kShoulderStart (80 % of reference
//      white, sRGB about 231) the curve shoulder() rolls the headroom into
//      the top codes, and all three channels are scaled by shoulder(V) / V.
//      Scaling keeps the chromaticity, so the hue holds through the
//      highlights (CIELAB's hue exactly: its a* and b* scale together). Of
//      the measures of lightness the value is the one that leaves no channel
//      above white, so the shoulder alone brings every highlight into the
//      gamut; on luminance a saturated green brighter than white would still
//      stand above 1, and bringing it in at its lightness would whiten it.
//      A grey's value is its channels': linear light up to kShoulderTop
//      (about 2 x white, Y8 = 255 on a grey) lands in kShoulderStart .. 1,
//      and everything below the shoulder is untouched. The curve's slope
//      starts at 1 (no kink where it begins) and eases towards
//      kShoulderFloor, never reaching 0, so a grey ramp keeps climbing up to
//      255 instead of stopping on a plateau of 255s. Reference white (Y8
//      about 182) comes out at 246, a white rather than the grey a plain clip
//      of the headroom would leave it at.
//   4. A colour outside sRGB's gamut (a channel below 0 once shouldered)
//      moves towards the grey of its own lightness at its own
//      CIELAB hue (L* and h kept, chroma reduced) just far enough that every
//      channel fits, found by bisection on the chroma. A straight line in
//      linear RGB towards the grey would keep the dominant wavelength but
//      turn the CIELAB hue of strong reds and greens by up to 19 degrees,
//      and a clip of each channel on its own turns it as well. Within
//      kGamutMargin of the gamut a channel is clipped on its own: the pack's
//      quantisation puts colours on sRGB's edge (its saturated primaries) a
//      little outside, and bringing them in by chroma would lift their dark
//      channels off 0 by up to 13 levels, where the clip of so little turns
//      no hue that shows. Beyond the margin the chroma is reduced until the
//      colour lies within it, and the rest clipped. A colour whose
//      luminance is 0 or less is black.
//   5. Linear light to an sRGB byte.
//
// A picture encoded by the definition from an sRGB source below the shoulder
// therefore comes back as that source, up to the quantisation of the pack.
constexpr double kLumaFactor = 1.402 / 255.0;
constexpr double kC1Factor = 1.0 / 111.40;
constexpr double kC2Factor = 1.0 / 135.64;
constexpr int kC1Neutral = 156;
constexpr int kC2Neutral = 137;
constexpr double kGreenFromC1 = 0.114 / 0.587;
constexpr double kGreenFromC2 = 0.299 / 0.587;

constexpr double kTransferAlpha = 1.09929682680944;
constexpr double kTransferBeta = 0.018053968510807;  // 4.5 beta = alpha beta^0.45 - (alpha - 1)

constexpr double kShoulderStart = 0.8;
constexpr double kShoulderFloor = 0.04;
// BT.709 luminance of linear R, G, B (the lightness a colour keeps when
// brought into the gamut): the red and blue weights (green's is what is
// left, 0.7152).
constexpr double kLuminanceRed = 0.2126;
constexpr double kLuminanceBlue = 0.0722;
// Scene-linear light of R' = 1.402, the largest luma a pack stores.
double shoulderTop();

// Step 2: R' (or G', B') to scene-linear light.
double sceneLinear(double v);
// Step 3: the shoulder, for linear light of any value (identity below the start,
// 1 from the top on).
double shoulder(double linear);
// Step 4 without the rounding: linear light to the sRGB scale 0 .. 255.
double srgbFromLinear(double linear);
// Steps 2, 3 and 5 for a grey (or one channel alone): R' to the sRGB value
// before rounding.
double renderChannel(double v);
// Steps 3 and 4 on scene-linear R, G, B in place: the shouldered colour,
// brought into sRGB's gamut.
void shoulderAndFit(double rgb[3]);
// Step 4's margin in linear light: half a step of a pack's C2 byte at R' = 0
// is about 0.0016 of light; twice that covers the rounding of all three.
constexpr double kGamutMargin = 0.003;
// The chroma bisection of step 4: halvings of the share of chroma kept
// (a millionth of it at the end: a channel that ends near 0, where the sRGB
// encoding is steepest, still lands within a fraction of a level).
constexpr int kFitHalvings = 20;
// Step 4 alone: `rgb` (linear, luminance `luminance` in 0 .. 1) to within the margin of 0 .. 1
// by CIELAB chroma at constant L* and hue (BT.709 primaries, D65 white).
void fitTowardsGrey(double rgb[3], double luminance);
// Steps 2 to 5 for a whole pixel: R', G', B' to sRGB values before rounding.
void renderPixel(const double rgbPrime[3], double srgb[3]);

// Fixed point of the tables: each matrix term carries 18 fraction bits of R',
// the curve table is indexed in steps of 1/4096 of R' starting at kCurveLow.
constexpr int kTableFractionBits = 18;
constexpr int kCurveFractionBits = 12;
constexpr double kCurveLow = -1.5;    // below the smallest possible B' (-1.4004)
constexpr double kCurveHigh = 2.375;  // above the largest possible B' (2.2907)
constexpr int kCurveEntries =
    static_cast<int>((kCurveHigh - kCurveLow) * (1 << kCurveFractionBits));
// A channel sum shifted right by this is its curve index.
constexpr int kCurveIndexShift = kTableFractionBits - kCurveFractionBits;

// The three channel sums travel in one 64-bit word, 21 bits each: B in bits
// 0-20, G in 21-41, R in 42-62. A term's table entry holds its contribution to
// every channel (two's complement, wrapping), so one addition per term does
// three channels; since each finished channel sum lies in 0 .. 2^21 - 1 (the
// luma table carries the curve table's offset and the index rounding), the
// lanes separate again without carries between them.
constexpr int kLaneBits = 21;
constexpr uint64_t kLaneMask = (uint64_t{1} << kLaneBits) - 1;
static_assert((kCurveHigh - kCurveLow) * (1 << kTableFractionBits) <=
              static_cast<double>(kLaneMask));

// The curve index of R' = 0.
constexpr int kCurveZero = static_cast<int>(-kCurveLow * (1 << kCurveFractionBits));
// Pixels the shoulder acts on are scaled in the log domain, where the gain
// is an addition of integers: log2 of light in fixed point with
// kLogFractionBits fraction bits, whose top bits (a step of 1/256, 0.27 %
// of light, less than the narrowest byte's 0.9 % at the top) index the byte
// table; one comparison with the byte's own step makes it exact. The table
// reaches from log2 = -kLogRange (far below byte 1, and below the log of
// light 0 with any gain) to a little above 0 (rounding at white).
constexpr int kLogFractionBits = 16;
constexpr int kLogIndexShift = kLogFractionBits - 8;
constexpr int kLogRange = 72;
constexpr int kLogEntries = (kLogRange + 1) << 8;
constexpr int32_t kLogOfZero = -64 * (1 << kLogFractionBits);

struct ColorTables {
    uint64_t y[256];   // Y' in all three lanes, plus offset and rounding
    uint64_t c1[256];  // B: C1, G: -0.194 C1
    uint64_t c2[256];  // R: C2, G: -0.509 C2
    // The byte of one channel alone: the whole rendering of a pixel whose
    // three indices lie in kCurveZero .. plainTop (linear light 0 .. the
    // shoulder's start, so neither the shoulder nor the gamut acts on it).
    uint8_t curve[kCurveEntries];
    int32_t plainTop;
    // For the other pixels, in the fixed point above: log2 of the magnitude
    // of each index's scene light (kLogOfZero at 0),
    int32_t logLight[kCurveEntries];
    // log2 of the shoulder's gain shoulder(V) / V for a largest channel of
    // that index (0 up to plainTop),
    int32_t logGain[kCurveEntries];
    // the byte of light whose log2 is -kLogRange + i / 256,
    uint8_t logByte[kLogEntries];
    // log2 of the light at which byte k becomes k + 1 (the last: above all),
    int32_t logSteps[256];
    // and XYZ of BT.709 linear light (D65, Y of white 1) and back, row-major.
    float toXyz[9];
    float fromXyz[9];
};

// The tables the conversion uses: constant data, the values of
// computeColorTables() as make_color_tables wrote them into colortables.inc.
const ColorTables& colorTables();

// The tables computed from the rendering above in double precision (pow and
// exp). Not part of the library: built into the static core for the table
// generator and the test that holds the checked-in tables to it.
ColorTables computeColorTables();

// Converts n full-resolution Y, C1, C2 samples to n B, G, R triplets.
void convertRowBgr(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int32_t n, uint8_t* out);

// The 16-bit read's conversion (Linux build): n Y, C1, C2 triplets to n
// R', G', B' triplets on the scale 0 .. 65535 = 0 .. 1.402 x white, clipped.
void convertRowRgb16(const uint8_t* ycc, int32_t n, uint16_t* out);

}  // namespace pcd

#endif
