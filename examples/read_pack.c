/*
 * read_pack: a Photo CD picture into a program, through the reading library.
 *
 *   read_pack PACK.PCD [LEVEL [OUT.ppm]]
 *
 * Lists the levels present with their upright sizes and what the header
 * says, then reads LEVEL (default: the largest) as 8-bit RGB and, when OUT
 * is given, writes it there as a binary PPM. Exit status 0 on success, 1
 * when the pack or the level cannot be read, 2 for a usage error.
 */
#include <stdio.h>
#include <stdlib.h>

#include <ovpcd/ovpcd_read.h>

static int failed(const char* file, const OvrError* error) {
    fprintf(stderr, "%s: %s (%s)\n", file, error->message, ovrResultName(error->code));
    return 1;
}

static int writePpm(const char* out, const unsigned char* rgb, int32_t width, int32_t height) {
    FILE* file = fopen(out, "wb");
    if (file == NULL) {
        perror(out);
        return 1;
    }
    fprintf(file, "P6\n%d %d\n255\n", (int)width, (int)height);
    size_t bytes = (size_t)width * 3 * (size_t)height;
    int ok = fwrite(rgb, 1, bytes, file) == bytes;
    if (fclose(file) != 0) ok = 0;
    if (!ok) fprintf(stderr, "%s: cannot write the picture\n", out);
    return ok ? 0 : 1;
}

static int readPack(const char* file, int32_t level, const char* out) {
    static OvrError error; /* large: not on the stack */
    OvrPack* pack = NULL;
    if (ovrOpen(file, &pack, &error) != OVR_OK) return failed(file, &error);

    OvrLevels levels;
    ovrGetLevels(pack, &levels);
    printf("%s: Photo CD image pack\n", file);
    for (int32_t l = 0; l < OVR_LEVEL_COUNT; ++l) {
        if (levels.present[l])
            printf("  level %d: %dx%d\n", (int)l, (int)levels.width[l], (int)levels.height[l]);
        else if (levels.damaged[l])
            printf("  level %d: damaged\n", (int)l);
    }
    OvrHeader header;
    if (ovrGetHeader(pack, &header, &error) == OVR_OK && header.medium[0] != 0)
        printf("medium: %s\n", header.medium);

    if (level < 0) level = levels.largest;
    int status = 0;
    if (ovrCheckLevel(pack, level, &error) != OVR_OK) {
        status = failed(file, &error);
    } else {
        size_t stride = (size_t)levels.width[level] * 3;
        unsigned char* rgb = malloc(stride * (size_t)levels.height[level]);
        if (rgb == NULL) {
            fprintf(stderr, "%s: not enough memory\n", file);
            status = 1;
        } else if (ovrRead(pack, level, 8, rgb, stride, &error) != OVR_OK) {
            status = failed(file, &error);
        } else {
            printf("read level %d: %dx%d\n", (int)level, (int)levels.width[level],
                   (int)levels.height[level]);
            if (out != NULL) status = writePpm(out, rgb, levels.width[level], levels.height[level]);
        }
        free(rgb);
    }
    ovrClose(pack);
    return status;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        fprintf(stderr, "usage: read_pack PACK.PCD [LEVEL [OUT.ppm]]\n");
        return 2;
    }
    int32_t level = -1;
    if (argc >= 3) {
        char* end = NULL;
        long wanted = strtol(argv[2], &end, 10);
        if (*end != 0 || wanted < 0 || wanted >= OVR_LEVEL_COUNT) {
            fprintf(stderr, "read_pack: LEVEL is 0 to %d\n", OVR_LEVEL_COUNT - 1);
            return 2;
        }
        level = (int32_t)wanted;
    }
    return readPack(argv[1], level, argc == 4 ? argv[3] : NULL);
}
