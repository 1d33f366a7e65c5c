// The 16-bit read: the rectangle's Y, C1, C2 (chroma interpolated as for the
// 8-bit reads) through the definition's matrix to R'G'B', scaled so that
// 1.402 x white is 65535, in strips of rows.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/pcdlib/pcdlib_deep.h"
#include "platform/pcdlib/reader/reader.h"
#include "platform/pcdlib/colour/render.h"

namespace pcd {

namespace {

constexpr int kFractionBits = 8;
constexpr int kStripRows = 64;

// Each matrix term on the 16-bit scale with 8 fraction bits. A Y8 step is
// exactly 257 (Y8 = 255 is 65535).
struct DeepTables {
    int32_t y[256];
    int32_t c1b[256], c1g[256];
    int32_t c2r[256], c2g[256];
};

DeepTables buildDeepTables() {
    DeepTables t{};
    const double scale = 65535.0 / 1.402 * (1 << kFractionBits);
    for (int i = 0; i < 256; ++i) {
        const double c1 = kC1Factor * (i - kC1Neutral);
        const double c2 = kC2Factor * (i - kC2Neutral);
        // Half a unit for the rounding rides on the luma term.
        t.y[i] =
            static_cast<int32_t>(std::lround(kLumaFactor * i * scale)) + (1 << (kFractionBits - 1));
        t.c1b[i] = static_cast<int32_t>(std::lround(c1 * scale));
        t.c1g[i] = static_cast<int32_t>(std::lround(-kGreenFromC1 * c1 * scale));
        t.c2r[i] = static_cast<int32_t>(std::lround(c2 * scale));
        t.c2g[i] = static_cast<int32_t>(std::lround(-kGreenFromC2 * c2 * scale));
    }
    return t;
}

const DeepTables& deepTables() {
    static const DeepTables t = buildDeepTables();
    return t;
}

inline uint16_t clip16(int32_t v) {
    return static_cast<uint16_t>(std::clamp(v >> kFractionBits, 0, 65535));
}

}  // namespace

void convertRowRgb16(const uint8_t* ycc, int32_t n, uint16_t* out) {
    const DeepTables& t = deepTables();
    for (int32_t i = 0; i < n; ++i, ycc += 3, out += 3) {
        const int32_t l = t.y[ycc[0]];
        out[0] = clip16(l + t.c2r[ycc[2]]);
        out[1] = clip16(l + t.c1g[ycc[1]] + t.c2g[ycc[2]]);
        out[2] = clip16(l + t.c1b[ycc[1]]);
    }
}

}  // namespace pcd

extern "C" PCDLIB_API PcdStatus PCDLIB_CALL PcdReadArea16(PcdHandle handle, const LevelRect* rect,
                                                          uint16_t* buffer, int32_t strideBytes) {
    using namespace pcd;
    if (handle == nullptr || rect == nullptr || buffer == nullptr) return kBadArgument;
    if (!rectInPicture(*handle, *rect)) return kBadRectangle;
    const int32_t width = rect->right - rect->left;
    if (strideBytes < 6 * width || strideBytes % 2 != 0) return kBadArgument;
    try {
        std::vector<uint8_t> ycc(static_cast<size_t>(kStripRows) * static_cast<size_t>(width) * 3);
        const ptrdiff_t stride = strideBytes / 2;
        for (int32_t top = rect->top; top < rect->bottom; top += kStripRows) {
            const int32_t bottom = std::min<int32_t>(top + kStripRows, rect->bottom);
            const LevelRect strip{static_cast<int16_t>(top), rect->left,
                                  static_cast<int16_t>(bottom), rect->right};
            const Status s = readYcc(*handle, strip, ycc.data(), 3 * static_cast<ptrdiff_t>(width));
            if (s != kOk) return s;
            for (int32_t r = top; r < bottom; ++r) {
                // Buffer row 0 holds the rectangle's bottom row.
                uint16_t* row = buffer + static_cast<ptrdiff_t>(rect->bottom - 1 - r) * stride;
                convertRowRgb16(
                    ycc.data() + static_cast<size_t>(r - top) * static_cast<size_t>(width) * 3,
                    width, row);
            }
        }
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kCorrupt;
    }
    return kOk;
}
