// The six Photo CD resolution levels and the perspective and format rules
// that the description and the load share.
#ifndef OVPCD_INSPECT_LADDER_H
#define OVPCD_INSPECT_LADDER_H

#include <array>
#include <cstdint>

#include "filter/ovpcd.h"

namespace ovpcd {

// Each level's size as the file stores it, before any orientation:
// 96 x 64 with both sides doubled once per level.
inline constexpr std::array<Dimension, PCD_LEVEL_COUNT> PCD_LEVEL_LADDER = {{
    {96, 64}, {192, 128}, {384, 256}, {768, 512}, {1536, 1024}, {3072, 2048},
}};

static_assert([] {
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        if (PCD_LEVEL_LADDER[level].width != (96 << level)) return false;
        if (PCD_LEVEL_LADDER[level].height != (64 << level)) return false;
    }
    return true;
}());

// Format codes whose pixels are 8-bit palette indices.
inline constexpr int32_t PCD_FORMAT_PALETTE_RAMP = 10;
inline constexpr int32_t PCD_FORMAT_PALETTE_ZERO = 13;

constexpr bool IsPaletteFormat(int32_t formatCode) {
    return formatCode == PCD_FORMAT_PALETTE_RAMP || formatCode == PCD_FORMAT_PALETTE_ZERO;
}

// Orientation codes with this bit set are delivered bottom row first.
inline constexpr int32_t ORIENTATION_BOTTOM_FIRST_BIT = 4;

constexpr int32_t PerspectiveFor(int32_t orientation) {
    return (orientation & ORIENTATION_BOTTOM_FIRST_BIT) != 0 ? PERSPECTIVE_BOTTOM_FIRST
                                                             : PERSPECTIVE_TOP_FIRST;
}

// Only these two codes turn the picture a quarter, exchanging its sides.
constexpr bool ExchangesSides(int32_t orientation) {
    return orientation == 4 || orientation == 7;
}

}  // namespace ovpcd

#endif
