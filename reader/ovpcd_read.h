/*
 * ovpcd_read: Photo CD pictures for programs, in a few calls.
 *
 * Open an image pack (.PCD) by name, see which of its six resolution
 * levels are there and how large they show, read what its header says
 * about the scan, and read one level into your own buffer as upright,
 * top-row-first R, G, B pixels: 8-bit sRGB bytes, or 16-bit R'G'B' in
 * which nothing is rendered, clipped or rolled off. The 8-bit picture goes
 * through the Photo CD filter's own operations, as every host's does; the
 * library finds the installed filter relative to itself (the program needs
 * no path), so the installed tree may be moved.
 *
 *   #include <ovpcd/ovpcd_read.h>
 *
 *   OvrPack* pack;
 *   OvrError error;
 *   if (ovrOpen("IMG0001.PCD", &pack, &error) != OVR_OK) { puts(error.message); ... }
 *   OvrLevels levels;
 *   ovrGetLevels(pack, &levels);
 *   int32_t l = levels.largest;
 *   size_t stride = (size_t)levels.width[l] * 3;
 *   uint8_t* rgb = malloc(stride * levels.height[l]);
 *   if (ovrRead(pack, l, 8, rgb, stride, &error) != OVR_OK) { puts(error.message); ... }
 *   ovrClose(pack);
 *
 * Build with `pkg-config --cflags --libs ovpcd-read`, or in CMake with
 * find_package(OVPCD) and the target OVPCD::ovpcd_read.
 *
 * Results. Every call that can fail returns OVR_OK or one of the negative
 * OVR_ERR_* codes. ovrResultName and ovrResultMeaning name and explain each
 * code. When the caller passes an OvrError, a failed call writes its code
 * there with one sentence for a person (UTF-8, no file name in it, no full
 * stop; where the filter gave the code, its own name ends it in brackets,
 * "... [FLT_ERR_READ]"), the sentence the command-line host prints after
 * the file's name; a call that succeeds leaves OVR_OK and an empty message.
 *
 * Names. File names are NUL-terminated UTF-8 (on Linux: the system's bytes,
 * which are UTF-8 on any usual system).
 *
 * Threads. Every call may run on any number of threads at once, on the same
 * pack or different ones, the same file or different files; an OvrPack may
 * be shared between threads, but ovrClose must run when no other call on
 * that pack does. The filter is loaded once for the process, on the first
 * ovrOpen, and stays loaded.
 */
#ifndef OVPCD_OVPCD_READ_H
#define OVPCD_OVPCD_READ_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define OVR_API __attribute__((visibility("default")))
#else
#define OVR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results --------------------------------------------------------- */

typedef enum OvrResult {
    OVR_OK = 0,
    /* The pack, or the level asked for, cannot be read: damaged or cut. */
    OVR_ERR_READ = -7,
    /* Not a Photo CD image pack: no Photo CD signature. */
    OVR_ERR_FORMAT = -9,
    /* The file cannot be opened: a folder, a device, no permission. */
    OVR_ERR_OPEN = -10,
    /* The filter turned the request down as incomplete. */
    OVR_ERR_FILTER_REFUSED = -13,
    /* The filter lacks the operation. */
    OVR_ERR_NOT_SUPPORTED = -16,
    /* The filter cannot fill a bitmap of the depth it described. */
    OVR_ERR_BAD_BIT_DEPTH = -27,
    /* The filter cannot be found or loaded, or refused to start. */
    OVR_ERR_NO_FILTER = -101,
    /* Not enough memory. */
    OVR_ERR_NO_MEMORY = -102,
    /* A null pointer, a level outside 0..5, a depth other than 8 or 16, a
     * row stride too small for the level's width. */
    OVR_ERR_BAD_ARGUMENT = -104,
    /* The filter broke its own rules (a row missing, another size than it
     * described). */
    OVR_ERR_FILTER_FAULT = -105,
    /* No 16-bit read in the Photo CD library beside the filter. */
    OVR_ERR_NO_DEEP = -106,
    /* The Photo CD library's 16-bit read failed. */
    OVR_ERR_DEEP_READ = -107,
    /* The file holds no image pack header that can be read. */
    OVR_ERR_NO_HEADER = -108,
    /* There is no file of that name. */
    OVR_ERR_NO_SUCH_FILE = -201,
    /* The pack lacks the level asked for: never there, or damaged or cut
     * (OvrLevels.damaged says which). */
    OVR_ERR_NO_LEVEL = -202
} OvrResult;

/* "OVR_ERR_READ", "OVR_OK"; null for a value that is no OvrResult. */
OVR_API const char* ovrResultName(int32_t code);
/* The plain meaning of a code, as above; null for a value that is none. */
OVR_API const char* ovrResultMeaning(int32_t code);

/* Room for a sentence that names two paths of the longest kind. */
#define OVR_MESSAGE_CAPACITY 8448

typedef struct OvrError {
    int32_t code;
    char message[OVR_MESSAGE_CAPACITY]; /* UTF-8, NUL-terminated; cut short if longer */
} OvrError;

/* ---- Packs ------------------------------------------------------------ */

typedef struct OvrPack OvrPack;

/* Opens the pack `file`: loads the filter when it is not yet loaded, asks
 * it which levels the pack holds and their sizes (it reads every level as
 * far as needed to know it whole: the costliest step) and reads the
 * header. On success *pack is the open pack, to be closed by ovrClose; on
 * failure it is null.
 * OVR_ERR_NO_SUCH_FILE, OVR_ERR_OPEN (a folder, a named pipe or a device
 * is not opened), OVR_ERR_FORMAT, OVR_ERR_READ (the file is cut before its
 * first level, or damaged), OVR_ERR_NO_FILTER, OVR_ERR_NO_MEMORY,
 * OVR_ERR_BAD_ARGUMENT, OVR_ERR_FILTER_FAULT. A pack whose header cannot
 * be read still opens (ovrGetHeader says why). The file is not kept open:
 * each read opens it again. */
OVR_API int32_t ovrOpen(const char* file, OvrPack** pack, OvrError* error);

/* How ovrOpenWith finds the levels. */
#define OVR_OPEN_SCAN 0 /* as ovrOpen: the filter's scan, every level known whole */
/* The levels the header claims, from the smallest up to its highest, with
 * the filter's description of the level the pack opens at for their
 * upright sizes: a fraction of a millisecond where a scan of a pack not
 * read before walks its largest levels. Nothing is known damaged
 * (OvrLevels.scanned is 0): a read of a claimed level the file lost fails
 * with OVR_ERR_READ. For a first look at many packs (thumbnails); a pack
 * whose header cannot be read is scanned. */
#define OVR_OPEN_CLAIMED 1
/* The header's claims, as OVR_OPEN_CLAIMED, when the file looks as if it
 * holds them: long enough for the stored levels, the coded levels' code
 * tables readable, and the file ending on the largest level's end marker
 * (a few reads at fixed places); otherwise the filter's scan, as
 * OVR_OPEN_SCAN (OvrLevels.scanned says which). A cut pack so opens on its
 * whole levels, and a whole one as quickly as on its claims; a level
 * damaged inside (a row garbled, the length intact) still fails its read
 * with OVR_ERR_READ. */
#define OVR_OPEN_CHECKED 2

/* ovrOpen with the way the levels are found: OVR_OPEN_SCAN,
 * OVR_OPEN_CLAIMED or OVR_OPEN_CHECKED (anything else:
 * OVR_ERR_BAD_ARGUMENT). The same codes. */
OVR_API int32_t ovrOpenWith(const char* file, int32_t how, OvrPack** pack, OvrError* error);

/* Closes the pack. Null is ignored. */
OVR_API void ovrClose(OvrPack* pack);

/* The name the pack was opened with; valid until it is closed. */
OVR_API const char* ovrPackFile(const OvrPack* pack);

/* ---- Levels ----------------------------------------------------------- */

/* Levels are numbered 0 (96 x 64) to 5 (3072 x 2048); the format names
 * levels 1 to 5 Base/16, Base/4, Base, 4Base and 16Base. */
#define OVR_LEVEL_COUNT 6

/* How the header says the stored, landscape picture is turned upright. */
#define OVR_TURN_NONE 0
#define OVR_TURN_COUNTER_CLOCKWISE 1 /* a quarter turn counter-clockwise */
#define OVR_TURN_HALF 2
#define OVR_TURN_CLOCKWISE 3 /* a quarter turn clockwise */

typedef struct OvrLevels {
    int32_t count;                    /* levels present */
    int32_t present[OVR_LEVEL_COUNT]; /* 1: whole in the file, can be read */
    /* 1: the header claims the level, but it is not whole in the file
     * (damaged or cut), so it is refused. */
    int32_t damaged[OVR_LEVEL_COUNT];
    int32_t width[OVR_LEVEL_COUNT]; /* as read: upright; 0 when absent */
    int32_t height[OVR_LEVEL_COUNT];
    int32_t smallest;     /* the smallest level present */
    int32_t largest;      /* the largest level present */
    int32_t defaultLevel; /* the level the pack opens at; -1 when none of the ladder */
    int32_t exchanged;    /* 1: upright sizes are the stored ones exchanged */
    int32_t turn;         /* the header's OVR_TURN_*; -1 when it cannot be read */
    int32_t scanned;      /* 1: found by the filter's scan; 0: as the header claims them */
} OvrLevels;

/* The levels of the open pack (as found by ovrOpen). OVR_ERR_BAD_ARGUMENT
 * for a null pointer. */
OVR_API int32_t ovrGetLevels(const OvrPack* pack, OvrLevels* levels);

/* Why `level` of the pack is not whole, for a level OvrLevels.damaged
 * marks: "cut at byte 4194304", "its code tables cannot be read", "rows
 * missing (its row stream is damaged)" or, where the Photo CD library
 * cannot tell, "not whole in the file"; "" for any other level. Written as
 * a NUL-terminated UTF-8 text of at most `capacity` bytes (cut short if
 * longer). OVR_ERR_BAD_ARGUMENT for a null pointer, a capacity of 0 or a
 * level outside 0..5. */
OVR_API int32_t ovrGetDamage(const OvrPack* pack, int32_t level, char* reason, size_t capacity);

/* OVR_OK when `level` of the pack can be read; else OVR_ERR_NO_LEVEL (or
 * OVR_ERR_BAD_ARGUMENT for a level outside 0..5) with the reason in
 * `error`: the host's sentence, which says the level's size and the levels
 * present. */
OVR_API int32_t ovrCheckLevel(const OvrPack* pack, int32_t level, OvrError* error);

/* What the filter says of one level's delivery. */
typedef struct OvrLevelInfo {
    int32_t level;
    int32_t width; /* upright */
    int32_t height;
    int32_t storedWidth; /* as stored, wider than high */
    int32_t storedHeight;
    int32_t exchanged;       /* 1: taller than wide, the stored size exchanged */
    int32_t bitsPerPixel;    /* of the filter's delivery: 8 (palette), 24 or 32 */
    uint32_t imageSize;      /* of the filter's delivery, rows padded to 4 bytes */
    int32_t viewPerspective; /* which row the filter delivers first: 1 top, 4 bottom */
    int32_t formatId;
    char compression[32];
} OvrLevelInfo;

/* The filter's description of `level` (-1: the level the pack opens at).
 * OVR_ERR_NO_LEVEL for a level the pack lacks, the one it opens at
 * included when the scan found it damaged; the filter's codes. */
OVR_API int32_t ovrDescribe(const OvrPack* pack, int32_t level, OvrLevelInfo* info,
                            OvrError* error);

/* ---- Reading a picture ------------------------------------------------ */

/* Reads `level` (0..5; -1: the level the pack opens at) into `pixels`:
 * height rows, top first, `stride` bytes apart (at least width * 3 for
 * depth 8, width * 6 for depth 16, with the level's upright size from
 * ovrGetLevels), each row width pixels of R, G, B.
 *   depth 8:  sRGB bytes, as the host's `--depth 8` writes them;
 *   depth 16: native-endian uint16_t, the host's `--depth 16`: the pack's
 *             R'G'B' with 0..65535 for 0..1.402 x reference white (white
 *             is 46744). Linux's Photo CD library only.
 * Bytes between a row's end and the next row are left as they are.
 * OVR_ERR_NO_LEVEL for a level the pack lacks, OVR_ERR_BAD_ARGUMENT, the
 * filter's codes (OVR_ERR_READ when the level turns out damaged),
 * OVR_ERR_NO_DEEP, OVR_ERR_DEEP_READ, OVR_ERR_NO_MEMORY. On failure the
 * buffer may hold part of the picture. */
OVR_API int32_t ovrRead(const OvrPack* pack, int32_t level, int32_t depth, void* pixels,
                        size_t stride, OvrError* error);

/* ---- The header ------------------------------------------------------- */

typedef struct OvrHeader {
    int32_t versionMajor; /* of the format the pack follows */
    int32_t versionMinor;
    int32_t turn;         /* OVR_TURN_* */
    int32_t highestLevel; /* the largest level the header claims; -1: none it can */
    int32_t blank;        /* 1: every descriptive field left blank; none below is set */
    /* Text: the pack's text trimmed, bytes outside printable ASCII as \xNN;
     * "" when unset. */
    char medium[32]; /* "colour negative", "colour reversal", ... */
    char scannerMaker[81];
    char scannerModel[65];
    int64_t scanTime;            /* seconds since 1970, UTC; -1 when unset */
    char scanTimeText[32];       /* ISO 8601, "2026-12-24T09:00:00Z"; "" when unset */
    int32_t sceneBalance;        /* 1 on, 0 off, -1 not said */
    int32_t filmTerm;            /* the film term number; -1 none */
    int32_t copyrightRestricted; /* 1 when the header says "restricted" */
    char rightsFile[49];         /* the rights file it names; "" none */
} OvrHeader;

/* The header of the open pack, as read by ovrOpen. OVR_ERR_NO_HEADER with
 * the reason when it could not be read (*header is then zero, its times,
 * balance and term -1). */
OVR_API int32_t ovrGetHeader(const OvrPack* pack, OvrHeader* header, OvrError* error);

#ifdef __cplusplus
}
#endif

#endif
