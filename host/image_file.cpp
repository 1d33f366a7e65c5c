#include "host/image_file.h"

#include "host/deep_output.h"

#include <cerrno>
#include <cstring>
#include <memory>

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
    return writeSrgbPng(file, picture.rgb.data(), picture.width, picture.height, error);
}
#endif

}  // namespace

bool writeImageTo(const Picture& picture, ImageFormat format, std::FILE* stream,
                  std::string& error) {
    bool ok = false;
    error.clear();
    errno = 0;
    if (!picture.rgb16.empty()) {
        if (format == ImageFormat::Png)
            ok = writeDeepPngTo(stream, picture, error);
        else
            error = "16-bit pictures are written as PNG only";
    } else if (format == ImageFormat::Ppm) {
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
