// Internals of the pixel path: chroma interpolation of one row, Photo YCC to
// 8-bit sRGB conversion, and the highlight curve.
#ifndef OVPCD_PLATFORM_PCDLIB_RENDER_H
#define OVPCD_PLATFORM_PCDLIB_RENDER_H

#include <cstddef>
#include <cstdint>

#include "platform/pcdlib/pack.h"

namespace pcd {

// Interpolates pairs first .. first+count-1 of one output row of a chroma plane
// w samples wide into 2*count values. a is the chroma row k; b is row k+1 for
// the odd output row 2k+1 (or row k again at the bottom edge), and a itself for
// the even row 2k.
void interpolateRow(const uint8_t* a, const uint8_t* b, int32_t w, int32_t first, int32_t count,
                    uint8_t* out);

// The 96 x 64 level: Base/16 with every 2x2 block of each plane averaged.
Status makeLevel0Planes(const PackFile& file, YccPlanes& planes);

// True when planes have exactly the geometry of the level.
bool planesFit(const YccPlanes& planes, int32_t level);

// ---- Colour ---------------------------------------------------------------
//
// Photo YCC to R'G'B':
//   R' = 1.3584 Y + 1.8215 (C2 - 137)
//   G' = 1.3584 Y - 0.4302726 (C1 - 156) - 0.9271435 (C2 - 137)
//   B' = 1.3584 Y + 2.2179 (C1 - 156)
// R'G'B' run up to 1.3584 * 255 = 346.392 for a white and beyond it for bright
// saturated colours. The highlight curve maps them to bytes:
//   v <= 0            -> 0
//   0 <= v <= K       -> v                        (K = 200, the knee)
//   K <  v <  T       -> K + x / (1 + x / D),     x = v - K, T = 346.392
//   v >= T            -> 255
// with D = (T - K) (255 - K) / ((T - K) - (255 - K)) = 88.10, chosen so the curve
// reaches 255 exactly at T. Its slope 1 / (1 + x / D)^2 is 1 at the knee (so
// the curve is C1-continuous there), falls smoothly to 0.141 at T and is never
// 0, so the curve is strictly increasing on 0..T: highlights keep their
// gradation instead of clipping, and the output is neither a hard clip nor
// a linear rescale (everything below the knee is left as it is).
// The byte is the curve's value rounded to the nearest integer.
constexpr double kCurveKnee = 200.0;
constexpr double kCurveTop = 1.3584 * 255.0;
constexpr double kCurveD =
    (kCurveTop - kCurveKnee) * (255.0 - kCurveKnee) / ((kCurveTop - kCurveKnee) - (255.0 - kCurveKnee));

// The continuous curve (before rounding to a byte).
double highlightCurve(double v);

// Fixed point of the tables: each matrix term carries 10 fraction bits, the
// curve table is indexed in steps of 1/16 starting at kCurveLow.
constexpr int kTableFractionBits = 10;
constexpr int kCurveFractionBits = 4;
constexpr int kCurveLow = -352;   // below the smallest possible B' (-346.0)
constexpr int kCurveHigh = 576;   // above the largest possible B' (566.0)
constexpr int kCurveEntries = (kCurveHigh - kCurveLow) << kCurveFractionBits;

// The three channel sums travel in one 64-bit word, 21 bits each: B in bits
// 0-20, G in 21-41, R in 42-62. A term's table entry holds its contribution to
// every channel (two's complement, wrapping), so one addition per term does
// three channels; since each finished channel sum lies in 0 .. 2^21 - 1 (the
// luma table carries the curve table's offset and the index rounding), the
// lanes separate again without carries between them.
constexpr int kLaneBits = 21;
constexpr uint64_t kLaneMask = (uint64_t{1} << kLaneBits) - 1;
static_assert((static_cast<uint64_t>(kCurveHigh - kCurveLow) << kTableFractionBits) <= kLaneMask);

struct ColorTables {
    uint64_t y[256];   // 1.3584 Y in all three lanes, plus offset and rounding
    uint64_t c1[256];  // B: 2.2179 (C1 - 156), G: -0.4302726 (C1 - 156)
    uint64_t c2[256];  // R: 1.8215 (C2 - 137), G: -0.9271435 (C2 - 137)
    uint8_t curve[kCurveEntries];
};

// Built once, thread-safely, on first use; constant afterwards.
const ColorTables& colorTables();

// Converts n full-resolution Y, C1, C2 samples to n B, G, R triplets.
void convertRowBgr(const uint8_t* y, const uint8_t* c1, const uint8_t* c2, int32_t n, uint8_t* out);

}  // namespace pcd

#endif
