// What the filter reads into the library's format and orientation codes;
// the description and the load share these rules.
#ifndef OVPCD_INSPECT_CODES_H
#define OVPCD_INSPECT_CODES_H

#include <cstdint>

#include "filter/ovpcd.h"

namespace ovpcd {

// Format codes whose pixels are 8-bit palette indices.
inline constexpr int32_t kFormatPaletteRamp = 10;
inline constexpr int32_t kFormatPaletteZero = 13;

constexpr bool isPaletteFormat(int32_t formatCode) {
    return formatCode == kFormatPaletteRamp || formatCode == kFormatPaletteZero;
}

// Orientation codes with this bit set are delivered bottom row first.
inline constexpr int32_t kOrientationBottomFirstBit = 4;

constexpr int32_t perspectiveFor(int32_t orientation) {
    return (orientation & kOrientationBottomFirstBit) != 0 ? PERSPECTIVE_BOTTOM_FIRST
                                                           : PERSPECTIVE_TOP_FIRST;
}

// Only these two codes turn the picture a quarter, exchanging its sides.
constexpr bool exchangesSides(int32_t orientation) {
    return orientation == 4 || orientation == 7;
}

}  // namespace ovpcd

#endif
