// A filter whose every file is a small picture at level 0, delivered as
// the file's name asks: turned or not, bottom row first or top, in any of
// the depths and colour orders a filter may choose, or with one of the
// faults a client must catch. No file is opened.
#include <vector>

#include "filter/ovpcd.h"
#include "tests/client/scripted_picture.h"

using scripted::Script;

namespace {

// Goes into the description's width alone: fltLoad still hands over rows of widthOf(s) pixels.
constexpr int32_t kHugeWidth = 40000;

// Builds picture row y, counted from the top as shown, in the script's depth and byte order. Rows
// carry no padding: 96 pixels at 24 bits make 288 bytes. assign sets the size afresh, so one
// vector can serve row after row.
void fillRow(const Script& s, int32_t y, std::vector<uint8_t>& row) {
    const int32_t width = scripted::widthOf(s);
    const size_t step = static_cast<size_t>(s.bits / 8);
    row.assign(static_cast<size_t>(width) * step, 0);
    for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = row.data() + static_cast<size_t>(x) * step;
        if (s.bits == 8) {
            // A palette index, wrapped at 256: pixel (95, 63) gives 95 + 189 = 284, stored as 28.
            p[0] = scripted::indexAt(x, y);
            continue;
        }
        uint8_t rgb[3];
        scripted::colourAt(s, x, y, rgb);
        p[0] = s.rgbOrder ? rgb[0] : rgb[2];
        p[1] = rgb[1];
        p[2] = s.rgbOrder ? rgb[2] : rgb[0];
        if (step == 4) p[3] = 0xEE;  // the unused byte: never a colour
    }
}

}  // namespace

extern "C" {

// Nonzero tells a Windows loader that the library is ready; there is nothing to set up.
OVPCD_EXPORT int DllMain(void*, unsigned long, void*) {
    return 1;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltSave(void* request) {
    return request == nullptr ? FLT_ERR_BAD_ARGUMENT : FLT_ERR_NOT_SUPPORTED;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltGetDimension(DimensionRequest* request) {
    if (request == nullptr) return FLT_ERR_BAD_ARGUMENT;
    *request->width = request->level == 0 ? scripted::kWide : 0;
    *request->height = request->level == 0 ? scripted::kNarrow : 0;
    return FLT_SUCCESS;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltGetRes(LevelScanRequest* request) {
    if (request == nullptr) return FLT_ERR_BAD_ARGUMENT;
    // Writes every entry, so nothing the caller left in the array passes for a level.
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level)
        request->available[level] = level == 0;
    return FLT_SUCCESS;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltEnumDimensions(DimensionListRequest* request) {
    if (request == nullptr) return FLT_ERR_BAD_ARGUMENT;
    // The array is optional: with a null one the caller still gets the count.
    if (request->dimensions != nullptr)
        request->dimensions[0] = Dimension{scripted::kWide, scripted::kNarrow};
    *request->count = 1;
    return FLT_SUCCESS;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltInfo(InfoRequest* request) {
    if (request == nullptr) return FLT_ERR_BAD_ARGUMENT;
    // The script is read from the name again here and in fltLoad, so neither call depends on the
    // other.
    const Script s = scripted::scriptOf(request->fileName);
    ImageDescription* d = request->description;
    d->formatId = PCD_FORMAT_ID;
    d->width = s.wide ? kHugeWidth : scripted::widthOf(s);
    d->height = scripted::heightOf(s);
    d->bitsPerPixel = s.bits;
    // Row bytes are rounded up to a multiple of 4: 96 pixels at 24 bits are 2304 bits, 72 words,
    // 288 bytes, and 64 rows make 18432.
    d->imageSize = static_cast<uint32_t>((d->width * s.bits + 31) / 32 * 4 * d->height);
    d->viewPerspective = s.bottomFirst ? PERSPECTIVE_BOTTOM_FIRST : PERSPECTIVE_TOP_FIRST;
    return FLT_SUCCESS;
}

OVPCD_EXPORT int32_t OVPCD_CALL fltLoad(LoadRequest* request) {
    if (request == nullptr) return FLT_ERR_BAD_ARGUMENT;
    const Script s = scripted::scriptOf(request->fileName);
    if (s.noMemory) return FLT_ERR_NO_MEMORY;
    BitmapDescriptor* bitmap = request->bitmap;
    if (s.bits == 8) {
        bitmap->colorCount = PCD_PALETTE_SIZE;
        for (int i = 0; i < PCD_PALETTE_SIZE; ++i) {
            uint8_t rgb[3];
            scripted::paletteEntry(i, rgb);
            // Stored in the bitmap's own colour order, as the kernel does.
            bitmap->palette[i] = s.rgbOrder ? PaletteEntry{rgb[0], rgb[1], rgb[2], 0}
                                            : PaletteEntry{rgb[2], rgb[1], rgb[0], 0};
        }
    }
    bitmap->colorOrder = s.rgbOrder ? COLOR_ORDER_RGB : COLOR_ORDER_BGR;
    bitmap->viewPerspective = s.bottomFirst ? PERSPECTIVE_BOTTOM_FIRST : PERSPECTIVE_TOP_FIRST;
    const int32_t height = scripted::heightOf(s);
    // A short load ends before index height - 1, so no row carries ROWFLAG_LAST although success
    // is returned.
    const int32_t rows = s.shortOf ? height / 2 : height;
    std::vector<uint8_t> row;
    auto hand = [&](int32_t k) {
        // k is the order of delivery and the index the callback gets; y is the picture row. Bottom
        // first with 64 rows, k = 0 carries y = 63.
        const int32_t y = s.bottomFirst ? height - 1 - k : k;
        fillRow(s, y, row);
        const int32_t flags =
            ROWFLAG_ALWAYS | (k == 0 ? ROWFLAG_FIRST : 0) | (k == height - 1 ? ROWFLAG_LAST : 0);
        // The buffer is refilled for the next row, so the callback must take what it needs before
        // it returns.
        return request->rowCallback(request->description, bitmap, row.data(), flags, k, 1,
                                    request->userData);
    };
    for (int32_t k = 0; k < rows; ++k) {
        const int32_t go = hand(k);
        // Only 1 means go on. Another value ends the load and becomes its result, unless the
        // script is deaf.
        if (go != 1 && !s.deaf) return go;
        // The repeat has the same index, flags and bytes as the first delivery.
        if (s.twice && k == 1 && hand(1) != 1) return 0;
    }
    // Valid indices run to height - 1; this one is height, 64 for an upright picture, with the
    // bytes of row 0 and neither the first nor the last flag.
    if (s.outside) {
        fillRow(s, 0, row);
        const int32_t go = request->rowCallback(request->description, bitmap, row.data(),
                                                ROWFLAG_ALWAYS, height, 1, request->userData);
        if (go != 1) return go;
    }
    return FLT_SUCCESS;
}

}  // extern "C"
