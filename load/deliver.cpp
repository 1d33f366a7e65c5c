// fltLoad, second half: read the picture in strips or as one whole-image
// block and hand it to the host one row at a time.
#include "load/deliver.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "filter/status.h"
#include "inspect/codes.h"
#include "services/kern.h"
#include "services/pcdfile.h"
#include "services/pcdlib.h"
#include "services/winmem.h"

namespace ovpcd {
namespace {

constexpr size_t kHeaderBytes = 40;

// What a load may hold, and the orders in which its exits give it back.
// Whatever an exit does not hold is skipped, so two orders serve them all:
// the whole-image block always goes first (unlocked, then freed); a load
// that stops early then closes the file before it frees the work buffer,
// and a load that delivered every row frees the buffer before it closes
// the file.
enum class Held { kBlock, kFile, kBuffer };
using ReleaseOrder = std::array<Held, 3>;
constexpr ReleaseOrder kStoppedOrder = {Held::kBlock, Held::kFile, Held::kBuffer};
constexpr ReleaseOrder kFinishedOrder = {Held::kBlock, Held::kBuffer, Held::kFile};

class LoadResources {
public:
    explicit LoadResources(PcdFile file) : file_(std::move(file)) {}
    LoadResources(const LoadResources&) = delete;
    LoadResources& operator=(const LoadResources&) = delete;
    // Every exit but the finished one leaves by stopping early.
    ~LoadResources() { release(kStoppedOrder); }

    PcdHandle file() const { return file_.get(); }
    void adoptBlock(HGLOBAL memory) { block_ = memory; }
    void markLocked() { locked_ = true; }
    void adoptBuffer(uint8_t* buffer) { buffer_ = buffer; }

    void release(const ReleaseOrder& order) {
        for (const Held held : order) {
            switch (held) {
            case Held::kBlock: releaseBlock(); break;
            case Held::kFile: file_.close(); break;
            case Held::kBuffer: freeBuffer(); break;
            }
        }
    }

private:
    // A block that could not be locked is only freed, and a null one not
    // even that.
    void releaseBlock() {
        if (block_ == nullptr) return;
        if (locked_) GlobalUnlock(block_);
        PcdFreeWhole(block_);
        block_ = nullptr;
        locked_ = false;
    }
    void freeBuffer() {
        if (buffer_ == nullptr) return;
        KernBufferFree(buffer_);
        buffer_ = nullptr;
    }

    PcdFile file_;
    HGLOBAL block_ = nullptr;
    bool locked_ = false;
    uint8_t* buffer_ = nullptr;
};

int16_t cut16(int32_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

int32_t rowFlags(int32_t rowIndex, int32_t rowCount) {
    int32_t flags = ROWFLAG_ALWAYS;
    if (rowIndex == 0) flags |= ROWFLAG_FIRST;
    if (static_cast<int64_t>(rowIndex) == static_cast<int64_t>(rowCount) - 1) flags |= ROWFLAG_LAST;
    return flags;
}

// The rows of a locked whole-image block, in the order the block stores
// them (the picture's bottom row first).
class BlockRows {
public:
    BlockRows(const uint8_t* pixels, size_t rowSpacing)
        : pixels_(pixels), rowSpacing_(rowSpacing) {}

    int32_t nextRow(const uint8_t*& row) {
        row = pixels_ + rowsGiven_ * rowSpacing_;
        ++rowsGiven_;
        return FLT_SUCCESS;
    }

private:
    const uint8_t* pixels_;
    size_t rowSpacing_;
    size_t rowsGiven_ = 0;
};

// Rows read strip by strip into the work buffer. A read puts the strip's
// bottom row into the buffer's first row, so a strip's rows are handed
// over from its last buffer row to its first: the picture's top row down.
class StripRows {
public:
    StripRows(PcdHandle file, uint8_t* buffer, int32_t rowBytes, int32_t rowsPerStrip,
              int32_t width, int32_t height)
        : file_(file),
          buffer_(buffer),
          rowBytes_(rowBytes),
          rowsPerStrip_(rowsPerStrip),
          height_(height) {
        rect_.top = 0;
        rect_.left = 0;
        rect_.bottom = cut16(rowsPerStrip);
        rect_.right = cut16(width);
    }

    int32_t nextRow(const uint8_t*& row) {
        if (rowsLeftInStrip_ == 0) {
            const PcdStatus status = PcdReadArea(file_, &rect_, buffer_, rowBytes_);
            if (status != PCD_STATUS_OK) return resultFor(PcdStep::kReadStrip, status);
            rowsLeftInStrip_ = rect_.bottom - rect_.top;
            moveToNextStrip();
        }
        --rowsLeftInStrip_;
        // Rows are addressed by the spacing at which the library wrote them.
        row = buffer_ + static_cast<size_t>(rowsLeftInStrip_) * static_cast<size_t>(rowBytes_);
        return FLT_SUCCESS;
    }

private:
    // The last strip is cut at the picture's height.
    void moveToNextStrip() {
        const int32_t oldBottom = rect_.bottom;
        rect_.top = cut16(rect_.top + rowsPerStrip_);
        rect_.bottom =
            oldBottom > height_ - rowsPerStrip_ ? cut16(height_) : cut16(oldBottom + rowsPerStrip_);
    }

    PcdHandle file_;
    uint8_t* buffer_;
    int32_t rowBytes_;
    int32_t rowsPerStrip_;
    int32_t height_;
    LevelRect rect_{};
    int32_t rowsLeftInStrip_ = 0;
};

// The hand-off both sources share: one callback per row, row 0 first, up
// to the description's height, stopping at the first refusal or failure.
// The last row flagged is the last one delivered, which the description's
// height decides, not the bitmap's.
template <typename RowSource>
int32_t handRowsOver(const LoadRequest& request, RowSource& source) {
    const int32_t height = request.description->height;
    for (int32_t rowIndex = 0; rowIndex < height; ++rowIndex) {
        const uint8_t* row = nullptr;
        const int32_t got = source.nextRow(row);
        if (got != FLT_SUCCESS) return got;
        const int32_t result =
            request.rowCallback(request.description, request.bitmap, row,
                                rowFlags(rowIndex, height), rowIndex, 1, request.userData);
        if (result != 1) return result;
    }
    return FLT_SUCCESS;
}

// Where the pixels of a locked whole-image block start (after the header
// and its palette entries), if the block holds the picture the description
// announces: its size, depth and palette count as the header gives them,
// and the bytes for all its rows. Rows are taken from the block on that
// promise alone, so another level's block, or a short one, would be read
// past its end.
std::optional<size_t> describedPixelOffset(HGLOBAL memory, const uint8_t* block,
                                           const ImageDescription& description, int32_t rowBytes) {
    const size_t blockBytes = GlobalSize(memory);
    BITMAPINFOHEADER header{};
    static_assert(sizeof header == kHeaderBytes);
    if (blockBytes < kHeaderBytes) return std::nullopt;
    std::memcpy(&header, block, sizeof header);
    if (header.biWidth != description.width || header.biHeight != description.height ||
        header.biBitCount != description.bitsPerPixel || header.biClrUsed > PCD_PALETTE_SIZE)
        return std::nullopt;
    const size_t pixelOffset = kHeaderBytes + 4u * static_cast<size_t>(header.biClrUsed);
    const uint64_t needed =
        pixelOffset + static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(description.height);
    if (needed > blockBytes) return std::nullopt;
    return pixelOffset;
}

// Reads the whole picture into a block and locks it.
int32_t readWholeBlock(LoadResources& held, const ImageDescription& description, int32_t rowBytes,
                       const uint8_t*& pixels) {
    LevelRect rect{};
    rect.top = 0;
    rect.left = 0;
    rect.bottom = cut16(description.height);
    rect.right = cut16(description.width);
    HGLOBAL memory = nullptr;
    const int32_t read = resultFor(PcdStep::kReadWhole, PcdReadWhole(held.file(), &rect, &memory));
    if (read != FLT_SUCCESS) return read;
    held.adoptBlock(memory);
    const auto* block = static_cast<const uint8_t*>(GlobalLock(memory));
    if (block == nullptr) return FLT_ERR_NO_MEMORY;
    held.markLocked();
    const std::optional<size_t> pixelOffset =
        describedPixelOffset(memory, block, description, rowBytes);
    if (!pixelOffset) return FLT_ERR_READ;
    pixels = block + *pixelOffset;
    return FLT_SUCCESS;
}

}  // namespace

int32_t DeliverRows(LoadRequest* request, PcdFile file, int32_t orientation, int32_t rowBytes) {
    LoadResources held(std::move(file));
    const ImageDescription& description = *request->description;
    const int32_t height = description.height;
    const int32_t width = description.width;

    int32_t rowsPerStrip = STRIP_BUDGET / rowBytes;
    // Sized as the host expects, in 64 bits: a bitmap far wider than its
    // description must not wrap the size into a small buffer.
    const int64_t bufferBytes =
        (static_cast<int64_t>(std::max(width, request->bitmap->width)) + 4) * rowsPerStrip * 4;

    const bool wholeImage = (orientation & kOrientationBottomFirstBit) != 0;
    const uint8_t* pixels = nullptr;
    if (wholeImage) {
        const int32_t read = readWholeBlock(held, description, rowBytes, pixels);
        if (read != FLT_SUCCESS) return read;
    } else if (rowsPerStrip >= height) {
        rowsPerStrip = height;
    }

    auto* buffer = bufferBytes > 0 && bufferBytes <= INT32_MAX
                       ? static_cast<uint8_t*>(KernBufferAlloc(static_cast<int32_t>(bufferBytes)))
                       : nullptr;
    if (buffer == nullptr) return FLT_ERR_NO_MEMORY;
    held.adoptBuffer(buffer);

    int32_t result = FLT_SUCCESS;
    if (wholeImage) {
        BlockRows rows(pixels, static_cast<size_t>(rowBytes));
        result = handRowsOver(*request, rows);
    } else {
        StripRows rows(held.file(), buffer, rowBytes, rowsPerStrip, width, height);
        result = handRowsOver(*request, rows);
    }
    if (result == FLT_SUCCESS) held.release(kFinishedOrder);
    return result;
}

}  // namespace ovpcd
