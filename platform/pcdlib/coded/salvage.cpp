// Salvage of a damaged coded level: the walk's rows as far as it found them
// whole, added to the prediction grown from Base, as the decode adds them.
#include "platform/pcdlib/coded/salvage.h"

#include <algorithm>
#include <cstring>

#include "platform/pcdlib/coded/hires.h"
#include "platform/pcdlib/container/stored.h"

namespace pcd {

namespace {

constexpr int32_t kBaseWidth = 768;
constexpr int32_t kBaseHeight = 512;

// The w x h plane grown twice in each direction by the decode's rule.
PlaneBytes grown(const PlaneBytes& plane, int32_t w, int32_t h) {
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h);
    PlaneBytes out(bytes * 4);
    std::memcpy(out.data() + bytes * 3, plane.data(), bytes);
    std::vector<uint8_t> rows(static_cast<size_t>(2 * w));
    hires::upsample2xInPlace(out.data(), w, h, rows.data());
    return out;
}

// Flags per line of plane `plane` (0 luma, 1 C1, 2 C2): 1 where no row of
// the index covers it.
std::vector<uint8_t> missingLines(const hires::RowIndex& index, uint8_t plane, int32_t lines) {
    std::vector<uint8_t> missing(static_cast<size_t>(lines), 1);
    for (const hires::RowEntry& row : index.rows)
        if (row.plane == plane && row.line < lines) missing[row.line] = 0;
    return missing;
}

}  // namespace

Status salvageHiRes(const PackFile& file, const PackInfo& info, int32_t level, YccPlanes& planes,
                    std::vector<uint8_t>& filled) {
    planes = YccPlanes{};
    filled.clear();
    const Status layout = checkHiResLayout(info, file.size(), level);
    if (layout != kOk) return layout;
    const hires::PackFileSource source(file);
    hires::HiResIndex found;
    const Status walked = hires::walkHiResFrom(source, info, level, &found);
    if (walked != kOk && walked != kCorrupt) return walked;
    if (!found.table4) return kCorrupt;
    YccPlanes base;
    Status s = loadStoredPlanes(file, 3, base);
    if (s != kOk) return s;

    // 4Base: interpolated Base, and the 4Base rows found.
    const int32_t w4 = 2 * kBaseWidth, h4 = 2 * kBaseHeight;
    PlaneBytes y4 = grown(base.y, kBaseWidth, kBaseHeight);
    hires::RowTarget t4;
    t4.width = w4;
    t4.height = h4;
    t4.planes[0] = y4.data();
    t4.tables[0] = found.table4.get();
    s = hires::decodeIndexedRows(source, file.size(), t4, found.rows4);
    if (s != kOk) return s;
    const std::vector<uint8_t> missing4 = missingLines(found.rows4, 0, h4);
    PlaneBytes c1 = grown(base.c1, kBaseWidth / 2, kBaseHeight / 2);
    PlaneBytes c2 = grown(base.c2, kBaseWidth / 2, kBaseHeight / 2);
    if (level == 4) {
        if (std::count(missing4.begin(), missing4.end(), 0) == 0) return kCorrupt;
        filled.assign(missing4.begin(), missing4.end());
        planes.width = w4;
        planes.height = h4;
        planes.y = std::move(y4);
        planes.c1 = std::move(c1);
        planes.c2 = std::move(c2);
        return kOk;
    }

    // 16Base: interpolated 4Base, and the 16Base rows found. Its tables
    // and rows are found after 4Base's: without them nothing of it is left.
    if (!found.has4 || !found.tables16) return kCorrupt;
    const int32_t w16 = 2 * w4, h16 = 2 * h4;
    planes.y = grown(y4, w4, h4);
    PlaneBytes().swap(y4);
    planes.c1 = grown(c1, w4 / 2, h4 / 2);
    PlaneBytes().swap(c1);
    planes.c2 = grown(c2, w4 / 2, h4 / 2);
    PlaneBytes().swap(c2);
    hires::RowTarget t16;
    t16.width = w16;
    t16.height = h16;
    t16.planes[0] = planes.y.data();
    t16.planes[1] = planes.c1.data();
    t16.planes[2] = planes.c2.data();
    for (size_t i = 0; i < 3; ++i) t16.tables[i] = &(*found.tables16)[i];
    s = hires::decodeIndexedRows(source, file.size(), t16, found.rows16);
    if (s != kOk) return s;
    const std::vector<uint8_t> luma = missingLines(found.rows16, 0, h16);
    if (std::count(luma.begin(), luma.end(), 0) == 0) return kCorrupt;
    const std::vector<uint8_t> chroma1 = missingLines(found.rows16, 1, h16 / 2);
    const std::vector<uint8_t> chroma2 = missingLines(found.rows16, 2, h16 / 2);
    filled.assign(static_cast<size_t>(h16), 0);
    const auto missingAt = [](const std::vector<uint8_t>& lines, size_t line) {
        return line < lines.size() && lines[line] != 0;
    };
    for (int32_t r = 0; r < h16; ++r) {
        const auto at = static_cast<size_t>(r);
        const auto half = static_cast<size_t>(r / 2);
        // An odd row is made from the lines below its half too: the 4Base
        // row it is predicted from, and the chroma its colour is
        // interpolated from.
        const size_t next = (r & 1) != 0 ? half + 1 : half;
        const bool lumaFilled =
            luma[at] != 0 || missingAt(missing4, half) || missingAt(missing4, next);
        const bool colourFilled = missingAt(chroma1, half) || missingAt(chroma1, next) ||
                                  missingAt(chroma2, half) || missingAt(chroma2, next);
        filled[at] = lumaFilled ? 1 : colourFilled ? 2 : 0;
    }
    planes.width = w16;
    planes.height = h16;
    return kOk;
}

}  // namespace pcd
