/*
 * The Photo CD access library as the filter reaches it. The library
 * exports these by ordinal (given beside each); every call returns a
 * 16-bit status, 0 for success.
 */
#ifndef OVPCD_SERVICES_PCDLIB_H
#define OVPCD_SERVICES_PCDLIB_H

#include <stdint.h>

#include "services/winmem.h"

#if defined(_WIN32) && !defined(_WIN64)
#define PCDLIB_CALL __stdcall
#else
#define PCDLIB_CALL
#endif

#if defined(_WIN32)
#define PCDLIB_API
#else
#define PCDLIB_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t PcdStatus;

/* The library's statuses (0 is success). A caller that tells causes apart
 * needs only these two: memory that could not be had is worth retrying,
 * damaged data is not. */
#define PCD_STATUS_OK 0
#define PCD_STATUS_NO_SUCH_FILE 1
#define PCD_STATUS_NOT_A_PACK 2
#define PCD_STATUS_CORRUPT 3
#define PCD_STATUS_LEVEL_ABSENT 4
#define PCD_STATUS_BAD_RECTANGLE 5
#define PCD_STATUS_BAD_ARGUMENT 6
#define PCD_STATUS_NO_MEMORY 7

/* The name of a status ("PCD_STATUS_CORRUPT"), for messages that report
 * one; null for a value the library never returns. */
static inline const char* pcdStatusName(PcdStatus status) {
    switch (status) {
    case PCD_STATUS_OK: return "PCD_STATUS_OK";
    case PCD_STATUS_NO_SUCH_FILE: return "PCD_STATUS_NO_SUCH_FILE";
    case PCD_STATUS_NOT_A_PACK: return "PCD_STATUS_NOT_A_PACK";
    case PCD_STATUS_CORRUPT: return "PCD_STATUS_CORRUPT";
    case PCD_STATUS_LEVEL_ABSENT: return "PCD_STATUS_LEVEL_ABSENT";
    case PCD_STATUS_BAD_RECTANGLE: return "PCD_STATUS_BAD_RECTANGLE";
    case PCD_STATUS_BAD_ARGUMENT: return "PCD_STATUS_BAD_ARGUMENT";
    case PCD_STATUS_NO_MEMORY: return "PCD_STATUS_NO_MEMORY";
    default: break;
    }
    return 0;
}
typedef struct PcdImage* PcdHandle;

/* The rectangle handed to the reads: four signed 16-bit bounds. */
typedef struct LevelRect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
} LevelRect;

#define PCD_ORD_READ_AREA 2
#define PCD_ORD_READ_WHOLE 3
#define PCD_ORD_OPEN 5
#define PCD_ORD_CLOSE 6
#define PCD_ORD_APPLY_ORIENTATION 7
#define PCD_ORD_QUERY_LEVEL 27
#define PCD_ORD_SELECT_LEVEL 28
#define PCD_ORD_QUERY_FORMAT 29
#define PCD_ORD_FREE_WHOLE 61
#define PCD_ORD_QUERY_ORIENTATION 79

PCDLIB_API PcdStatus PCDLIB_CALL PcdOpen(const char* fileName, PcdHandle* handle);
PCDLIB_API PcdStatus PCDLIB_CALL PcdClose(PcdHandle handle);
PCDLIB_API PcdStatus PCDLIB_CALL PcdSelectLevel(PcdHandle handle, int32_t level);
PCDLIB_API PcdStatus PCDLIB_CALL PcdQueryLevel(PcdHandle handle, int32_t* level);
PCDLIB_API PcdStatus PCDLIB_CALL PcdQueryFormat(PcdHandle handle, int32_t* format);
PCDLIB_API PcdStatus PCDLIB_CALL PcdQueryOrientation(PcdHandle handle, int32_t* orientation);
PCDLIB_API PcdStatus PCDLIB_CALL PcdApplyOrientation(PcdHandle handle, int32_t orientation);
/* Rows top..bottom-1, columns left..right-1; buffer row 0 holds row bottom-1. */
PCDLIB_API PcdStatus PCDLIB_CALL PcdReadArea(PcdHandle handle, const LevelRect* rect,
                                             uint8_t* buffer, int32_t stride);
/* A global memory block: BITMAPINFOHEADER, biClrUsed palette entries, rows bottom first. */
PCDLIB_API PcdStatus PCDLIB_CALL PcdReadWhole(PcdHandle handle, const LevelRect* rect,
                                              HGLOBAL* memory);
PCDLIB_API PcdStatus PCDLIB_CALL PcdFreeWhole(HGLOBAL memory);

#ifdef __cplusplus
}
#endif

#endif
