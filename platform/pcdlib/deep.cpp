// The 16-bit read: the rectangle's Y, C1, C2 (chroma interpolated as for the
// 8-bit reads) through the definition's matrix to R'G'B' (colour/rgb16.cpp),
// in strips of rows; and the same Y, C1, C2 as they are, for hosts that
// render them.
#include <algorithm>
#include <new>
#include <vector>

#include "platform/pcdlib/colour/render.h"
#include "platform/pcdlib/pcdlib_deep.h"
#include "platform/pcdlib/reader/reader.h"

namespace {

// Rows converted at a time: one strip's YCC is held at once.
constexpr int32_t kStripRows = 64;

}  // namespace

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

extern "C" PCDLIB_API PcdStatus PCDLIB_CALL PcdReadAreaYcc(PcdHandle handle, const LevelRect* rect,
                                                           uint8_t* buffer, int32_t strideBytes) {
    using namespace pcd;
    if (handle == nullptr || rect == nullptr || buffer == nullptr) return kBadArgument;
    if (!rectInPicture(*handle, *rect)) return kBadRectangle;
    const int32_t width = rect->right - rect->left;
    if (strideBytes < 3 * width) return kBadArgument;
    try {
        std::vector<uint8_t> ycc(static_cast<size_t>(kStripRows) * static_cast<size_t>(width) * 3);
        const size_t rowBytes = 3 * static_cast<size_t>(width);
        for (int32_t top = rect->top; top < rect->bottom; top += kStripRows) {
            const int32_t bottom = std::min<int32_t>(top + kStripRows, rect->bottom);
            const LevelRect strip{static_cast<int16_t>(top), rect->left,
                                  static_cast<int16_t>(bottom), rect->right};
            const Status s = readYcc(*handle, strip, ycc.data(), static_cast<ptrdiff_t>(rowBytes));
            if (s != kOk) return s;
            for (int32_t r = top; r < bottom; ++r) {
                // Buffer row 0 holds the rectangle's bottom row.
                std::copy_n(ycc.data() + static_cast<size_t>(r - top) * rowBytes, rowBytes,
                            buffer + static_cast<ptrdiff_t>(rect->bottom - 1 - r) * strideBytes);
            }
        }
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kCorrupt;
    }
    return kOk;
}
