/*
 * Opens the filter once for the process and uses it to list a pack's levels or turn one into a
 * GIMP image. loadImage asks for the level's size, makes an image and layer to match, and has the
 * client pass rows to BandWriter, which fills the layer band by band. A comment built from the
 * level and the pack's header is attached last. Failures come back as a sentence in error, with
 * false, null or -1 as the result.
 */
#include "desktop/gimp/pack_image.h"

#include <libgimp/gimp.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace gimppcd {

namespace {

// Where the filter lies from this program's folder: the installed tree's
// lib/ and the build tree's filter folder.
std::string filterPath() {
    // With an error code passed, an unreadable link gives an empty folder instead of an exception.
    std::error_code ec;
    const std::string folder =
        std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
    const char* const candidates[] = {OVPCD_GIMP_INSTALLED_FILTER, OVPCD_GIMP_BUILD_FILTER};
    // The first call, without a buffer, only measures; the second fills the path. A path of 30
    // characters gets 31 bytes, for the closing NUL, and is then cut back to 30.
    std::string path(ovcFindFilterFrom(folder.c_str(), candidates, 2, nullptr, 0) + 1, '\0');
    path.resize(ovcFindFilterFrom(folder.c_str(), candidates, 2, path.data(), path.size()));
    return path;
}

struct LoadedFilter {
    OvcFilter* filter = nullptr;
    std::string error;
    LoadedFilter() {
        const std::string path = filterPath();
        OvcError failure;
        if (ovcOpenFilter(path.c_str(), &filter, &failure) != OVC_OK) {
            error = "cannot load the Photo CD filter " + path + ": " + failure.message;
            // Callers tell failure by the null pointer, so it is reset whatever the failed open
            // left there.
            filter = nullptr;
        }
    }
    ~LoadedFilter() { ovcCloseFilter(filter); }
    // A copy would close the same filter a second time.
    LoadedFilter(const LoadedFilter&) = delete;
    LoadedFilter& operator=(const LoadedFilter&) = delete;
};

// Rows gathered into bands and handed to the layer's buffer a band at a
// time: one GEGL call per band, not per row.
struct BandWriter {
    GeglBuffer* buffer = nullptr;
    const Babl* format = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    size_t rowBytes = 0;
    int32_t bandRows = 64;
    int32_t first = 0;  // the band's top row
    int32_t filled = 0;
    bool progress = false;
    std::vector<uint8_t> band;

    // Writes the rows gathered and moves the band down. For 100 rows, row calls it once with rows
    // 0 to 63, and loadImage's last call writes the other 36 at row 64. When the height is a
    // multiple of 64, that last call finds nothing to write.
    void flush() {
        if (filled == 0) return;
        const GeglRectangle area{0, first, width, filled};
        gegl_buffer_set(buffer, &area, 0, format, band.data(), GEGL_AUTO_ROWSTRIDE);
        first += filled;
        filled = 0;
        if (progress) gimp_progress_update(static_cast<gdouble>(first) / height);
    }
    // The client's callback for a row. Rows are placed in the order they arrive, the third
    // argument being ignored, so they must come from top to bottom. The samples are copied because
    // the band is written only once it is full.
    static int32_t row(void* user, const void* samples, int32_t) {
        auto* self = static_cast<BandWriter*>(user);
        std::copy_n(static_cast<const uint8_t*>(samples), self->rowBytes,
                    self->band.data() + self->filled * self->rowBytes);
        if (++self->filled == self->bandRows) self->flush();
        return 1;
    }
};

// The comment GIMP shows in the image's properties and keeps in XCF.
std::string comment(const char* file, const OvcLevelInfo& info, int32_t depth) {
    std::string text = "Photo CD level " + std::to_string(info.level) + " (" +
                       std::to_string(info.width) + " x " + std::to_string(info.height) + ")";
    if (depth == 16)
        text +=
            ", 16 bits a channel: the pack's R'G'B' (BT.709 primaries and transfer), "
            "0 to 65535 for 0 to 1.402 times reference white";
    OvcPackHeader header;
    // A header that is blank or cannot be read is no failure: the comment then keeps only the
    // level and depth.
    if (ovcReadPackHeader(file, &header, nullptr) == OVC_OK && !header.blank) {
        if (header.medium[0] != 0) text += std::string("\nMedium: ") + header.medium;
        if (header.scannerMaker[0] != 0 || header.scannerModel[0] != 0)
            text += std::string("\nScanner: ") + header.scannerMaker +
                    (header.scannerMaker[0] != 0 && header.scannerModel[0] != 0 ? " " : "") +
                    header.scannerModel;
        if (header.scanTimeText[0] != 0) text += std::string("\nScanned: ") + header.scanTimeText;
        if (header.copyrightRestricted)
            text += std::string("\nCopyright: restricted") +
                    (header.rightsFile[0] != 0 ? std::string(", see ") + header.rightsFile : "");
    }
    return text;
}

}  // namespace

const OvcFilter* filter(std::string& error) {
    // Made on the first call and kept until the process ends. A failed open is kept as well: later
    // calls return the same error without trying again.
    static const LoadedFilter loaded;
    error = loaded.error;
    return loaded.filter;
}

bool listLevels(const char* file, OvcPackLevels& levels, std::string& error) {
    const OvcFilter* loaded = filter(error);
    if (loaded == nullptr) return false;
    OvcError failure;
    if (ovcListLevels(loaded, file, &levels, &failure) != OVC_OK) {
        error = failure.message;
        return false;
    }
    // Callers index the sizes with the level picked from this list, so an empty one is refused
    // here.
    if (levels.count == 0) {
        error = "the pack holds no level that can be read";
        return false;
    }
    return true;
}

int32_t loadImage(const char* file, int32_t level, int32_t depth, bool progress,
                  std::string& error) {
    const OvcFilter* loaded = filter(error);
    if (loaded == nullptr) return -1;
    OvcError failure;
    OvcLevelInfo info;
    if (ovcDescribeLevel(loaded, file, level, &info, &failure) != OVC_OK) {
        error = failure.message;
        return -1;
    }
    const gint32 image = gimp_image_new_with_precision(
        info.width, info.height, GIMP_RGB,
        depth == 16 ? GIMP_PRECISION_U16_GAMMA : GIMP_PRECISION_U8_GAMMA);
    if (image < 0) {
        error = "GIMP could not make an image of that size";
        return -1;
    }
    gimp_image_set_filename(image, file);
    const gint32 layer =
        gimp_layer_new(image, "Background", info.width, info.height, GIMP_RGB_IMAGE, 100,
                       gimp_image_get_default_new_layer_mode(image));
    gimp_image_insert_layer(image, layer, -1, 0);

    BandWriter writer;
    // This returns a reference of our own, released below once the last band is written.
    writer.buffer = gimp_drawable_get_buffer(layer);
    writer.format = babl_format(depth == 16 ? "R'G'B' u16" : "R'G'B' u8");
    writer.width = info.width;
    writer.height = info.height;
    // Three channels of two bytes or one, which must agree with the format above: a row 768 pixels
    // wide takes 4608 bytes at 16 bits and 2304 at 8.
    writer.rowBytes = static_cast<size_t>(info.width) * (depth == 16 ? 6 : 3);
    writer.progress = progress;
    writer.band.resize(writer.rowBytes * static_cast<size_t>(writer.bandRows));
    const OvcRowReader reader{nullptr, &BandWriter::row, nullptr, &writer, depth};
    const int32_t result = ovcReadRows(loaded, file, info.level, &reader, &failure);
    // The last band is rarely full, so row has not written it; this must happen while the buffer
    // is still held.
    writer.flush();
    g_object_unref(writer.buffer);
    if (result != OVC_OK) {
        // Without this the half-filled image would stay behind in GIMP.
        gimp_image_delete(image);
        error = failure.message;
        return -1;
    }
    const std::string text = comment(file, info, depth);
    // The size includes the closing NUL.
    GimpParasite* parasite = gimp_parasite_new("gimp-comment", GIMP_PARASITE_PERSISTENT,
                                               static_cast<guint32>(text.size() + 1), text.c_str());
    gimp_image_attach_parasite(image, parasite);
    gimp_parasite_free(parasite);
    if (progress) gimp_progress_update(1.0);
    return image;
}

}  // namespace gimppcd
