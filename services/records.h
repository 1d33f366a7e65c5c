/*
 * OVPCD: the records and constants that the filter shares with the outside
 * libraries it drives, apart from the filter's own interface: the level
 * ladder (the Photo CD library's levels) and the host's bitmap with its
 * palette entries (which the kernel fills). The filter's chief header
 * includes this one, so hosts see one whole interface; the stand-ins of the
 * outside libraries include only this.
 */
#ifndef OVPCD_SERVICES_RECORDS_H
#define OVPCD_SERVICES_RECORDS_H

/* clang-format off */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PCD_LEVEL_COUNT 6
#define PCD_PALETTE_SIZE 256

/* The level ladder: level 0 is 96 x 64 as stored, before any orientation,
 * and every level above doubles both sides (PCD_LEVEL_LADDER in C++). */
#define PCD_LEVEL0_WIDTH 96
#define PCD_LEVEL0_HEIGHT 64

/* A palette entry: three colour bytes, then a byte that stays 0. */
typedef struct PaletteEntry {
    uint8_t c0;
    uint8_t c1;
    uint8_t c2;
    uint8_t reserved;
} PaletteEntry;

/* The host's bitmap that receives a loaded picture. Its palette reaches
 * it only through the kernel, which stores into the host's `palette`. */
typedef struct BitmapDescriptor {
    uint32_t hostStructSize;          /* host-owned */
    PaletteEntry* palette;            /* host-owned: palette storage, 256 entries */
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t hostStride;               /* host-owned */
    int32_t colorCount;
    int32_t hostPaletteCapacity;      /* host-owned */
    int32_t viewPerspective;
    int32_t colorOrder;
} BitmapDescriptor;

/* The size of one level. */
typedef struct Dimension {
    int32_t width;
    int32_t height;
} Dimension;

#ifdef __cplusplus
}

#include <array>

namespace ovpcd {

// Each level's size as the file stores it, before any orientation.
inline constexpr std::array<Dimension, PCD_LEVEL_COUNT> PCD_LEVEL_LADDER = [] {
    std::array<Dimension, PCD_LEVEL_COUNT> ladder{};
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level)
        ladder[level] = Dimension{PCD_LEVEL0_WIDTH << level, PCD_LEVEL0_HEIGHT << level};
    return ladder;
}();

static_assert(PCD_LEVEL_LADDER[5].width == 3072 && PCD_LEVEL_LADDER[5].height == 2048);

}  // namespace ovpcd
#endif

/* clang-format on */
#endif
