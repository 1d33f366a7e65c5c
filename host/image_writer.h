// Writers that take a picture row by row, top row first, and encode it as
// it arrives: PNG (the host's own chunk writer over zlib), JPEG and TIFF
// (where the build has their libraries; the Linux host loads them from
// modules of their own when first asked for, see writer_module.h), PPM and
// PAM.
#ifndef OVPCD_HOST_IMAGE_WRITER_H
#define OVPCD_HOST_IMAGE_WRITER_H

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/metadata.h"
#include "platform/threads/threads.h"

namespace pcdhost {

enum class ImageFormat { Png, Jpeg, Tiff, Ppm, Pam };

struct EmbeddedMetadata;

// The format's usual name ("png", "jpeg", ...) and file extension (".png").
const char* formatName(ImageFormat format);
const char* extensionOf(ImageFormat format);
// The format a --format value names ("jpg" and "tif" too), case-insensitive.
std::optional<ImageFormat> formatNamed(const std::string& name);
// The format a file extension (".JPG", ".tiff", ...) stands for.
std::optional<ImageFormat> formatOfExtension(const std::string& extension);
// Empty when this build writes `format`; else the sentence that says why not.
std::string formatUnavailable(ImageFormat format);
// Whether `format` stores 16 bits per sample.
bool formatHasDepth16(ImageFormat format);

enum class Compression { Fast, Best };

struct WriteSettings {
    int jpegQuality = 92;  // 1 .. 100
    Compression compression = Compression::Fast;
    unsigned threads = 1;  // for the PNG bands and TIFF strips; the bytes never depend on it
    // The budget the workers' threads come from; null: the process's. A
    // writer module is handed the host's, since it has a copy of its own.
    ovthread::ThreadBudget* budget = nullptr;
};

// What the samples' colours are, as the writers tag them.
struct ColourTag {
    // The ICC profile of the samples (built by LittleCMS), or empty.
    std::vector<uint8_t> icc;
    std::string description;  // the profile's own description
    // True: the samples are what the depth means by default (8-bit sRGB,
    // 16-bit the pack's R'G'B' scale) and PNG says so in its own chunks as
    // well, the 8-bit one by its sRGB chunk alone (PNG wants no profile
    // beside it). False: the profile alone says what they are.
    bool standard = true;
};

struct PictureShape {
    PictureShape() = default;
    // The size and depth; the colour as the depth means it by default.
    PictureShape(int32_t w, int32_t h, int d) : width(w), height(h), depth(d) {}

    int32_t width = 0;
    int32_t height = 0;
    int depth = 8;  // bits per sample: 8 (sRGB bytes) or 16 (R'G'B' of the pack)
    ColourTag colour;
};

// One picture: begin with openRowWriter, then `height` calls of row(), then
// finish(). A row is width x 3 samples R, G, B: bytes at depth 8, native
// uint16_t at depth 16. After a false return the writer takes nothing more
// and error() says why.
class RowWriter {
public:
    virtual ~RowWriter() = default;
    virtual bool row(const void* samples) = 0;
    virtual bool finish() = 0;
    const std::string& error() const { return error_; }

protected:
    bool fail(std::string why) {
        if (error_.empty()) error_ = std::move(why);
        return false;
    }

private:
    std::string error_;
};

// A writer of `format` onto `stream`, which it does not close. Null with a
// sentence in `error` when the format cannot take the shape.
std::unique_ptr<RowWriter> openRowWriter(ImageFormat format, std::FILE* stream,
                                         const PictureShape& shape, const PackMetadata& metadata,
                                         const WriteSettings& settings, std::string& error);

// The format writers, each in its own file.
// `embedded`: the EXIF and XMP blocks of `metadata` (embedded_metadata.h),
// which openRowWriter makes once for the picture.
std::unique_ptr<RowWriter> openPngWriter(std::FILE* stream, const PictureShape& shape,
                                         const PackMetadata& metadata,
                                         const EmbeddedMetadata& embedded,
                                         const WriteSettings& settings, std::string& error);
std::unique_ptr<RowWriter> openPnmWriter(std::FILE* stream, const PictureShape& shape, bool pam,
                                         std::string& error);
std::unique_ptr<RowWriter> openJpegWriter(std::FILE* stream, const PictureShape& shape,
                                          const PackMetadata& metadata,
                                          const EmbeddedMetadata& embedded,
                                          const WriteSettings& settings, std::string& error);
std::unique_ptr<RowWriter> openTiffWriter(std::FILE* stream, const PictureShape& shape,
                                          const PackMetadata& metadata,
                                          const EmbeddedMetadata& embedded,
                                          const WriteSettings& settings, std::string& error);

// "2026-12-24T09:00:00Z" as "2026:12:24 09:00:00", the date form of TIFF and
// EXIF; empty when `iso` is not of that form. Inline, with scannerName: the
// writer modules use them too and link nothing of the host.
inline std::string tiffDateTime(const std::string& iso) {
    // YYYY-MM-DDTHH:MM:SS, then anything (a zone).
    static const char pattern[] = "dddd-dd-ddTdd:dd:dd";
    if (iso.size() < sizeof pattern - 1) return {};
    for (std::size_t i = 0; i + 1 < sizeof pattern; ++i) {
        const char want = pattern[i];
        const char got = iso[i];
        if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(got)) : got != want) return {};
    }
    std::string out = iso.substr(0, 19);
    out[4] = ':';
    out[7] = ':';
    out[10] = ' ';
    return out;
}

// "MAKER MODEL" of the scanner, or whichever of the two is present.
inline std::string scannerName(const PackMetadata& metadata) {
    if (metadata.scannerMaker.empty()) return metadata.scannerModel;
    if (metadata.scannerModel.empty()) return metadata.scannerMaker;
    return metadata.scannerMaker + " " + metadata.scannerModel;
}

}  // namespace pcdhost

#endif
