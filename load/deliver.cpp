// fltLoad, second half: read the picture in strips or as one whole-image
// block and hand it to the host one row at a time.
#include "load/deliver.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "inspect/ladder.h"
#include "services/kern.h"
#include "services/pcdlib.h"
#include "services/winmem.h"

namespace ovpcd {
namespace {

constexpr int32_t kHeaderBytes = 40;
constexpr size_t kClrUsedOffset = 32;

// What a load holds. Every exit releases in its own fixed order, so the
// releases are spelled out per exit; the destructor only backs them up.
class LoadResources {
public:
    explicit LoadResources(PcdHandle handle) : handle_(handle) {}
    LoadResources(const LoadResources&) = delete;
    LoadResources& operator=(const LoadResources&) = delete;
    ~LoadResources() {
        releaseBlock();
        closeHandle();
        freeBuffer();
    }

    void adoptBlock(HGLOBAL memory) { block_ = memory; }
    void markLocked() { locked_ = true; }
    void adoptBuffer(uint8_t* buffer) { buffer_ = buffer; }

    // GlobalUnlock then PcdFreeWhole, for a block that was read (and locked).
    void releaseBlock() {
        if (block_ == nullptr) return;
        if (locked_) GlobalUnlock(block_);
        PcdFreeWhole(block_);
        block_ = nullptr;
        locked_ = false;
    }
    void closeHandle() {
        if (handle_ == nullptr) return;
        PcdClose(handle_);
        handle_ = nullptr;
    }
    void freeBuffer() {
        if (buffer_ == nullptr) return;
        KernBufferFree(buffer_);
        buffer_ = nullptr;
    }

private:
    PcdHandle handle_;
    HGLOBAL block_ = nullptr;
    bool locked_ = false;
    uint8_t* buffer_ = nullptr;
};

int16_t Cut16(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

int32_t RowFlags(int32_t rowIndex, int32_t bitmapHeight) {
    int32_t flags = ROWFLAG_ALWAYS;
    if (rowIndex == 0) flags |= ROWFLAG_FIRST;
    if (static_cast<int64_t>(rowIndex) == static_cast<int64_t>(bitmapHeight) - 1)
        flags |= ROWFLAG_LAST;
    return flags;
}

}  // namespace

int32_t DeliverRows(LoadRequest* request, PcdHandle handle, int32_t orientation,
                    int32_t rowBytes) {
    LoadResources held(handle);
    ImageDescription* description = request->description;
    BitmapDescriptor* bitmap = request->bitmap;
    const int32_t height = description->height;
    const int32_t width = description->width;

    int32_t rowsPerStrip = STRIP_BUDGET / rowBytes;
    // Sized as the host expects, in 64 bits: a bitmap far wider than its
    // description must not wrap the size into a small buffer.
    const int64_t bufferBytes =
        (static_cast<int64_t>(std::max(width, bitmap->width)) + 4) * rowsPerStrip * 4;

    LevelRect rect{};
    rect.top = 0;
    rect.left = 0;
    rect.right = Cut16(width);

    const bool wholeImage = (orientation & ORIENTATION_BOTTOM_FIRST_BIT) != 0;
    const uint8_t* pixelStart = nullptr;
    if (wholeImage) {
        rect.bottom = Cut16(height);
        HGLOBAL memory = nullptr;
        if (PcdReadWhole(handle, &rect, &memory) != 0) {
            held.closeHandle();
            return FLT_ERR_NO_MEMORY;
        }
        held.adoptBlock(memory);
        const auto* block = static_cast<const uint8_t*>(GlobalLock(memory));
        if (block == nullptr) {
            // Not locked: only the free, and only for a real handle.
            held.releaseBlock();
            held.closeHandle();
            return FLT_ERR_NO_MEMORY;
        }
        held.markLocked();
        uint32_t clrUsed = 0;
        std::memcpy(&clrUsed, block + kClrUsedOffset, sizeof clrUsed);
        pixelStart = block + kHeaderBytes + 4u * static_cast<size_t>(clrUsed);
    } else {
        if (rowsPerStrip >= height) rowsPerStrip = height;
        rect.bottom = Cut16(rowsPerStrip);
    }

    uint8_t* buffer = bufferBytes > 0 && bufferBytes <= INT32_MAX
                          ? static_cast<uint8_t*>(KernBufferAlloc(static_cast<int32_t>(bufferBytes)))
                          : nullptr;
    if (buffer == nullptr) {
        held.releaseBlock();
        held.closeHandle();
        return FLT_ERR_NO_MEMORY;
    }
    held.adoptBuffer(buffer);

    // Rows are addressed by the spacing at which the library wrote them.
    const size_t rowSpacing = static_cast<size_t>(rowBytes);
    int32_t rowsLeftInStrip = 0;
    for (int32_t rowIndex = 0; rowIndex < height; ++rowIndex) {
        const uint8_t* row = nullptr;
        if (wholeImage) {
            row = pixelStart + static_cast<size_t>(rowIndex) * rowSpacing;
        } else {
            if (rowsLeftInStrip == 0) {
                if (PcdReadArea(handle, &rect, buffer, rowBytes) != 0) {
                    held.closeHandle();
                    held.freeBuffer();
                    return FLT_ERR_READ;
                }
                rowsLeftInStrip = rect.bottom - rect.top;
                const int32_t oldBottom = rect.bottom;
                rect.top = Cut16(rect.top + rowsPerStrip);
                rect.bottom = oldBottom > height - rowsPerStrip ? Cut16(height)
                                                                : Cut16(oldBottom + rowsPerStrip);
            }
            --rowsLeftInStrip;
            row = buffer + static_cast<size_t>(rowsLeftInStrip) * rowSpacing;
        }

        const int32_t result =
            request->rowCallback(description, bitmap, row, RowFlags(rowIndex, bitmap->height),
                                 rowIndex, 1, request->userData);
        if (result != 1) {
            held.releaseBlock();
            held.closeHandle();
            held.freeBuffer();
            return result;
        }
    }

    held.releaseBlock();
    held.freeBuffer();
    held.closeHandle();
    return FLT_SUCCESS;
}

}  // namespace ovpcd
