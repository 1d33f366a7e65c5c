/*
 * The OVPCD client: everything a program does with the Photo CD filter,
 * done once. It loads the filter at run time, asks it which levels a pack
 * holds, describes a level and loads it, and hands the picture over the
 * way programs want pictures: upright, top row first, R, G, B, 8 or 16
 * bits a channel, into the caller's buffer or row by row. It also reads
 * what the pack's own header says about the scan, which the filter does
 * not report.
 *
 * A typical use:
 *
 *   OvcFilter* filter;
 *   OvcError error;
 *   char path[4096];
 *   ovcFindFilter(NULL, folderOfTheProgram, path, sizeof path);
 *   if (ovcOpenFilter(path, &filter, &error) != OVC_OK) { say(error.message); ... }
 *   OvcLevelInfo info;
 *   if (ovcDescribeLevel(filter, "IMG0001.PCD", 3, &info, &error) == OVC_OK) {
 *       OvcImage image = {pixels, info.width * 3, info.width, info.height, 8};
 *       ovcReadLevel(filter, "IMG0001.PCD", 3, &image, NULL, NULL, &error);
 *   }
 *   ovcCloseFilter(filter);
 *
 * Results. Every call that can fail returns OVC_OK (the filter's
 * FLT_SUCCESS) or a negative code: one of the filter's FLT_ERR_* codes as
 * the filter gave it, or one of the OVC_ERR_* codes below for what the
 * client itself found. ovcResultInfo names and explains every code. When
 * the caller passes an OvcError, a failed call writes its code there and a
 * sentence for a person (no file name in it, no full stop at the end; a
 * filter code is named in brackets at its end: "... [FLT_ERR_READ]"); a
 * call that succeeds leaves code OVC_OK and an empty message. Every call
 * answers a null pointer it needs with OVC_ERR_BAD_ARGUMENT, and memory it
 * could not get with OVC_ERR_NO_MEMORY.
 *
 * Names. File names are NUL-terminated strings handed to the filter as
 * they are: UTF-8 on Windows (the filter reads them so), the system's
 * bytes on Linux.
 *
 * Threads. Any number of threads may call at once with one OvcFilter, on
 * different files or the same one. The filter keeps the level its last
 * description chose per thread for the load that follows: every call here
 * that loads a picture describes and loads it on the calling thread,
 * inside the one call, so calls on other threads never see each other's
 * level. Callbacks run on the calling thread before the call returns; a
 * callback must not close the filter. ovcCloseFilter may only run when no
 * other call on that filter does. Nothing here keeps state between calls
 * but the loaded filter and a few spare row buffers (which the next read
 * on any thread takes), and no exception leaves a call.
 *
 * The client is a static library for now, linked into pcdhost.
 */
#ifndef OVPCD_CLIENT_OVPCD_CLIENT_H
#define OVPCD_CLIENT_OVPCD_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "filter/ovpcd.h"

/* Empty while the client is linked statically. */
#define OVC_API

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results --------------------------------------------------------- */

#define OVC_OK FLT_SUCCESS
/* The filter cannot be loaded: missing, not a filter, or it refused to start. */
#define OVC_ERR_NO_FILTER (-101)
/* The client could not get the memory it needed (the picture's rows). */
#define OVC_ERR_NO_MEMORY (-102)
/* A callback of the caller stopped the read (a begin, row or progress
 * callback returned 0). */
#define OVC_ERR_STOPPED (-103)
/* The call's arguments do not make sense: a null pointer, a level outside
 * 0..5 where one is needed, a buffer of the wrong size or stride. */
#define OVC_ERR_BAD_ARGUMENT (-104)
/* The filter broke its own rules: a row twice or out of the picture, fewer
 * rows than described, a picture no program could hold, another level than
 * the one asked for, sizes that do not match its levels. */
#define OVC_ERR_FILTER_FAULT (-105)
/* No 16-bit read: the Windows build, or a Photo CD library without it. */
#define OVC_ERR_NO_DEEP (-106)
/* The Photo CD library's 16-bit read failed; the message names the call and
 * its status (PCD_STATUS_CORRUPT, ...). */
#define OVC_ERR_DEEP_READ (-107)
/* The file holds no image pack header that can be read. */
#define OVC_ERR_NO_HEADER (-108)
/* The client's own codes run from OVC_ERR_FIRST down to OVC_ERR_LAST. */
#define OVC_ERR_FIRST OVC_ERR_NO_FILTER
#define OVC_ERR_LAST OVC_ERR_NO_HEADER

/* The name ("FLT_ERR_READ", "OVC_ERR_STOPPED") and the plain meaning of a
 * code, as FLT_RESULT_TABLE gives them for the filter's codes (loadMeaning:
 * what the code means after a load, where that differs; else null). Null
 * for a code that neither the filter nor the client gives. Any thread. */
OVC_API const FltResultInfo* ovcResultInfo(int32_t code);

/* Copies the NUL-terminated `text` into `out` of `capacity` bytes (more
 * than 0), cut short if longer so that it still ends on a whole UTF-8
 * character: how the client fills OvcError messages, for adapters that
 * fill error records of their own. Any thread. */
OVC_API void ovcCopyText(const char* text, char* out, size_t capacity);

/* Room for a sentence that names two paths of the longest kind. */
#define OVC_MESSAGE_CAPACITY 8448

typedef struct OvcError {
    int32_t code;
    char message[OVC_MESSAGE_CAPACITY]; /* UTF-8, NUL-terminated; cut short if longer */
} OvcError;

/* ---- The filter ------------------------------------------------------- */

typedef struct OvcFilter OvcFilter;

/* Where the filter is looked for: `explicitPath` when it is neither null nor
 * empty; else the environment variable OVPCD_FILTER when set and not empty;
 * else, on Linux, libovpcd.so in `folder` (the caller's own folder: a
 * program's, a plug-in's; null or empty: the working folder) when it is
 * there, and else the installed tree's filter found from `folder` as from
 * the installed program's folder (../lib/libovpcd.so.1), when that is
 * there, and else libovpcd.so in `folder` all the same; on Windows
 * OVPCD.DLL, which the system looks for beside the program first. As
 * snprintf does: returns the path's length, and writes the path with its
 * NUL into `path` when `capacity` has room for both (a null `path` with
 * capacity 0 asks for the length alone). Looks at the file system only. */
OVC_API size_t ovcFindFilter(const char* explicitPath, const char* folder, char* path,
                             size_t capacity);

/* Loads the filter at `path` (Linux: through the platform's module life
 * cycle, which attaches it; Windows: LoadLibrary) and fetches its
 * operations. On success *filter is the loaded filter. OVC_ERR_NO_FILTER
 * when the library cannot be loaded, refuses to start (its process attach
 * failed) or lacks an operation; OVC_ERR_BAD_ARGUMENT for a null pointer.
 * The same filter may be opened more than once: the module is shared and
 * detached after the last close. */
OVC_API int32_t ovcOpenFilter(const char* path, OvcFilter** filter, OvcError* error);

/* Unloads the filter (detaching it after its last close). Null is ignored.
 * No other call on it may run. */
OVC_API void ovcCloseFilter(OvcFilter* filter);

/* The path the filter was opened with, valid until it is closed. */
OVC_API const char* ovcFilterPath(const OvcFilter* filter);

/* ---- Levels ----------------------------------------------------------- */

/* The six resolution levels are numbered as the filter numbers them,
 * PCD_LEVEL_MIN (96 x 64) to PCD_LEVEL_MAX (3072 x 2048); wherever a call
 * takes a level, a negative one (PCD_LEVEL_DEFAULT) asks for the level the
 * pack opens at, unless the call says otherwise. */

/* What became of a level, as the scan and the pack's header tell it. */
#define OVC_LEVEL_ABSENT 0  /* the header does not declare it and the file lacks it */
#define OVC_LEVEL_PRESENT 1 /* whole in the file: it can be read */
#define OVC_LEVEL_DAMAGED 2 /* declared by the header, but not whole in the file */
#define OVC_LEVEL_UNCHECKED \
    3 /* the scan could not select it, though it is not
                                 damaged (the filter ran short of memory, say) */

/* Where a damaged level's damage lies, where the Photo CD library beside
 * the filter can say (Linux); else OVC_DAMAGE_UNKNOWN. */
#define OVC_DAMAGE_NONE 0
#define OVC_DAMAGE_UNKNOWN 1 /* not whole in the file, no more known */
#define OVC_DAMAGE_CUT 2     /* the file ends inside the level, at byte cutAt */
#define OVC_DAMAGE_TABLES 3  /* its code tables cannot be read */
#define OVC_DAMAGE_ROWS 4    /* rows are missing: its row stream is damaged */

typedef struct OvcLevelCondition {
    int32_t state;        /* OVC_LEVEL_* */
    int32_t damage;       /* OVC_DAMAGE_*, for a damaged level; for an unchecked
                             one OVC_DAMAGE_UNKNOWN when memory ran short for the
                             check too, else OVC_DAMAGE_NONE (it is whole) */
    int32_t damagedLevel; /* where the damage lies: the level, or the one it is
                             built on (4 for 16Base); -1 for none */
    int64_t cutAt;        /* OVC_DAMAGE_CUT: the file's size */
    /* For a damaged or unchecked level, the reason in a few words ("cut at
     * byte 4194304", "its code tables cannot be read", "rows missing"); "" else. */
    char reason[96];
} OvcLevelCondition;

typedef struct OvcLevelScan {
    int32_t present[PCD_LEVEL_COUNT]; /* 1: the level is whole in the file and can be read */
    /* The largest level the header declares (3 Base, 4 4Base, 5 16Base; a
     * pack holds the stored levels 0 to 3 below it); -1 when the header
     * cannot be read. A header that declares less than the file holds (some
     * writers leave 0 there) is no damage. */
    int32_t declared;
    /* 1: the header says a 64Base extension exists in separate files, which
     * is not read. */
    int32_t extension64;
    OvcLevelCondition condition[PCD_LEVEL_COUNT];
} OvcLevelScan;

/* The filter's signature test and level scan (fltGetRes) of `file`, with
 * what the header declares and, for each declared level the scan did not
 * find, why (asked of the Photo CD library beside the filter where it can
 * tell). The scan reads every coded level as far as needed to know it
 * whole, the largest included: the costliest question to ask of a pack. FLT_ERR_OPEN
 * (the sentence says "no such file", "is a folder, not a file", or that it
 * cannot be opened), FLT_ERR_FORMAT (no signature), FLT_ERR_READ (the
 * sentence says when the file is too short for a signature or has none;
 * else the pack is damaged or cut). Nothing else is written on failure. */
OVC_API int32_t ovcScanLevels(const OvcFilter* filter, const char* file, OvcLevelScan* scan,
                              OvcError* error);

/* How the header says the stored picture (always wider than high) is turned
 * to stand upright. */
#define OVC_TURN_NONE 0
#define OVC_TURN_COUNTER_CLOCKWISE 1 /* a quarter turn counter-clockwise */
#define OVC_TURN_HALF 2
#define OVC_TURN_CLOCKWISE 3 /* a quarter turn clockwise */

typedef struct OvcPackLevels {
    int32_t count;                    /* levels present */
    int32_t present[PCD_LEVEL_COUNT]; /* as ovcScanLevels gives them */
    /* 1: the header says the pack holds the level, but it is not whole in
     * the file (damaged or cut), so the filter refuses it (condition says
     * why). */
    int32_t damaged[PCD_LEVEL_COUNT];
    Dimension stored[PCD_LEVEL_COUNT]; /* as stored, wider than high; 0 x 0 when absent */
    Dimension shown[PCD_LEVEL_COUNT];  /* as delivered: upright, so a portrait pack's
                                          are taller than wide; 0 x 0 when absent */
    int32_t exchanged;                 /* 1: shown sizes are the stored ones exchanged */
    int32_t defaultLevel;              /* the level the pack opens at; -1 when it is
                                          no level of the ladder */
    int32_t turn;                      /* the header's OVC_TURN_*; -1 when it cannot be read */
    int32_t declared;                  /* as OvcLevelScan gives them */
    int32_t extension64;
    OvcLevelCondition condition[PCD_LEVEL_COUNT];
} OvcPackLevels;

/* The levels of `file` with their sizes as shown: the scan of
 * ovcScanLevels, the filter's list of sizes (fltEnumDimensions) and its
 * description at the default level (which says whether delivery turns
 * the picture a quarter), with the header's turn and the levels it claims.
 * The scan's codes; a failed list with the filter's code;
 * OVC_ERR_FILTER_FAULT when the filter lists another number of sizes than
 * it found levels; the codes of ovcDescribeLevel. */
OVC_API int32_t ovcListLevels(const OvcFilter* filter, const char* file, OvcPackLevels* levels,
                              OvcError* error);

/* The level a program asking for at least `width` x `height` (as shown)
 * should read: the smallest present level that large, so that nothing
 * larger is decoded only to be scaled down; the largest present level when
 * none is that large. -1 when `levels` is null or holds no level. A side of
 * 0 or less asks for nothing on that side. */
OVC_API int32_t ovcLevelAtLeast(const OvcPackLevels* levels, int32_t width, int32_t height);

/* The sentence for a level the scan did not find whole, for a person (no
 * file name in it), from the present flags and conditions of a scan or a
 * level list (six each): absent, damaged with its reason, or unchecked,
 * with the levels present. Writes it as ovcCopyText does. */
OVC_API void ovcMissingLevelText(const int32_t* present, const OvcLevelCondition* condition,
                                 int32_t level, char* text, size_t capacity);

/* ---- Describing a level ---------------------------------------------- */

typedef struct OvcLevelInfo {
    int32_t level; /* the level described; -1 when its size is none of the ladder's */
    int32_t width; /* as delivered: upright */
    int32_t height;
    int32_t storedWidth; /* the level's size as stored (PCD_LEVEL_LADDER); 0 x 0 for -1 */
    int32_t storedHeight;
    int32_t exchanged; /* 1: taller than wide, the stored size exchanged */
    /* What the filter says of its delivery (for 16-bit reads: 48, and the
     * 16-bit read's own figures). */
    int32_t bitsPerPixel;    /* 8 (palette), 24 or 32 */
    uint32_t imageSize;      /* bytes, rows padded to 4 bytes */
    int32_t viewPerspective; /* PERSPECTIVE_*: which row the filter delivers first */
    int32_t formatId;
    char compression[OVPCD_COMPRESSION_CAPACITY + 1];
} OvcLevelInfo;

/* The filter's description of `file` at `level` (fltInfo). The filter's
 * codes (FLT_ERR_READ: the pack or that level cannot be read);
 * OVC_ERR_FILTER_FAULT when the description is of a picture no program can
 * hold (not 8, 24 or 32 bits per pixel, or a side outside 1..32767) or,
 * for a level of 0 or more, of another level than the one asked for. */
OVC_API int32_t ovcDescribeLevel(const OvcFilter* filter, const char* file, int32_t level,
                                 OvcLevelInfo* info, OvcError* error);

/* ---- Reading a level -------------------------------------------------- */

/* Told the rows delivered so far (in the filter's order) of `height`, after
 * each; returns 0 to stop the read (OVC_ERR_STOPPED), anything else to go
 * on. */
typedef int32_t (*OvcProgressFn)(void* user, int32_t rows, int32_t height);

/* A caller's picture buffer: rows top first, `stride` bytes apart, each
 * row `width` pixels of R, G, B (depth 8: bytes; depth 16: native-endian
 * uint16_t). The bytes between a row's end and the next row are left as
 * they are. */
typedef struct OvcImage {
    void* pixels;
    size_t stride; /* at least width * 3 (depth 8) or width * 6 (depth 16) */
    int32_t width; /* the level's size as shown (ovcDescribeLevel) */
    int32_t height;
    int32_t depth; /* 8, 16 or OVC_DEPTH_YCC */
} OvcImage;

/* A depth for hosts that render the pack themselves: the pack's Y, C1, C2
 * as three bytes a pixel (chroma interpolated to every pixel), upright and
 * top row first, through the Photo CD library's PcdReadAreaYcc (Linux only,
 * like the 16-bit read, with its codes). */
#define OVC_DEPTH_YCC 24

/* Reads `file` at `level` into `image`: describes the level and loads it
 * (depth 8: through the filter; depth 16: through the Photo CD library's
 * 16-bit read, Linux only, which needs a level 0..5). The rows go straight
 * to their place as they come, whatever order the filter delivers them in.
 * `progress` may be null. The codes of ovcDescribeLevel and of the load
 * (the filter's codes: FLT_ERR_READ when the level cannot be read,
 * FLT_ERR_NO_MEMORY); OVC_ERR_BAD_ARGUMENT when the image's size is not
 * the level's or its stride too small; OVC_ERR_STOPPED; OVC_ERR_FILTER_FAULT;
 * depth 16: OVC_ERR_NO_DEEP, OVC_ERR_DEEP_READ. On failure the buffer may
 * hold part of the picture. */
OVC_API int32_t ovcReadLevel(const OvcFilter* filter, const char* file, int32_t level,
                             const OvcImage* image, OvcProgressFn progress, void* user,
                             OvcError* error);

/* Row by row, for callers that write the picture as it comes. */
typedef struct OvcRowReader {
    /* Once the level is described, before any row: its description. Returns
     * 0 to stop (OVC_ERR_STOPPED), anything else to go on. May be null. */
    int32_t (*begin)(void* user, const OvcLevelInfo* info);
    /* Row `y`, top first (0, 1, 2, ...): width pixels of R, G, B (depth 8:
     * bytes; depth 16: native-endian uint16_t), valid during the call.
     * Returns 0 to stop (OVC_ERR_STOPPED), anything else to go on. */
    int32_t (*row)(void* user, const void* samples, int32_t y);
    OvcProgressFn progress; /* may be null */
    void* user;
    int32_t depth; /* 8, 16 or OVC_DEPTH_YCC */
} OvcRowReader;

/* Reads `file` at `level` as ovcReadLevel does, handing each row on as soon
 * as every row above it has gone: a picture the filter delivers bottom row
 * first is held until its top row comes. The same codes, but for the
 * image's size. */
OVC_API int32_t ovcReadRows(const OvcFilter* filter, const char* file, int32_t level,
                            const OvcRowReader* reader, OvcError* error);

/* The stored rows of the largest level, 16Base. */
#define OVC_SALVAGE_ROWS 2048

/* What a salvage read filled. */
typedef struct OvcSalvage {
    int32_t level;       /* the level salvaged */
    int32_t filledCount; /* its stored rows filled from the level below */
    int32_t turned;      /* 1: the picture was turned upright, so the stored
                            rows are not the rows delivered */
    /* Per stored row (1024 or 2048): 1 where filled, 2 where only its
     * colour was (16Base chroma lost, its luma decoded), 0 where it decoded. */
    uint8_t filled[OVC_SALVAGE_ROWS];
} OvcSalvage;

/* Reads a Huffman-coded level (4 or 5) that is cut or damaged part way, as
 * ovcReadRows reads a level (depth 8 or 16): the rows that decoded are the
 * level's own, the rest filled from the level below, interpolated as the
 * decoder predicts them; *salvage says which stored rows were filled. A
 * level that reads whole comes with no row filled. Through the Photo CD
 * library beside the filter, outside the filter's operations: Linux only
 * (OVC_ERR_NO_DEEP elsewhere). OVC_ERR_DEEP_READ naming the library's call
 * and status when nothing of the level decodes; OVC_ERR_BAD_ARGUMENT for
 * another level; OVC_ERR_STOPPED. */
OVC_API int32_t ovcReadSalvaged(const OvcFilter* filter, const char* file, int32_t level,
                                const OvcRowReader* reader, OvcSalvage* salvage, OvcError* error);

/* 1 when this build reads 16-bit pictures (Linux), else 0. Whether the
 * Photo CD library beside the filter has the 16-bit read shows at the
 * read (OVC_ERR_NO_DEEP). */
OVC_API int32_t ovcHasDeepRead(void);

/* ---- For plug-ins ---------------------------------------------------- */

/* Where a plug-in finds the filter: the environment variable OVPCD_FILTER
 * when set and not empty; else the first of `folder`/`candidates[i]`
 * (`count` paths relative to the plug-in's own folder: where the installed
 * tree keeps the filter, then where the build tree does) that exists,
 * normalised; else `folder`/libovpcd.so. A plug-in lies deeper in the tree
 * than a program, so the installed tree's place is its own to give. As
 * ovcFindFilter returns and writes it. Linux only; on Windows as
 * ovcFindFilter with no path. */
OVC_API size_t ovcFindFilterFrom(const char* folder, const char* const* candidates, size_t count,
                                 char* path, size_t capacity);

/* ---- The pack's header ------------------------------------------------ */

/* Room for a header text field of `bytes` bytes, each written as \xNN at
 * worst, and the NUL. */
#define OVC_TEXT_CAPACITY(bytes) (4 * (bytes) + 1)

typedef struct OvcPackHeader {
    int32_t versionMajor; /* of the format the pack follows */
    int32_t versionMinor;
    int32_t turn;         /* OVC_TURN_* */
    int32_t highestLevel; /* the largest level the header claims (3, 4 or 5); -1: none it can */
    /* 1: the writer left every descriptive field blank (all zero, as some
     * converters write it); then none of the fields below is set. */
    int32_t blank;
    /* Text fields: the pack's blank-padded text up to its first NUL, trimmed,
     * each byte outside printable ASCII written as \xNN (the header's
     * character set is not known); "" when unset. */
    char medium[32]; /* "colour negative", "colour reversal", ... "synthetic image" */
    char scannerMaker[OVC_TEXT_CAPACITY(20)];
    char scannerModel[OVC_TEXT_CAPACITY(16)];
    int64_t scanTime;            /* seconds since 1970, UTC; -1 when unset */
    char scanTimeText[32];       /* the same in ISO 8601: "2026-12-24T09:00:00Z"; "" unset */
    int32_t sceneBalance;        /* 1 the scan was scene-balanced, 0 not, -1 not said */
    int32_t filmTerm;            /* the film term number; -1 none */
    int32_t copyrightRestricted; /* 1 when the header says "restricted" */
    char rightsFile[OVC_TEXT_CAPACITY(12)];
    int32_t extension64; /* 1: a 64Base extension exists in separate files */
} OvcPackHeader;

/* 1 when `file` is a regular file that starts like an image pack: the
 * header's "PCD_IPI" at byte 2048, which an overview pack or any other file
 * named *.PCD lacks; else 0, also when it cannot be read. For picking
 * files out of a folder, not for reading them: the filter's scan says
 * what a pack holds. Reads 2055 bytes. */
OVC_API int32_t ovcLooksLikePack(const char* file);

/* Reads the header of `file` (its first 4 KiB, a regular file only) into
 * *header. OVC_ERR_NO_HEADER when the file cannot be opened or read (the
 * sentence is the system's), is not a regular file, holds no image pack
 * header or is cut short inside it; *header is then all unset.
 * OVC_ERR_BAD_ARGUMENT for a null pointer. No filter is needed. */
OVC_API int32_t ovcReadPackHeader(const char* file, OvcPackHeader* header, OvcError* error);

#ifdef __cplusplus
}
#endif

#endif
