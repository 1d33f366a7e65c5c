// The library's exported operations over the reader.
#include <cstring>
#include <new>

#include "platform/pcdlib/reader/reader.h"
#include "services/pcdlib.h"

using namespace pcd;

namespace {

// No exception may cross the C boundary; the reader reports memory failures
// itself, this only backs it up.
template <class F>
PcdStatus guarded(F&& f) {
    // The callable's own status passes through unchanged; only an exception is turned into one,
    // kNoMemory for a failed allocation and kCorrupt for anything else.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kCorrupt;
    }
}

}  // namespace

extern "C" {

PCDLIB_API PcdStatus PCDLIB_CALL PcdOpen(const char* fileName, PcdHandle* handle) {
    if (fileName == nullptr || handle == nullptr) return kBadArgument;
    return guarded([&] {
        PcdImage* image = nullptr;
        Status s = openImage(fileName, image);
        // The caller's variable is written only on success, so after a failed open it still holds
        // whatever it held before.
        if (s == kOk) *handle = image;
        return s;
    });
}

PCDLIB_API PcdStatus PCDLIB_CALL PcdClose(PcdHandle handle) {
    if (handle == nullptr) return kBadArgument;
    // The caller owns the image from PcdOpen until this call, and the handle must not be used
    // afterwards.
    delete handle;
    return kOk;
}

PCDLIB_API PcdStatus PCDLIB_CALL PcdSelectLevel(PcdHandle handle, int32_t level) {
    if (handle == nullptr) return kBadArgument;
    return guarded([&] { return selectLevel(*handle, level); });
}

PCDLIB_API PcdStatus PCDLIB_CALL PcdQueryLevel(PcdHandle handle, int32_t* level) {
    if (handle == nullptr || level == nullptr) return kBadArgument;
    *level = handle->pipe.reads().level;
    return kOk;
}

// The answer is the same for every image and level: three bytes per pixel, which the size
// arithmetic in both read calls relies on.
PCDLIB_API PcdStatus PCDLIB_CALL PcdQueryFormat(PcdHandle handle, int32_t* format) {
    if (handle == nullptr || format == nullptr) return kBadArgument;
    *format = kFormatBgr24;
    return kOk;
}

// Worked out from the image's attributes on each call and only reported; PcdApplyOrientation is
// the separate call that takes an orientation.
PCDLIB_API PcdStatus PCDLIB_CALL PcdQueryOrientation(PcdHandle handle, int32_t* orientation) {
    if (handle == nullptr || orientation == nullptr) return kBadArgument;
    *orientation = orientationForAttributes(handle->info.attributes);
    return kOk;
}

PCDLIB_API PcdStatus PCDLIB_CALL PcdApplyOrientation(PcdHandle handle, int32_t orientation) {
    if (handle == nullptr) return kBadArgument;
    return applyOrientation(*handle, orientation);
}

PCDLIB_API PcdStatus PCDLIB_CALL PcdReadArea(PcdHandle handle, const LevelRect* rect,
                                             uint8_t* buffer, int32_t stride) {
    if (handle == nullptr || rect == nullptr || buffer == nullptr) return kBadArgument;
    if (!rectInPicture(*handle, *rect)) return kBadRectangle;
    // A row needs three bytes per pixel, so a rectangle 100 pixels wide needs a stride of at least
    // 300.
    if (stride < 3 * (rect->right - rect->left)) return kBadArgument;
    // Buffer row 0 holds the rectangle's bottom row.
    uint8_t* first = buffer + static_cast<ptrdiff_t>(rect->bottom - rect->top - 1) * stride;
    // The negative stride walks back through the buffer: with 4 rows and a stride of 300, first is
    // at offset 900 and the following rows go to 600, 300 and 0.
    return guarded([&] { return readBgr(*handle, *rect, first, -static_cast<ptrdiff_t>(stride)); });
}

PCDLIB_API PcdStatus PCDLIB_CALL PcdReadWhole(PcdHandle handle, const LevelRect* rect,
                                              HGLOBAL* memory) {
    if (handle == nullptr || rect == nullptr || memory == nullptr) return kBadArgument;
    *memory = nullptr;
    // From here on every failure leaves *memory null, because the block is handed out only after
    // the pixels have been read.
    if (!rectInPicture(*handle, *rect)) return kBadRectangle;
    const int32_t columns = rect->right - rect->left;
    const int32_t rows = rect->bottom - rect->top;
    // Rows follow each other without gaps, as the callers address them.
    const size_t rowBytes = static_cast<size_t>(columns) * 3;
    // There is no padding to four bytes: 5 columns give rows of 15 bytes, not 16.
    const size_t imageBytes = rowBytes * static_cast<size_t>(rows);
    HGLOBAL block =
        GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(BITMAPINFOHEADER) + imageBytes);
    if (block == nullptr) return kNoMemory;
    // The block is moveable, so its handle is not its address; the bytes are reached only through
    // the lock.
    auto* base = static_cast<uint8_t*>(GlobalLock(block));
    if (base == nullptr) {
        GlobalFree(block);
        return kNoMemory;
    }
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = columns;
    header.biHeight = rows;  // positive: rows stored bottom-up
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = 0;
    header.biSizeImage = static_cast<uint32_t>(imageBytes);
    header.biClrUsed = 0;
    std::memcpy(base, &header, sizeof header);
    uint8_t* pixels = base + sizeof header;
    uint8_t* first = pixels + static_cast<ptrdiff_t>(rows - 1) * static_cast<ptrdiff_t>(rowBytes);
    const PcdStatus s =
        guarded([&] { return readBgr(*handle, *rect, first, -static_cast<ptrdiff_t>(rowBytes)); });
    // Unlocked on both paths, before the status is looked at: guarded has already turned any
    // exception into a status, so neither this nor the free below can be skipped.
    GlobalUnlock(block);
    if (s != kOk) {
        GlobalFree(block);
        return s;
    }
    *memory = block;
    return kOk;
}

// Header and pixels share one allocation, so this single free releases both.
PCDLIB_API PcdStatus PCDLIB_CALL PcdFreeWhole(HGLOBAL memory) {
    if (memory == nullptr) return kBadArgument;
    GlobalFree(memory);
    return kOk;
}

}  // extern "C"
