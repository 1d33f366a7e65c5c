// The 8-bit read: the filter's description, the bitmap a program builds
// from it, and the rows the filter delivers turned into R, G, B rows top
// first, whatever colour order and row order the filter chose.
#include <array>
#include <exception>
#include <vector>

#include "client/describe.h"
#include "client/reading.h"
#include "client/rgb_rows.h"
#include "client/spare_pool.h"

namespace ovclient {

namespace {

// Component indices of red, green and blue inside a pixel or palette entry.
struct Order {
    size_t r, g, b;
};

Order orderOf(int32_t colorOrder) {
    if (colorOrder == COLOR_ORDER_BGR) return Order{2, 1, 0};
    return Order{0, 1, 2};
}

// What a picture's delivery keeps for the next picture on any thread.
struct DeliveryScratch {
    std::vector<uint8_t> row;   // one row in R, G, B
    std::vector<uint8_t> held;  // rows that came before the rows above them
    std::vector<uint8_t> seen;
};

SparePool<DeliveryScratch>& deliveryPool() {
    static SparePool<DeliveryScratch> pool;
    return pool;
}

// One delivered row as R, G, B bytes.
void toRgb(const BitmapDescriptor& bitmap, int32_t bits, const uint8_t* in, size_t width,
           uint8_t* out) {
    const Order order = orderOf(bitmap.colorOrder);
    if (bits == 8) {
        const bool hasPalette = bitmap.colorCount > 0 && bitmap.palette != nullptr;
        for (size_t i = 0; i < width; ++i, out += 3) {
            const uint8_t index = in[i];
            if (hasPalette) {
                const PaletteEntry& entry = bitmap.palette[index];
                const uint8_t parts[3] = {entry.c0, entry.c1, entry.c2};
                out[0] = parts[order.r];
                out[1] = parts[order.g];
                out[2] = parts[order.b];
            } else {
                out[0] = out[1] = out[2] = index;  // no palette: grey levels
            }
        }
        return;
    }
    const size_t step = static_cast<size_t>(bits / 8);
    if (step == 3 && order.r == 2 && order.g == 1 && order.b == 0) {
        bgrToRgb(in, width, out);
        return;
    }
    for (size_t i = 0; i < width; ++i, in += step, out += 3) {
        out[0] = in[order.r];
        out[1] = in[order.g];
        out[2] = in[order.b];
    }
}

// What the row callback works with. Rows go to the caller's buffer at
// their place, or on to the caller's callback top first as soon as every
// row above them has gone; a row that comes early (a picture delivered
// bottom row first) then waits in `held`.
class Delivery {
public:
    Delivery(const RowDestination& destination, const OvcLevelInfo& info)
        : to_(destination),
          width_(info.width),
          height_(info.height),
          bits_(info.bitsPerPixel),
          scratch_(deliveryPool().take()) {
        if (to_.pixels == nullptr) scratch_->row.resize(rowBytes());
        scratch_->seen.assign(static_cast<size_t>(height_), 0);
    }

    // The row the filter hands over as its `rowIndex`th.
    bool take(const BitmapDescriptor* bitmap, const uint8_t* row, int32_t rowIndex,
              int32_t lineCount) {
        // A filter that goes on after a stop gets nothing more done.
        if (failure.failed()) return false;
        if (row == nullptr || lineCount != 1 || bitmap == nullptr)
            return failure.fail(OVC_ERR_FILTER_FAULT,
                                "the filter handed over a row the host cannot take");
        if (rowIndex < 0 || rowIndex >= height_)
            return failure.fail(OVC_ERR_FILTER_FAULT,
                                "the filter handed over row " + std::to_string(rowIndex) +
                                    " of a picture " + std::to_string(height_) + " rows high");
        const int32_t place =
            bitmap->viewPerspective == PERSPECTIVE_BOTTOM_FIRST ? height_ - 1 - rowIndex : rowIndex;
        const size_t at = static_cast<size_t>(place);
        if (scratch_->seen[at] != 0)
            return failure.fail(OVC_ERR_FILTER_FAULT, "the filter handed over row " +
                                                          std::to_string(rowIndex) + " twice");
        scratch_->seen[at] = 1;
        ++delivered_;
        if (to_.pixels != nullptr) {
            toRgb(*bitmap, bits_, row, static_cast<size_t>(width_), to_.pixels + at * to_.stride);
        } else if (!handOn(*bitmap, row, place)) {
            return false;
        }
        if (to_.progress != nullptr && to_.progress(to_.user, delivered_, height_) == 0)
            return stoppedByProgress(delivered_, height_, failure);
        return true;
    }

    // After the load: every row there, and gone on.
    bool complete() {
        const bool handedOn = to_.pixels != nullptr || next_ == height_;
        if (delivered_ == height_ && handedOn) return true;
        return failure.fail(OVC_ERR_FILTER_FAULT, "the filter delivered " +
                                                      std::to_string(delivered_) + " of " +
                                                      std::to_string(height_) + " rows");
    }

    Failure failure;
    // What was thrown inside the callback, thrown again once the filter
    // has returned.
    std::exception_ptr thrown;

private:
    size_t rowBytes() const { return static_cast<size_t>(width_) * 3; }

    bool handOn(const BitmapDescriptor& bitmap, const uint8_t* row, int32_t place) {
        DeliveryScratch& scratch = *scratch_;
        const size_t at = static_cast<size_t>(place);
        if (place != next_) {
            const size_t whole = rowBytes() * static_cast<size_t>(height_);
            if (scratch.held.size() < whole) scratch.held.resize(whole);
            toRgb(bitmap, bits_, row, static_cast<size_t>(width_),
                  scratch.held.data() + at * rowBytes());
            return true;
        }
        toRgb(bitmap, bits_, row, static_cast<size_t>(width_), scratch.row.data());
        if (to_.row(to_.user, scratch.row.data(), next_) == 0) return stoppedAtRow(next_, failure);
        ++next_;
        while (next_ < height_ && scratch.seen[static_cast<size_t>(next_)] != 0) {
            const uint8_t* held = scratch.held.data() + static_cast<size_t>(next_) * rowBytes();
            if (to_.row(to_.user, held, next_) == 0) return stoppedAtRow(next_, failure);
            ++next_;
        }
        return true;
    }

    const RowDestination& to_;
    int32_t width_;
    int32_t height_;
    int32_t bits_;  // per pixel, as the bitmap holds them
    SparePool<DeliveryScratch>::Handle scratch_;
    int32_t next_ = 0;  // the next row the callback takes
    int32_t delivered_ = 0;
};

// The filter calls this from inside fltLoad: nothing may be thrown
// through it.
int32_t OVPCD_CALL receiveRow(ImageDescription* /*description*/, BitmapDescriptor* bitmap,
                              const uint8_t* row, int32_t /*flags*/, int32_t rowIndex,
                              int32_t lineCount, void* userData) noexcept {
    Delivery& delivery = *static_cast<Delivery*>(userData);
    try {
        return delivery.take(bitmap, row, rowIndex, lineCount) ? 1 : 0;
    } catch (...) {
        delivery.thrown = std::current_exception();
        return 0;
    }
}

}  // namespace

bool stoppedAtRow(int32_t y, Failure& failure) {
    return failure.fail(OVC_ERR_STOPPED,
                        "the row callback stopped the read at row " + std::to_string(y));
}

bool stoppedByProgress(int32_t rows, int32_t height, Failure& failure) {
    return failure.fail(OVC_ERR_STOPPED, "the progress callback stopped the read after " +
                                             std::to_string(rows) + " of " +
                                             std::to_string(height) + " rows");
}

bool readEightBit(const OvcFilter& filter, const char* file, int32_t level,
                  const RowDestination& destination, Failure& failure) {
    ImageDescription description;
    OvcLevelInfo info;
    if (!describe(filter, file, level, description, info, failure)) return false;
    if (destination.begin && !destination.begin(info, failure)) return false;

    // The bitmap, built from the description; the colour order is left
    // open so that the filter decides it.
    const int32_t bits = description.bitsPerPixel;
    std::array<PaletteEntry, PCD_PALETTE_SIZE> palette{};
    BitmapDescriptor bitmap{};
    bitmap.hostStructSize = sizeof(BitmapDescriptor);
    bitmap.palette = palette.data();
    bitmap.width = description.width;
    bitmap.height = description.height;
    bitmap.bitsPerPixel = bits;
    bitmap.hostStride = static_cast<int32_t>(
        (static_cast<size_t>(bits) * static_cast<size_t>(description.width) + 31) / 32 * 4);
    bitmap.colorCount = 0;
    bitmap.hostPaletteCapacity = PCD_PALETTE_SIZE;
    bitmap.viewPerspective = PERSPECTIVE_TOP_FIRST;
    bitmap.colorOrder = -1;

    Delivery delivery(destination, info);
    LoadRequest request{};
    request.fileName = file;
    request.bitmap = &bitmap;
    request.rowCallback = &receiveRow;
    request.userData = &delivery;
    request.description = &description;
    const int32_t result = filter.load(&request);
    if (delivery.thrown) std::rethrow_exception(delivery.thrown);
    if (delivery.failure.failed())
        return failure.fail(delivery.failure.code, delivery.failure.message);
    if (result != FLT_SUCCESS) return failure.fail(result, resultSentence(Operation::Load, result));
    if (!delivery.complete()) return failure.fail(delivery.failure.code, delivery.failure.message);
    return true;
}

}  // namespace ovclient
