/*
 * The 16-bit read of the Photo CD access library stand-in (Linux build
 * only), and its report of a level's damage below.
 *
 * This export is outside the filter's operations: the filter never calls it
 * and the Windows library's export table does not hold it. A host that
 * wants more than the filter's 24-bit pictures opens the library itself and
 * reads through it, on a handle from PcdOpen with the level selected and
 * the orientation applied as for PcdReadArea.
 *
 * Rows top..bottom-1, columns left..right-1 of the picture; buffer row 0
 * holds row bottom-1, rows strideBytes apart (a multiple of 2, at least
 * 6 x width). Each pixel is R, G, B as native-endian 16-bit values: the
 * R'G'B' of Photo YCC by its definition (BT.709 primaries, D65 white, the
 * BT.709 transfer; no rendering), scaled linearly so that 0 .. 1.402 x
 * reference white (the whole luma range of a pack) is 0 .. 65535: reference
 * white is 46744 and Y8 = 255 on a grey is 65535. Channels below 0 (outside
 * the gamut of the primaries) are clipped to 0, and channels above 1.402
 * (saturated colours brighter than the top of the luma range) to 65535.
 *
 * Statuses as for PcdReadArea: PCD_STATUS_BAD_ARGUMENT for a null pointer
 * or a bad stride, PCD_STATUS_BAD_RECTANGLE for a rectangle outside the
 * picture, and the statuses of decoding the level.
 */
#ifndef OVPCD_PLATFORM_PCDLIB_PCDLIB_DEEP_H
#define OVPCD_PLATFORM_PCDLIB_PCDLIB_DEEP_H

#include <stdint.h>

#include "services/pcdlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The R'G'B' value of reference white on the 16-bit scale (65535 / 1.402). */
#define PCD_DEEP_WHITE 46744

PCDLIB_API PcdStatus PCDLIB_CALL PcdReadArea16(PcdHandle handle, const LevelRect* rect,
                                               uint16_t* buffer, int32_t strideBytes);

/*
 * Why a level cannot be read, for reports (also outside the filter's
 * operations, Linux only). PcdQueryCondition selects `level` on the handle
 * as PcdSelectLevel does and returns the same status; for
 * PCD_STATUS_CORRUPT it says where the damage is.
 */
#define PCD_DAMAGE_NONE 0   /* the level can be read, or is not there at all */
#define PCD_DAMAGE_CUT 1    /* the file ends inside the level, at byte fileBytes */
#define PCD_DAMAGE_TABLES 2 /* its code tables cannot be read */
#define PCD_DAMAGE_ROWS 3   /* rows are missing: its row stream is damaged before its end */

typedef struct PcdLevelCondition {
    int32_t damage;       /* PCD_DAMAGE_* */
    int32_t damagedLevel; /* where the damage lies: the level, or 4 for a 16Base
                             built on a damaged 4Base; -1 for none */
    uint64_t fileBytes;   /* the size of the file */
} PcdLevelCondition;

PCDLIB_API PcdStatus PCDLIB_CALL PcdQueryCondition(PcdHandle handle, int32_t level,
                                                   PcdLevelCondition* condition);

/*
 * Salvage (also outside the filter's operations, Linux only): selects a
 * Huffman-coded level (4 or 5) that is cut or damaged part way, as far as
 * it decodes, for PcdReadArea and PcdReadArea16. Every row its stream gave
 * whole is the level's own; the others are the level below interpolated,
 * as the decode predicts them. filledRows, when not null, receives one
 * byte per stored row of the level (1024 or 2048): 1 where the row was
 * filled, 2 where only its colour was (16Base chroma lost, luma whole). A level that reads whole is selected as by PcdSelectLevel, with
 * no row filled. PCD_STATUS_CORRUPT when nothing of the level decodes
 * (or for a damaged stored level); the statuses of PcdSelectLevel.
 */
PCDLIB_API PcdStatus PCDLIB_CALL PcdSelectSalvaged(PcdHandle handle, int32_t level,
                                                   uint8_t* filledRows);

/* The same rectangle as the pack holds it, for hosts that render it
 * themselves (into wider gamuts than the 16-bit read's scale keeps): each
 * pixel is Y, C1, C2 as three bytes, the chroma interpolated to every pixel
 * as for the other reads; buffer row 0 holds row bottom-1, rows strideBytes
 * apart (at least 3 x width). The statuses of PcdReadArea16. */
PCDLIB_API PcdStatus PCDLIB_CALL PcdReadAreaYcc(PcdHandle handle, const LevelRect* rect,
                                                uint8_t* buffer, int32_t strideBytes);

#ifdef __cplusplus
}
#endif

#endif
