// The perspective and format rules that the description and the load
// share; the level ladder itself is in the chief header.
#ifndef OVPCD_INSPECT_LADDER_H
#define OVPCD_INSPECT_LADDER_H

#include <cstdint>

#include "filter/ovpcd.h"

namespace ovpcd {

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
