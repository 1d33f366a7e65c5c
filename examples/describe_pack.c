/*
 * describe_pack: what an image pack holds, through the filter's operations.
 *
 *   describe_pack PACK.PCD [LEVEL]
 *
 * Lists the levels present, then describes the picture at LEVEL (default:
 * the pack's own default level). Exit status 0 on success, 1 when the
 * filter refused the pack, 2 for a usage error.
 */
#include <stdio.h>
#include <stdlib.h>

#include <ovpcd/ovpcd.h>

static int failed(const char* file, const char* step, int32_t code) {
    const FltResultInfo* info = fltResultInfo(code);
    fprintf(stderr, "%s: %s: %s [%s]\n", file, step, info ? info->meaning : "unknown result",
            info ? info->name : "?");
    return 1;
}

static int describe(const char* file, int32_t level) {
    int32_t available[PCD_LEVEL_COUNT] = {0};
    LevelScanRequest scan = {file, available};
    int32_t result = fltGetRes(&scan);
    if (result != FLT_SUCCESS) return failed(file, "probe", result);

    printf("%s: Photo CD image pack\n", file);
    for (int32_t l = PCD_LEVEL_MIN; l <= PCD_LEVEL_MAX; ++l) {
        if (!available[l]) continue;
        int32_t width = 0, height = 0;
        DimensionRequest size = {&width, &height, l};
        fltGetDimension(&size);
        printf("  level %d: %dx%d\n", (int)l, (int)width, (int)height);
    }

    ImageDescription description = {0};
    description.hostStructSize = sizeof description;
    InfoRequest info = {file, 0, &description, NULL, level};
    result = fltInfo(&info);
    if (result != FLT_SUCCESS) return failed(file, "describe", result);
    printf("picture: %dx%d, %d bits per pixel, %u bytes, %s first\n", (int)description.width,
           (int)description.height, (int)description.bitsPerPixel, (unsigned)description.imageSize,
           description.viewPerspective == PERSPECTIVE_BOTTOM_FIRST ? "bottom row" : "top row");
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: describe_pack PACK.PCD [LEVEL]\n");
        return 2;
    }
    int32_t level = PCD_LEVEL_DEFAULT;
    if (argc == 3) {
        char* end = NULL;
        long wanted = strtol(argv[2], &end, 10);
        if (*end != 0 || wanted < PCD_LEVEL_MIN || wanted > PCD_LEVEL_MAX) {
            fprintf(stderr, "describe_pack: LEVEL is %d to %d\n", PCD_LEVEL_MIN, PCD_LEVEL_MAX);
            return 2;
        }
        level = (int32_t)wanted;
    }

    /* Linked directly, not loaded by a toolkit: announce the process to the
     * filter before the first operation, and its end after the last. */
    if (!DllMain(NULL, OVPCD_PROCESS_ATTACH, NULL)) {
        fprintf(stderr, "describe_pack: the filter refused to start\n");
        return 1;
    }
    int status = describe(argv[1], level);
    DllMain(NULL, OVPCD_PROCESS_DETACH, NULL);
    return status;
}
