/*
 * Turns names and extensions into image formats and opens the encoder that fits a picture.
 * openRowWriter is the one gate to the format writers: it checks shape, depth and what the build
 * offers before it makes the embedded metadata, so a request refused there has written nothing.
 * Which cases its last switch holds depends on the build's macros, which must agree with what
 * formatUnavailable answers.
 */
#include "host/image_writer.h"

#include <cctype>

#include "host/embedded_metadata.h"

#if defined(OVPCD_HOST_WRITER_MODULES)
#include "host/writer_module.h"
#endif

namespace pcdhost {

namespace {

std::string folded(std::string text) {
    // tolower takes only unsigned char values or EOF, so a negative char is converted first.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

const char* formatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Png: return "png";
    case ImageFormat::Jpeg: return "jpeg";
    case ImageFormat::Tiff: return "tiff";
    case ImageFormat::Ppm: return "ppm";
    case ImageFormat::Pam: return "pam";
    }
    // Reached only by a value outside the enumeration; the cases above return for each named
    // format.
    return "png";
}

const char* extensionOf(ImageFormat format) {
    switch (format) {
    case ImageFormat::Png: return ".png";
    case ImageFormat::Jpeg: return ".jpg";
    case ImageFormat::Tiff: return ".tif";
    case ImageFormat::Ppm: return ".ppm";
    case ImageFormat::Pam: return ".pam";
    }
    return ".png";
}

std::optional<ImageFormat> formatNamed(const std::string& name) {
    const std::string n = folded(name);
    if (n == "png") return ImageFormat::Png;
    if (n == "jpeg" || n == "jpg") return ImageFormat::Jpeg;
    if (n == "tiff" || n == "tif") return ImageFormat::Tiff;
    if (n == "ppm") return ImageFormat::Ppm;
    if (n == "pam") return ImageFormat::Pam;
    return std::nullopt;
}

std::optional<ImageFormat> formatOfExtension(const std::string& extension) {
    // A lone dot is too short and a name without its dot is refused; ".JPG" goes on as "JPG" and
    // is folded in formatNamed.
    if (extension.size() < 2 || extension[0] != '.') return std::nullopt;
    return formatNamed(extension.substr(1));
}

std::string formatUnavailable(ImageFormat format) {
#if defined(OVPCD_HOST_JPEG_TIFF)
    (void)format;
    return {};
#else
    if (format == ImageFormat::Jpeg || format == ImageFormat::Tiff)
        return std::string("this build cannot write ") +
               (format == ImageFormat::Jpeg ? "JPEG" : "TIFF") +
               " files (they are written by the Linux build); use png, ppm or pam";
    return {};
#endif
}

bool formatHasDepth16(ImageFormat format) {
    return format != ImageFormat::Jpeg;
}

std::unique_ptr<RowWriter> openRowWriter(ImageFormat format, std::FILE* stream,
                                         const PictureShape& shape, const PackMetadata& metadata,
                                         const WriteSettings& settings, std::string& error) {
    // The format writers are not called for an empty or odd shape: width 0, a negative height or a
    // depth of 12 stops here.
    if (shape.width <= 0 || shape.height <= 0 || (shape.depth != 8 && shape.depth != 16)) {
        error = "no picture of that shape can be written";
        return nullptr;
    }
    // Only JPEG lacks 16 bits, so a deep picture is refused here and not cut down to 8 bits.
    if (shape.depth == 16 && !formatHasDepth16(format)) {
        error = std::string(formatName(format)) + " holds 8 bits per sample only";
        return nullptr;
    }
    if (const std::string why = formatUnavailable(format); !why.empty()) {
        error = why;
        return nullptr;
    }
    // PPM and PAM have no place for metadata; a build without exiv2 embeds
    // none (the PNG writer's text chunks still carry the header's fields).
    EmbeddedMetadata embedded;
#if defined(OVPCD_HOST_EMBEDDED_METADATA)
    if (format != ImageFormat::Ppm && format != ImageFormat::Pam) {
        PictureFacts facts;
        facts.width = shape.width;
        facts.height = shape.height;
        facts.jpeg = format == ImageFormat::Jpeg;
        // A 16-bit picture is never marked sRGB, and an 8-bit one only while its colours are the
        // default ones.
        facts.srgb = shape.depth == 8 && shape.colour.standard;
        if (!embedMetadata(metadata, facts, embedded, error)) return nullptr;
    }
#endif
    switch (format) {
    case ImageFormat::Png: return openPngWriter(stream, shape, metadata, embedded, settings, error);
    case ImageFormat::Ppm: return openPnmWriter(stream, shape, false, error);
    case ImageFormat::Pam: return openPnmWriter(stream, shape, true, error);
#if defined(OVPCD_HOST_WRITER_MODULES)
    case ImageFormat::Jpeg:
    case ImageFormat::Tiff:
        return openModuleWriter(format, stream, shape, metadata, embedded, settings, error);
#elif defined(OVPCD_HOST_JPEG_TIFF)
    case ImageFormat::Jpeg:
        return openJpegWriter(stream, shape, metadata, embedded, settings, error);
    case ImageFormat::Tiff:
        return openTiffWriter(stream, shape, metadata, embedded, settings, error);
#else
    // formatUnavailable has already turned these two away in such a build; the cases keep the
    // switch complete.
    case ImageFormat::Jpeg:
    case ImageFormat::Tiff: break;
#endif
    }
    error = "unknown format";
    return nullptr;
}

}  // namespace pcdhost
