#include "host/image_file.h"

#include <cerrno>
#include <cstring>
#include <memory>

#if defined(OVPCD_HOST_PNG)
#include <png.h>
#endif

#include "host/native_files.h"
#include "host/report.h"

namespace pcdhost {

bool pngAvailable() {
#if defined(OVPCD_HOST_PNG)
    return true;
#else
    return false;
#endif
}

const char* extensionOf(ImageFormat format) {
    return format == ImageFormat::Png ? ".png" : ".ppm";
}

namespace {

bool writePpm(const Picture& picture, std::FILE* file) {
    const std::string header =
        "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) return false;
    return std::fwrite(picture.rgb.data(), 1, picture.rgb.size(), file) == picture.rgb.size();
}

#if defined(OVPCD_HOST_PNG)
bool writePng(const Picture& picture, std::FILE* file, std::string& error) {
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGB;
    const png_int_32 stride = static_cast<png_int_32>(picture.width) * 3;
    errno = 0;
    const int written =
        png_image_write_to_stdio(&image, file, 0, picture.rgb.data(), stride, nullptr);
    // libpng only says "Write Error"; the system's reason (a full disk, a
    // size limit) is what a person can act on.
    if (written == 0) {
        error = image.message;
        if (errno != 0) error += std::string(" (") + std::strerror(errno) + ")";
    }
    png_image_free(&image);
    return written != 0;
}
#endif

}  // namespace

bool writeImageTo(const Picture& picture, ImageFormat format, std::FILE* stream,
                  std::string& error) {
    bool ok = false;
    error.clear();
    errno = 0;
    if (format == ImageFormat::Ppm) {
        ok = writePpm(picture, stream);
    } else {
#if defined(OVPCD_HOST_PNG)
        ok = writePng(picture, stream, error);
#else
        error = "PNG output is not available in this build";
#endif
    }
    if (ok && std::fflush(stream) != 0) ok = false;
    if (!ok && error.empty()) error = std::strerror(errno != 0 ? errno : EIO);
    return ok;
}

WriteOutcome writeImage(const Picture& picture, ImageFormat format, const std::string& path,
                        bool keepExisting, std::string& error) {
    const FileKind kind = fileKind(path, false);
    if (kind != FileKind::Missing && kind != FileKind::Regular) {
        error = "cannot write " + shownName(path) + ": it is " + kindName(kind) +
                ", not a regular file";
        return WriteOutcome::Failed;
    }
    if (keepExisting && kind == FileKind::Regular) return WriteOutcome::Kept;
    std::unique_ptr<TemporaryFile> file = TemporaryFile::create(path, error);
    if (!file) return WriteOutcome::Failed;
    std::string why;
    if (!writeImageTo(picture, format, file->stream(), why)) {
        error = "cannot write " + shownName(path) + ": " + why;
        return WriteOutcome::Failed;
    }
    switch (file->commit(keepExisting, why)) {
    case TemporaryFile::Outcome::Done: return WriteOutcome::Written;
    case TemporaryFile::Outcome::Kept: return WriteOutcome::Kept;
    case TemporaryFile::Outcome::Failed: break;
    }
    error = "cannot write " + shownName(path) + ": " + why;
    return WriteOutcome::Failed;
}

}  // namespace pcdhost
