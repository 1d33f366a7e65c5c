#include "host/picture.h"

#include <cstring>

#include "host/results.h"
#include "host/rgb_rows.h"
#include "host/scratch.h"

namespace pcdhost {

Dimension ladderSize(int32_t level) {
    if (level < 0 || level >= PCD_LEVEL_COUNT) return Dimension{0, 0};
    return ovpcd::PCD_LEVEL_LADDER[level];
}

int32_t ladderLevelOf(int32_t width, int32_t height) {
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        Dimension size = ladderSize(level);
        if ((width == size.width && height == size.height) ||
            (width == size.height && height == size.width))
            return level;
    }
    return -1;
}

int32_t LevelScan::highest() const {
    for (int32_t level = PCD_LEVEL_COUNT - 1; level >= 0; --level)
        if (has(level)) return level;
    return -1;
}

std::string LevelScan::list() const {
    std::string text;
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        if (!has(level)) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(level);
    }
    return text.empty() ? "none" : text;
}

LevelScan scanLevels(const FilterOperations& filter, const std::string& file) {
    LevelScan scan;
    LevelScanRequest request{};
    request.fileName = file.c_str();
    request.available = scan.present.data();
    scan.result = filter.getRes(&request);
    if (scan.result != FLT_SUCCESS) scan.present.fill(0);
    return scan;
}

bool describe(const FilterOperations& filter, const std::string& file, int32_t level,
              ImageDescription& description, std::string& error) {
    description = ImageDescription{};
    description.hostStructSize = sizeof(ImageDescription);
    InfoRequest request{};
    request.fileName = file.c_str();
    request.description = &description;
    request.level = level;
    int32_t result = filter.info(&request);
    if (result != FLT_SUCCESS) {
        error = resultSentence(Operation::Describe, result);
        return false;
    }
    const int32_t bits = description.bitsPerPixel;
    if (description.width <= 0 || description.height <= 0 || description.width > 32767 ||
        description.height > 32767 || (bits != 8 && bits != 24 && bits != 32)) {
        error = "the filter described a picture the host cannot hold (" +
                std::to_string(description.width) + "x" + std::to_string(description.height) +
                ", " + std::to_string(bits) + " bits per pixel)";
        return false;
    }
    return true;
}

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

ScratchPool<DeliveryScratch>& deliveryPool() {
    static ScratchPool<DeliveryScratch> pool;
    return pool;
}

// What the row callback works with: rows go on to `sink` top first as soon
// as every row above them has gone; a row that comes early (a picture
// delivered bottom row first) waits in `held`.
struct RowSink {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;  // per pixel, as the host's bitmap holds them
    const RgbRowSink* sink = nullptr;
    const RowProgress* progress = nullptr;
    ScratchPool<DeliveryScratch>::Handle scratch;
    int32_t next = 0;  // the next row `sink` takes
    int32_t delivered = 0;
    std::string fault;
    std::string sinkError;
};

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

int32_t OVPCD_CALL receiveRow(ImageDescription* /*description*/, BitmapDescriptor* bitmap,
                              const uint8_t* row, int32_t /*flags*/, int32_t rowIndex,
                              int32_t lineCount, void* userData) {
    RowSink& sink = *static_cast<RowSink*>(userData);
    if (row == nullptr || lineCount != 1 || bitmap == nullptr) {
        sink.fault = "the filter handed over a row the host cannot take";
        return 0;
    }
    if (rowIndex < 0 || rowIndex >= sink.height) {
        sink.fault = "the filter handed over row " + std::to_string(rowIndex) + " of a picture " +
                     std::to_string(sink.height) + " rows high";
        return 0;
    }
    DeliveryScratch& scratch = *sink.scratch;
    const int32_t place =
        bitmap->viewPerspective == PERSPECTIVE_BOTTOM_FIRST ? sink.height - 1 - rowIndex : rowIndex;
    const size_t at = static_cast<size_t>(place);
    if (scratch.seen[at] != 0) {
        sink.fault = "the filter handed over row " + std::to_string(rowIndex) + " twice";
        return 0;
    }
    scratch.seen[at] = 1;
    ++sink.delivered;
    const size_t width = static_cast<size_t>(sink.width);
    const size_t rgbBytes = width * 3;
    if (place != sink.next) {
        if (scratch.held.size() < rgbBytes * static_cast<size_t>(sink.height))
            scratch.held.resize(rgbBytes * static_cast<size_t>(sink.height));
        toRgb(*bitmap, sink.bits, row, width, scratch.held.data() + at * rgbBytes);
    } else {
        toRgb(*bitmap, sink.bits, row, width, scratch.row.data());
        if (!(*sink.sink)(scratch.row.data(), sink.sinkError)) return 0;
        ++sink.next;
        while (sink.next < sink.height && scratch.seen[static_cast<size_t>(sink.next)] != 0) {
            const uint8_t* held = scratch.held.data() + static_cast<size_t>(sink.next) * rgbBytes;
            if (!(*sink.sink)(held, sink.sinkError)) return 0;
            ++sink.next;
        }
    }
    if (*sink.progress) (*sink.progress)(sink.delivered, sink.height);
    return 1;
}

}  // namespace

bool streamPicture(const FilterOperations& filter, const std::string& file,
                   ImageDescription& description, const RgbRowSink& rows,
                   const RowProgress& progress, std::string& error) {
    const int32_t bits = description.bitsPerPixel;
    const size_t width = static_cast<size_t>(description.width);
    const size_t height = static_cast<size_t>(description.height);

    // The host's bitmap, built from the description; the colour order is
    // left open so that the filter decides it.
    std::array<PaletteEntry, PCD_PALETTE_SIZE> palette{};
    BitmapDescriptor bitmap{};
    bitmap.hostStructSize = sizeof(BitmapDescriptor);
    bitmap.palette = palette.data();
    bitmap.width = description.width;
    bitmap.height = description.height;
    bitmap.bitsPerPixel = bits;
    bitmap.hostStride = static_cast<int32_t>((static_cast<size_t>(bits) * width + 31) / 32 * 4);
    bitmap.colorCount = 0;
    bitmap.hostPaletteCapacity = PCD_PALETTE_SIZE;
    bitmap.viewPerspective = PERSPECTIVE_TOP_FIRST;
    bitmap.colorOrder = -1;

    RowSink sink;
    sink.width = description.width;
    sink.height = description.height;
    sink.bits = bits;
    sink.sink = &rows;
    sink.progress = &progress;
    sink.scratch = deliveryPool().take();
    sink.scratch->row.resize(width * 3);
    sink.scratch->seen.assign(height, 0);

    LoadRequest request{};
    request.fileName = file.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = &receiveRow;
    request.userData = &sink;
    request.description = &description;
    int32_t result = filter.load(&request);
    if (!sink.sinkError.empty()) {
        error = sink.sinkError;
        return false;
    }
    if (!sink.fault.empty()) {
        error = sink.fault;
        return false;
    }
    if (result != FLT_SUCCESS) {
        error = resultSentence(Operation::Load, result);
        return false;
    }
    if (sink.delivered != sink.height || sink.next != sink.height) {
        error = "the filter delivered " + std::to_string(sink.delivered) + " of " +
                std::to_string(sink.height) + " rows";
        return false;
    }
    return true;
}

bool loadPicture(const FilterOperations& filter, const std::string& file,
                 ImageDescription& description, Picture& picture, std::string& error) {
    const size_t rowBytes = static_cast<size_t>(description.width) * 3;
    picture.rgb.clear();
    picture.rgb16.clear();
    picture.rgb.reserve(rowBytes * static_cast<size_t>(description.height));
    const RgbRowSink collect = [&](const uint8_t* rgb, std::string&) {
        picture.rgb.insert(picture.rgb.end(), rgb, rgb + rowBytes);
        return true;
    };
    if (!streamPicture(filter, file, description, collect, RowProgress{}, error)) return false;
    picture.width = description.width;
    picture.height = description.height;
    return true;
}

}  // namespace pcdhost
