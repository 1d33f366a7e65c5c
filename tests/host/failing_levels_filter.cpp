// A filter that lists all six levels of any file and fails the load of the
// levels its file name asks it to: "FAIL45.PCD" fails levels 4 and 5 with
// FLT_ERR_READ, "FAILALL.PCD" every level, "NOMEM5.PCD" level 5 with
// FLT_ERR_NO_MEMORY. "FROM2.PCD" holds only the levels from 2 up. The
// other levels deliver a plain grey of 20 times the level, so that a
// picture tells its level.
#include <cstring>

#include "filter/ovpcd.h"

namespace {

// The level fltInfo chose on this thread, for the fltLoad that follows.
thread_local int32_t describedLevel = -1;

// The code the load of `level` fails with, or FLT_SUCCESS.
int32_t failureOf(const char* fileName, int32_t level) {
    const char* base = std::strrchr(fileName, '/');
    base = base != nullptr ? base + 1 : fileName;
    int32_t code = FLT_ERR_READ;
    const char* levels = nullptr;
    if (std::strncmp(base, "FAIL", 4) == 0) {
        levels = base + 4;
    } else if (std::strncmp(base, "NOMEM", 5) == 0) {
        levels = base + 5;
        code = FLT_ERR_NO_MEMORY;
    } else {
        return FLT_SUCCESS;
    }
    if (std::strncmp(levels, "ALL", 3) == 0) return code;
    for (const char* c = levels; *c >= '0' && *c <= '5'; ++c)
        if (*c - '0' == level) return code;
    return FLT_SUCCESS;
}

// The smallest level the file holds: the digit after "FROM", else 0.
int32_t lowestOf(const char* fileName) {
    const char* base = std::strrchr(fileName, '/');
    base = base != nullptr ? base + 1 : fileName;
    if (std::strncmp(base, "FROM", 4) == 0 && base[4] >= '0' && base[4] <= '5')
        return base[4] - '0';
    return 0;
}

}  // namespace

extern "C" {

OVPCD_EXPORT int DllMain(void*, unsigned long, void*) {
    return 1;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltSave(void* request) {
    return request == nullptr ? FLT_ERR_BAD_ARGUMENT : FLT_ERR_NOT_SUPPORTED;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltGetDimension(DimensionRequest* request) {
    if (request == nullptr || request->level < 0 || request->level >= PCD_LEVEL_COUNT)
        return FLT_ERR_BAD_ARGUMENT;
    *request->width = ovpcd::PCD_LEVEL_LADDER[request->level].width;
    *request->height = ovpcd::PCD_LEVEL_LADDER[request->level].height;
    return FLT_SUCCESS;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltGetRes(LevelScanRequest* request) {
    if (request == nullptr) return FLT_ERR_BAD_ARGUMENT;
    const int32_t lowest = lowestOf(request->fileName);
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level)
        request->available[level] = level >= lowest ? 1 : 0;
    return FLT_SUCCESS;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltEnumDimensions(DimensionListRequest* request) {
    if (request == nullptr) return FLT_ERR_BAD_ARGUMENT;
    const int32_t lowest = lowestOf(request->fileName);
    if (request->dimensions != nullptr)
        for (int32_t level = lowest; level < PCD_LEVEL_COUNT; ++level)
            request->dimensions[level - lowest] = ovpcd::PCD_LEVEL_LADDER[level];
    *request->count = PCD_LEVEL_COUNT - lowest;
    return FLT_SUCCESS;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltInfo(InfoRequest* request) {
    if (request == nullptr || request->level >= PCD_LEVEL_COUNT) return FLT_ERR_BAD_ARGUMENT;
    describedLevel = request->level < 0 ? 3 : request->level;
    const Dimension size = ovpcd::PCD_LEVEL_LADDER[describedLevel];
    ImageDescription* d = request->description;
    d->formatId = PCD_FORMAT_ID;
    d->width = size.width;
    d->height = size.height;
    d->bitsPerPixel = 24;
    d->imageSize = static_cast<uint32_t>(size.width * size.height * 3);
    d->viewPerspective = PERSPECTIVE_TOP_FIRST;
    return FLT_SUCCESS;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltLoad(LoadRequest* request) {
    if (request == nullptr || describedLevel < 0) return FLT_ERR_BAD_ARGUMENT;
    const int32_t failure = failureOf(request->fileName, describedLevel);
    if (failure != FLT_SUCCESS) return failure;
    BitmapDescriptor* bitmap = request->bitmap;
    bitmap->colorOrder = COLOR_ORDER_RGB;
    bitmap->viewPerspective = PERSPECTIVE_TOP_FIRST;
    const Dimension size = ovpcd::PCD_LEVEL_LADDER[describedLevel];
    static thread_local uint8_t row[3072 * 3];
    std::memset(row, 20 * describedLevel, sizeof row);
    for (int32_t y = 0; y < size.height; ++y) {
        const int32_t flags = ROWFLAG_ALWAYS | (y == 0 ? ROWFLAG_FIRST : 0) |
                              (y == size.height - 1 ? ROWFLAG_LAST : 0);
        const int32_t go =
            request->rowCallback(request->description, bitmap, row, flags, y, 1, request->userData);
        if (go != 1) return go;
    }
    return FLT_SUCCESS;
}

}  // extern "C"
