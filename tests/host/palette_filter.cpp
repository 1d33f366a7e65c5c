// A filter that delivers an 8-bit palette picture, the kind the real filter
// gives for the library's palette formats, which the image-pack reader never
// reports: 192 x 128 indices, bottom row first, with a palette of distinct
// colours stored into the bitmap's palette as the kernel does. The host must
// turn each index into its entry's colour, at its row's place.
#include <cstring>

#include "filter/ovpcd.h"

namespace {

constexpr int32_t kWidth = 192;
constexpr int32_t kHeight = 128;

uint8_t indexAt(int32_t x, int32_t y) { return static_cast<uint8_t>(x + 3 * y); }

}  // namespace

extern "C" {

OVPCD_EXPORT int DllMain(void*, unsigned long, void*) { return 1; }

OVPCD_EXPORT int32_t OVPCD_CALL fltSave(void* request) {
    return request == nullptr ? FLT_ERR_BAD_ARGUMENT : FLT_ERR_NOT_SUPPORTED;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltGetDimension(DimensionRequest* request) {
    if (request == nullptr) return FLT_ERR_BAD_ARGUMENT;
    *request->width = request->level == 1 ? kWidth : 0;
    *request->height = request->level == 1 ? kHeight : 0;
    return FLT_SUCCESS;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltGetRes(LevelScanRequest* request) {
    if (request == nullptr) return FLT_ERR_BAD_ARGUMENT;
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) request->available[level] = level == 1;
    return FLT_SUCCESS;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltEnumDimensions(DimensionListRequest* request) {
    if (request == nullptr) return FLT_ERR_BAD_ARGUMENT;
    if (request->dimensions != nullptr) request->dimensions[0] = Dimension{kWidth, kHeight};
    *request->count = 1;
    return FLT_SUCCESS;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltInfo(InfoRequest* request) {
    if (request == nullptr) return FLT_ERR_BAD_ARGUMENT;
    ImageDescription* d = request->description;
    d->formatId = PCD_FORMAT_ID;
    d->width = kWidth;
    d->height = kHeight;
    d->bitsPerPixel = 8;
    d->imageSize = static_cast<uint32_t>(kWidth * kHeight);
    d->viewPerspective = PERSPECTIVE_BOTTOM_FIRST;
    return FLT_SUCCESS;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltLoad(LoadRequest* request) {
    if (request == nullptr) return FLT_ERR_BAD_ARGUMENT;
    BitmapDescriptor* bitmap = request->bitmap;
    bitmap->colorCount = PCD_PALETTE_SIZE;
    for (int i = 0; i < PCD_PALETTE_SIZE; ++i) {
        bitmap->palette[i] = PaletteEntry{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                          static_cast<uint8_t>(i ^ 0x5A), 0};
    }
    bitmap->colorOrder = COLOR_ORDER_RGB;
    bitmap->viewPerspective = PERSPECTIVE_BOTTOM_FIRST;
    uint8_t row[kWidth];
    for (int32_t k = 0; k < kHeight; ++k) {
        const int32_t y = kHeight - 1 - k;  // bottom row first
        for (int32_t x = 0; x < kWidth; ++x) row[x] = indexAt(x, y);
        int32_t flags = ROWFLAG_ALWAYS | (k == 0 ? ROWFLAG_FIRST : 0) | (k == kHeight - 1 ? ROWFLAG_LAST : 0);
        const int32_t go = request->rowCallback(request->description, bitmap, row, flags, k, 1, request->userData);
        if (go != 1) return go;
    }
    return FLT_SUCCESS;
}

}  // extern "C"
