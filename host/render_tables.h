// The host renderer's tables that no rendering choice changes, carried as
// constant data (host/render_tables.inc, written by make_render_tables from
// computeRenderTables()): computing them took some twenty thousand powers,
// more time than a Base picture takes to render.
#ifndef OVPCD_HOST_RENDER_TABLES_H
#define OVPCD_HOST_RENDER_TABLES_H

#include <cstddef>
#include <cstdint>

namespace pcdhost {

// Entries of the tables, in steps of 1/4096 (R' for the light, light for
// the others).
inline constexpr int kRenderStepBits = 12;
inline constexpr double kRenderLow = -1.5;    // below the smallest R', G' or B' a pack gives
inline constexpr double kRenderHigh = 2.375;  // above the largest
inline constexpr double kEncodeTop = 2.0;     // the 16-bit table's light: beyond 1.402's
inline constexpr double kRenderShoulderStart = 0.8;
// The entry of R' = 0 in the renderer's table of light.
inline constexpr size_t kLinearZero = static_cast<size_t>(-kRenderLow * (1 << kRenderStepBits));
inline constexpr size_t kLinearEntries =
    static_cast<size_t>((kRenderHigh - kRenderLow) * (1 << kRenderStepBits)) + 2;
inline constexpr size_t kGainEntries =
    static_cast<size_t>((kEncodeTop + 0.05 - kRenderShoulderStart) * (1 << kRenderStepBits)) + 2;
inline constexpr size_t kEncode16Entries =
    static_cast<size_t>(kEncodeTop * (1 << kRenderStepBits)) + 2;
inline constexpr size_t kEncode8Entries = 65537;  // light i / 65536, 0 .. 1
inline constexpr int kRenderSpaces = 4;           // in ColourSpace's order

struct RenderTables {
    // Scene light of R' = i / 4096 (the light is odd in R': the renderer
    // mirrors it below 0).
    float lightAbove[kLinearEntries - kLinearZero];
    // The shoulder's gain at light kRenderShoulderStart + i / 4096.
    float gain[kGainEntries];
    // Light i / 4096 to the 16-bit code value (the BT.709 transfer, 0 ..
    // 65535 = 0 .. 1.402).
    float encode16[kEncode16Entries];
    // Each space's 8-bit encoding of light i / 65536 is a staircase of 256
    // steps: where byte b's step starts (byteStart[space][256] is the end).
    uint32_t byteStart[kRenderSpaces][257];
};

// The tables worked out (slow; the generator and the tests).
RenderTables computeRenderTables();

// The carried tables.
const RenderTables& renderTables();

}  // namespace pcdhost

#endif
