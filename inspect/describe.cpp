// fltGetDimension and fltInfo: the size of one level, and the description
// of a file at the level the Photo CD library reports.
#include <cstdint>

#include "filter/module.h"
#include "filter/ovpcd.h"
#include "filter/status.h"
#include "inspect/codes.h"
#include "services/pcdfile.h"
#include "services/pcdlib.h"
#include "services/winmem.h"

namespace ovpcd {
namespace {

struct LevelSize {
    int64_t width;
    int64_t height;
};

// The doubling rule: 96 x 64 for levels of 0 and below, doubled per level
// above. Levels too high for 32-bit sizes give an empty result.
bool sizeForReportedLevel(int32_t level, LevelSize& size) {
    size = {PCD_LEVEL0_WIDTH, PCD_LEVEL0_HEIGHT};
    if (level <= 0) return true;
    // From level 25 on the width no longer fits 31 bits.
    if (level > 24) return false;
    size.width <<= level;
    size.height <<= level;
    return true;
}

// Row bytes brought up to a multiple of 4, times the rows, in 64 bits so
// that a size beyond 32 bits is seen rather than wrapped.
uint64_t imageSizeOf(int64_t bitsPerPixel, int64_t width, int64_t height) {
    const uint64_t rowBytes = ((static_cast<uint64_t>(bitsPerPixel * width) + 31u) / 32u) * 4u;
    return rowBytes * static_cast<uint64_t>(height);
}

}  // namespace
}  // namespace ovpcd

extern "C" OVPCD_EXPORT int32_t OVPCD_CALL fltGetDimension(DimensionRequest* request) {
    using namespace ovpcd;
    if (request == nullptr || request->width == nullptr || request->height == nullptr)
        return FLT_ERR_BAD_ARGUMENT;
    Dimension size{0, 0};
    if (static_cast<uint32_t>(request->level) <= 5u) size = PCD_LEVEL_LADDER[request->level];
    *request->width = size.width;
    *request->height = size.height;
    return FLT_SUCCESS;
}

extern "C" OVPCD_EXPORT int32_t OVPCD_CALL fltInfo(InfoRequest* request) {
    using namespace ovpcd;
    const LevelRef cell = LookUpLevelCell();
    if (request == nullptr || request->fileName == nullptr || request->description == nullptr)
        return FLT_ERR_BAD_ARGUMENT;

    PcdFile file;
    const int32_t opened = resultFor(PcdStep::kOpenToInspect, file.open(request->fileName));
    if (opened != FLT_SUCCESS) return opened;
    PcdHandle handle = file.get();

    if (request->level >= 0) PcdSelectLevel(handle, request->level);

    int32_t formatCode = 0;
    int32_t reportedLevel = 0;
    int32_t orientation = 0;
    PcdStatus status = PcdQueryFormat(handle, &formatCode);
    if (status == PCD_STATUS_OK) status = PcdQueryLevel(handle, &reportedLevel);
    if (status == PCD_STATUS_OK) status = PcdQueryOrientation(handle, &orientation);
    if (status != PCD_STATUS_OK) return resultFor(PcdStep::kQuery, status);

    // Work the whole description out before writing any of it, so that a
    // level whose sizes do not fit leaves both the cell and the record as
    // they were.
    LevelSize size{};
    const int32_t bitsPerPixel = isPaletteFormat(formatCode) ? 8 : 24;
    if (!sizeForReportedLevel(reportedLevel, size)) return FLT_ERR_READ;
    if (exchangesSides(orientation)) {
        const int64_t width = size.width;
        size.width = size.height;
        size.height = width;
    }
    const uint64_t imageSize = imageSizeOf(bitsPerPixel, size.width, size.height);
    if (imageSize > UINT32_MAX) return FLT_ERR_READ;

    cell.store(reportedLevel);

    ImageDescription* description = request->description;
    description->formatId = PCD_FORMAT_ID;
    description->width = static_cast<int32_t>(size.width);
    description->height = static_cast<int32_t>(size.height);
    description->bitsPerPixel = bitsPerPixel;
    description->viewPerspective = perspectiveFor(orientation);
    description->imageSize = static_cast<uint32_t>(imageSize);
    lstrcpyA(description->compression, "None");
    return FLT_SUCCESS;
}
