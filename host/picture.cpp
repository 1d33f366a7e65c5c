#include "host/picture.h"

#include <cstring>

#include "host/results.h"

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

// What the row callback fills: the rows as the filter delivers them, each
// put at its place in the picture, top row first.
struct RowSink {
    int32_t width = 0;
    int32_t height = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> seen;
    int32_t delivered = 0;
    std::string fault;
    const RowProgress* progress = nullptr;
};

int32_t OVPCD_CALL receiveRow(ImageDescription* /*description*/, BitmapDescriptor* bitmap,
                              const uint8_t* row, int32_t /*flags*/, int32_t rowIndex,
                              int32_t lineCount, void* userData) {
    RowSink& sink = *static_cast<RowSink*>(userData);
    if (row == nullptr || lineCount != 1) {
        sink.fault = "the filter handed over a row the host cannot take";
        return 0;
    }
    if (rowIndex < 0 || rowIndex >= sink.height) {
        sink.fault = "the filter handed over row " + std::to_string(rowIndex) + " of a picture " +
                     std::to_string(sink.height) + " rows high";
        return 0;
    }
    const int32_t place =
        bitmap->viewPerspective == PERSPECTIVE_BOTTOM_FIRST ? sink.height - 1 - rowIndex : rowIndex;
    const size_t at = static_cast<size_t>(place);
    if (sink.seen[at] != 0) {
        sink.fault = "the filter handed over row " + std::to_string(rowIndex) + " twice";
        return 0;
    }
    sink.seen[at] = 1;
    std::memcpy(sink.pixels.data() + at * sink.rowBytes, row, sink.rowBytes);
    ++sink.delivered;
    if (sink.progress != nullptr && *sink.progress) (*sink.progress)(sink.delivered, sink.height);
    return 1;
}

// Component indices of red, green and blue inside a pixel or palette entry.
struct Order {
    size_t r, g, b;
};

Order orderOf(int32_t colorOrder) {
    if (colorOrder == COLOR_ORDER_BGR) return Order{2, 1, 0};
    return Order{0, 1, 2};
}

}  // namespace

bool loadPicture(const FilterOperations& filter, const std::string& file,
                 ImageDescription& description, Picture& picture, std::string& error,
                 const RowProgress& progress) {
    const int32_t bits = description.bitsPerPixel;
    const size_t bytesPerPixel = static_cast<size_t>(bits / 8);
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
    sink.rowBytes = width * bytesPerPixel;
    sink.pixels.assign(sink.rowBytes * height, 0);
    sink.seen.assign(height, 0);
    sink.progress = &progress;

    LoadRequest request{};
    request.fileName = file.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = &receiveRow;
    request.userData = &sink;
    request.description = &description;
    int32_t result = filter.load(&request);
    if (!sink.fault.empty()) {
        error = sink.fault;
        return false;
    }
    if (result != FLT_SUCCESS) {
        error = resultSentence(Operation::Load, result);
        return false;
    }
    if (sink.delivered != sink.height) {
        error = "the filter delivered " + std::to_string(sink.delivered) + " of " +
                std::to_string(sink.height) + " rows";
        return false;
    }

    picture.width = description.width;
    picture.height = description.height;
    picture.rgb.assign(width * height * 3, 0);
    const Order order = orderOf(bitmap.colorOrder);
    const uint8_t* in = sink.pixels.data();
    uint8_t* out = picture.rgb.data();
    const size_t pixels = width * height;
    if (bits == 8) {
        const bool hasPalette = bitmap.colorCount > 0;
        for (size_t i = 0; i < pixels; ++i, out += 3) {
            const uint8_t index = in[i];
            if (hasPalette) {
                const PaletteEntry& entry = palette[index];
                const uint8_t parts[3] = {entry.c0, entry.c1, entry.c2};
                out[0] = parts[order.r];
                out[1] = parts[order.g];
                out[2] = parts[order.b];
            } else {
                out[0] = out[1] = out[2] = index;  // no palette: grey levels
            }
        }
    } else {
        for (size_t i = 0; i < pixels; ++i, in += bytesPerPixel, out += 3) {
            out[0] = in[order.r];
            out[1] = in[order.g];
            out[2] = in[order.b];
        }
    }
    return true;
}

}  // namespace pcdhost
