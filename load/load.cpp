// fltLoad, first half: test the request, open the file at the thread's
// level, apply its orientation and prepare the host's bitmap.
#include <array>
#include <cstdint>
#include <utility>

#include "filter/module.h"
#include "filter/ovpcd.h"
#include "filter/status.h"
#include "inspect/codes.h"
#include "load/deliver.h"
#include "services/kern.h"
#include "services/pcdfile.h"
#include "services/pcdlib.h"

namespace ovpcd {
namespace {

// The largest bound the library's 16-bit rectangle can carry.
constexpr int32_t kMaxRectBound = 32767;

constexpr bool isBitmapDepth(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: return true;
    default: return false;
    }
}

// Bytes per pixel of the rows the library delivers, by the description's
// depth; 0 for a depth the filter does not hand over.
constexpr int32_t deliveredBytesPerPixel(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 8: return 1;
    case 24: return 3;
    case 32: return 4;
    default: return 0;
    }
}

using PaletteTable = std::array<PaletteEntry, PCD_PALETTE_SIZE>;

// Format code 10 carries a ramp of (16 * i) mod 256 in every colour byte;
// code 13 an all-zero table. Returns the number of entries (256 or 0).
int32_t buildPalette(int32_t formatCode, PaletteTable& table) {
    table.fill(PaletteEntry{0, 0, 0, 0});
    if (!isPaletteFormat(formatCode)) return 0;
    if (formatCode == kFormatPaletteRamp) {
        for (size_t i = 0; i < table.size(); ++i) {
            const auto value = static_cast<uint8_t>((i << 4) & 0xFFu);
            table[i] = PaletteEntry{value, value, value, 0};
        }
    }
    return PCD_PALETTE_SIZE;
}

int32_t colorOrderFor(int32_t hostOrder, int32_t descriptionBits) {
    if (hostOrder == COLOR_ORDER_RGB || hostOrder == COLOR_ORDER_BGR) return hostOrder;
    return descriptionBits > 8 ? COLOR_ORDER_BGR : COLOR_ORDER_RGB;
}

// A description that no strip and no 16-bit rectangle can serve would
// otherwise loop without end or address rows outside the buffers.
bool servable(const ImageDescription& description, int32_t rowBytes) {
    return description.width > 0 && description.width <= kMaxRectBound && description.height >= 0 &&
           description.height <= kMaxRectBound && rowBytes <= STRIP_BUDGET;
}

}  // namespace
}  // namespace ovpcd

extern "C" OVPCD_EXPORT int32_t OVPCD_CALL fltLoad(LoadRequest* request) {
    using namespace ovpcd;
    const LevelRef cell = LookUpLevelCell();
    if (request == nullptr || request->fileName == nullptr || request->bitmap == nullptr ||
        request->description == nullptr || request->rowCallback == nullptr)
        return FLT_ERR_BAD_ARGUMENT;

    BitmapDescriptor* bitmap = request->bitmap;
    const int32_t hostColorOrder = bitmap->colorOrder;
    if (!isBitmapDepth(bitmap->bitsPerPixel)) return FLT_ERR_BAD_BIT_DEPTH;

    PcdFile file;
    const int32_t opened = resultFor(PcdStep::kOpenToLoad, file.open(request->fileName));
    if (opened != FLT_SUCCESS) return opened;
    PcdHandle handle = file.get();

    int32_t formatCode = 0;
    int32_t orientation = 0;
    PcdStatus status = PcdSelectLevel(handle, cell.load());
    if (status == PCD_STATUS_OK) status = PcdQueryFormat(handle, &formatCode);
    if (status == PCD_STATUS_OK) status = PcdQueryOrientation(handle, &orientation);
    if (status == PCD_STATUS_OK) status = PcdApplyOrientation(handle, orientation);
    if (status != PCD_STATUS_OK) return resultFor(PcdStep::kQuery, status);

    PaletteTable palette;
    const int32_t paletteCount = buildPalette(formatCode, palette);

    const ImageDescription& description = *request->description;
    const int32_t bytesPerPixel = deliveredBytesPerPixel(description.bitsPerPixel);
    if (bytesPerPixel == 0) return FLT_ERR_FORMAT;
    const int32_t rowBytes = description.width > 0 && description.width <= kMaxRectBound
                                 ? bytesPerPixel * description.width
                                 : 0;
    if (!servable(description, rowBytes)) return FLT_ERR_FORMAT;

    if (paletteCount > 0) {
        bitmap->colorCount = PCD_PALETTE_SIZE;
        KernCopyPalette(bitmap, palette.data(), PCD_PALETTE_SIZE);
    }
    bitmap->colorOrder = colorOrderFor(hostColorOrder, description.bitsPerPixel);
    bitmap->viewPerspective = perspectiveFor(orientation);

    return DeliverRows(request, std::move(file), orientation, rowBytes);
}
