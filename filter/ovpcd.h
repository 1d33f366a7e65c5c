/*
 * OVPCD: Photo CD image filter.
 *
 * The one header that the filter, its hosts and its tests share: the
 * request records, the host records, the result codes, the row flags and
 * the constants of the filter interface. Every record is a plain C struct
 * owned by the host; members marked "host-owned" are never read or written
 * by the filter.
 *
 * Installed as <ovpcd/ovpcd.h> with <ovpcd/services/records.h> beside it;
 * they need nothing but <stdint.h> (and <array> from C++). A typical use, all on one thread:
 *
 *   fltGetRes          is it a pack, and which levels does it hold?
 *   fltInfo            describe it at one level; remembers that level
 *   fltLoad            deliver the rows at the level fltInfo remembered
 *
 * On Windows the system loader announces the library to itself through
 * DllMain; on Linux a host that loads it at run time does so through the
 * platform's module life cycle, and a program linked with it directly
 * calls DllMain(0, OVPCD_PROCESS_ATTACH, 0) once before the first
 * operation and DllMain(0, OVPCD_PROCESS_DETACH, 0) after the last.
 */
#ifndef OVPCD_FILTER_OVPCD_H
#define OVPCD_FILTER_OVPCD_H

/* Laid out by hand for the people who read its records: formatting tools
 * keep out. */
/* clang-format off */

#include <stdint.h>

/* The records and constants the filter shares with the outside libraries
 * (the level ladder, the bitmap the kernel fills, its palette entries). */
#include "services/records.h"

/* Calling convention of the exported operations and of the host's row
 * callback: stdcall on 32-bit Windows, the platform default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define OVPCD_CALL __stdcall
#else
#define OVPCD_CALL
#endif

/* Export decoration for the filter library itself. */
#if defined(_WIN32)
#define OVPCD_EXPORT
#else
#define OVPCD_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ----------------------------------------------------- */
#define FLT_SUCCESS 1
#define FLT_ERR_NO_MEMORY (-1)
#define FLT_ERR_READ (-7)
#define FLT_ERR_FORMAT (-9)
#define FLT_ERR_OPEN (-10)
#define FLT_ERR_BAD_ARGUMENT (-13)
#define FLT_ERR_NOT_SUPPORTED (-16)
#define FLT_ERR_BAD_BIT_DEPTH (-27)

/* Every result code with its symbolic name and its plain meaning, in one
 * table for the filter's callers, its host and its tests. A signature test
 * and a load report different causes with the same two codes, so those
 * carry a second meaning for a load; null where it is the same. */
typedef struct FltResultInfo {
    int32_t code;
    const char* name;
    const char* meaning;
    const char* loadMeaning;
} FltResultInfo;

static const FltResultInfo FLT_RESULT_TABLE[] = {
    {FLT_SUCCESS, "FLT_SUCCESS", "success", 0},
    {FLT_ERR_NO_MEMORY, "FLT_ERR_NO_MEMORY", "not enough memory to load the picture", 0},
    {FLT_ERR_READ, "FLT_ERR_READ", "the image pack could not be read (damaged or truncated file?)",
     "the image pack could not be read at this level (damaged or truncated file?)"},
    {FLT_ERR_FORMAT, "FLT_ERR_FORMAT", "not a Photo CD image pack (no Photo CD signature)",
     "the filter cannot deliver the pixel depth of this picture"},
    {FLT_ERR_OPEN, "FLT_ERR_OPEN", "the file cannot be opened (missing, or no permission to read it?)", 0},
    {FLT_ERR_BAD_ARGUMENT, "FLT_ERR_BAD_ARGUMENT", "the filter rejected the request as incomplete", 0},
    {FLT_ERR_NOT_SUPPORTED, "FLT_ERR_NOT_SUPPORTED", "the filter does not offer this operation", 0},
    {FLT_ERR_BAD_BIT_DEPTH, "FLT_ERR_BAD_BIT_DEPTH", "the filter cannot fill a bitmap of this pixel depth", 0},
};

#define FLT_RESULT_COUNT ((int)(sizeof FLT_RESULT_TABLE / sizeof FLT_RESULT_TABLE[0]))

/* The table's entry for a code, or null for a code the filter never
 * returns (a host callback's own result, say). */
static inline const FltResultInfo* fltResultInfo(int32_t code) {
    int i;
    for (i = 0; i < FLT_RESULT_COUNT; ++i)
        if (FLT_RESULT_TABLE[i].code == code) return &FLT_RESULT_TABLE[i];
    return 0;
}

/* ---- Row flags -------------------------------------------------------- */
#define ROWFLAG_ALWAYS 3
#define ROWFLAG_FIRST 4
#define ROWFLAG_LAST 8

/* ---- View perspective (which picture row is delivered first) ---------- */
#define PERSPECTIVE_TOP_FIRST 1
#define PERSPECTIVE_BOTTOM_FIRST 4

/* ---- Colour order of a bitmap ----------------------------------------- */
#define COLOR_ORDER_RGB 0
#define COLOR_ORDER_BGR 1

/* ---- Photo CD constants ----------------------------------------------- */
#define PCD_FORMAT_ID 57
/* Resolution levels run from PCD_LEVEL_MIN (96 x 64) to PCD_LEVEL_MAX
 * (3072 x 2048). In an InfoRequest, PCD_LEVEL_DEFAULT (any negative level)
 * asks for the level the pack opens at, which the description then names. */
#define PCD_LEVEL_MIN 0
#define PCD_LEVEL_MAX (PCD_LEVEL_COUNT - 1)
#define PCD_LEVEL_DEFAULT (-1)
#define SIGNATURE_OFFSET 2048
#define STRIP_BUDGET 65536
#define SLOT_NONE (-1)

/* Module notification reasons, as the Windows loader numbers them. */
#define OVPCD_PROCESS_DETACH 0
#define OVPCD_PROCESS_ATTACH 1
#define OVPCD_THREAD_ATTACH 2
#define OVPCD_THREAD_DETACH 3

/* Export ordinals of the filter library. */
#define OVPCD_ORD_DLLMAIN 1
#define OVPCD_ORD_INFO 100
#define OVPCD_ORD_LOAD 101
#define OVPCD_ORD_SAVE 102
#define OVPCD_ORD_GET_RES 103
#define OVPCD_ORD_ENUM_DIMENSIONS 105
#define OVPCD_ORD_GET_DIMENSION 107

/* Capacity of the description's compression text. */
#define OVPCD_COMPRESSION_CAPACITY 16

/* ---- Host records ----------------------------------------------------- */

/* The host's description of an image file at one level. The filter uses
 * seven members; the others belong to the host. */
typedef struct ImageDescription {
    uint32_t hostStructSize;          /* host-owned */
    int32_t formatId;
    char hostFormatName[8];           /* host-owned */
    int32_t width;
    int32_t height;
    int32_t hostPlanes;               /* host-owned */
    int32_t bitsPerPixel;
    uint32_t imageSize;
    int32_t hostResolution;           /* host-owned */
    char compression[OVPCD_COMPRESSION_CAPACITY];
    uint32_t hostFlags;               /* host-owned */
    int32_t viewPerspective;
    int32_t hostReserved[4];          /* host-owned */
} ImageDescription;

/* The host's row sink; a result other than 1 stops the load. */
typedef int32_t(OVPCD_CALL* RowCallback)(ImageDescription* description,
                                          BitmapDescriptor* bitmap,
                                          const uint8_t* row, int32_t flags,
                                          int32_t rowIndex, int32_t lineCount,
                                          void* userData);

/* ---- Request records -------------------------------------------------- */

/* File names are NUL-terminated 8-bit strings, handed unchanged to the
 * outside libraries. Every pointer a request carries must be valid for the
 * call; members marked "written" receive the results. */

typedef struct InfoRequest {
    const char* fileName;
    uint32_t hostFlags;               /* host-owned */
    ImageDescription* description;    /* written */
    void* hostContext;                /* host-owned */
    int32_t level;                    /* PCD_LEVEL_MIN..MAX, or PCD_LEVEL_DEFAULT */
} InfoRequest;

typedef struct DimensionRequest {
    int32_t* width;                   /* written */
    int32_t* height;                  /* written */
    int32_t level;
} DimensionRequest;

typedef struct LevelScanRequest {
    const char* fileName;
    int32_t* available;               /* written: PCD_LEVEL_COUNT flags, 1 = present */
} LevelScanRequest;

typedef struct DimensionListRequest {
    const char* fileName;
    Dimension* dimensions;            /* written; may be null: only count */
    int32_t* count;                   /* written */
} DimensionListRequest;

typedef struct LoadRequest {
    const char* fileName;
    BitmapDescriptor* bitmap;
    uint32_t hostFlags;               /* host-owned */
    RowCallback rowCallback;
    void* userData;
    void* hostContext;                /* host-owned */
    ImageDescription* description;
} LoadRequest;

/* ---- Exported operations ---------------------------------------------- */

/* Every operation returns FLT_SUCCESS or a negative result code, and
 * FLT_ERR_BAD_ARGUMENT for a null request. Each that reads a file opens
 * it afresh and closes it before it returns; the only state kept between
 * calls is the calling thread's level, written by fltInfo and read by
 * fltLoad. Any number of threads may call at once. */

/* Describes fileName at request->level into *description: width and height
 * as delivered (exchanged for a picture turned a quarter), bitsPerPixel,
 * imageSize (rows padded to 4 bytes), compression, viewPerspective and
 * formatId; the host's own members stay as they were. A level of 0 or more
 * is asked for, PCD_LEVEL_DEFAULT takes the pack's default; the description
 * is of the level the pack then reports, which need not be the one asked
 * for, and on success that level becomes the calling thread's level for
 * its next fltLoad. A failure writes nothing and keeps the thread's level.
 * FLT_ERR_READ: the pack cannot be opened or queried. */
OVPCD_EXPORT int32_t OVPCD_CALL fltInfo(InfoRequest* request);

/* Loads fileName at the level the calling thread's last successful fltInfo
 * left (call fltInfo first, on the same thread), sets up *bitmap (palette,
 * colorCount, colorOrder, viewPerspective) and hands the rows to
 * rowCallback one by one, row 0 first; each row is valid only during its
 * call. Width, height and bitsPerPixel are read from *description, which
 * is not written. A callback result other than 1 stops the load and is
 * returned unchanged. FLT_ERR_BAD_BIT_DEPTH: the bitmap's depth is not 1, 4,
 * 8, 16, 24 or 32. FLT_ERR_OPEN: the pack cannot be opened. FLT_ERR_READ:
 * that level cannot be selected or read. FLT_ERR_FORMAT: the description's
 * depth is not 8, 24 or 32. FLT_ERR_NO_MEMORY: no memory for the picture. */
OVPCD_EXPORT int32_t OVPCD_CALL fltLoad(LoadRequest* request);

/* The filter writes no files: FLT_ERR_NOT_SUPPORTED for any non-null
 * request, which is never read. */
OVPCD_EXPORT int32_t OVPCD_CALL fltSave(void* request);

/* Tests fileName for the Photo CD signature, then writes one flag per level
 * into available[0..PCD_LEVEL_COUNT-1]: 1 when the level is present.
 * FLT_ERR_OPEN: the file cannot be opened. FLT_ERR_FORMAT: no signature.
 * FLT_ERR_READ: the file has fewer than 8 bytes, the pack cannot be opened
 * or queried, or it holds no level (then all six flags are 0). */
OVPCD_EXPORT int32_t OVPCD_CALL fltGetRes(LevelScanRequest* request);

/* Writes into *count the number of levels fileName holds and, when
 * dimensions is not null, their sizes as stored (wider than high) into
 * dimensions[0..count-1], smallest first: call once with null to learn the
 * count. No signature test. FLT_ERR_READ: the pack cannot be opened or
 * holds no level. */
OVPCD_EXPORT int32_t OVPCD_CALL fltEnumDimensions(DimensionListRequest* request);

/* Writes the size of request->level as stored (PCD_LEVEL_LADDER) into
 * *width and *height; 0 x 0 for a level outside PCD_LEVEL_MIN..MAX. Opens
 * no file and always succeeds for a non-null request. */
OVPCD_EXPORT int32_t OVPCD_CALL fltGetDimension(DimensionRequest* request);

/* Module entry point. On Windows the system loader calls it; on Linux the
 * platform's module life cycle does, or a program linked with the filter
 * directly (see the top). Returns 1, or 0 to refuse a load. */
#if defined(_WIN32)
int __stdcall DllMain(void* module, unsigned long reason, void* reserved);
#else
OVPCD_EXPORT int DllMain(void* module, unsigned long reason, void* reserved);
#endif

/* Signatures of the exported operations, for hosts that fetch them. */
typedef int32_t(OVPCD_CALL* FltInfoFn)(InfoRequest*);
typedef int32_t(OVPCD_CALL* FltLoadFn)(LoadRequest*);
typedef int32_t(OVPCD_CALL* FltSaveFn)(void*);
typedef int32_t(OVPCD_CALL* FltGetResFn)(LevelScanRequest*);
typedef int32_t(OVPCD_CALL* FltEnumDimensionsFn)(DimensionListRequest*);
typedef int32_t(OVPCD_CALL* FltGetDimensionFn)(DimensionRequest*);

#ifdef __cplusplus
}
#endif

/* clang-format on */
#endif
