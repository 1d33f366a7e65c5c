#include "host/image_file.h"

#include "host/deep_output.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#if defined(_WIN32)
#include <process.h>
#define PCDHOST_GETPID _getpid
#else
#include <unistd.h>
#define PCDHOST_GETPID getpid
#endif

namespace pcdhost {

namespace fs = std::filesystem;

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

std::atomic<unsigned> temporaryCounter{0};

// A name in the folder of `path` that no other writer of this process or
// of another one uses at the same time.
fs::path temporaryNameFor(const fs::path& path) {
    const unsigned serial = temporaryCounter.fetch_add(1);
    std::string name = "." + path.filename().string() + "." +
                       std::to_string(static_cast<long>(PCDHOST_GETPID())) + "-" +
                       std::to_string(serial) + ".part";
    return path.parent_path() / name;
}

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

bool writeImage(const Picture& picture, ImageFormat format, const std::string& path,
                std::string& error) {
    const fs::path target(path);
    const fs::path temporary = temporaryNameFor(target);
    std::FILE* file = std::fopen(temporary.string().c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write into " +
                (target.parent_path().empty() ? std::string(".") : target.parent_path().string()) +
                ": " + std::strerror(errno);
        return false;
    }
    bool ok = false;
    std::string why;
    if (format == ImageFormat::Ppm) {
        ok = writePpm(picture, file);
    } else {
#if defined(OVPCD_HOST_PNG)
        ok = writePng(picture, file, why);
#else
        why = "PNG output is not available in this build";
#endif
    }
    if (ok && std::fflush(file) != 0) ok = false;
    if (!ok && why.empty()) why = std::strerror(errno);
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        why = std::strerror(errno);
    }
    std::error_code ec;
    if (ok) {
        fs::rename(temporary, target, ec);
        if (ec) {
            ok = false;
            why = ec.message();
        }
    }
    if (!ok) {
        fs::remove(temporary, ec);
        error = "cannot write " + path + ": " + why;
    }
    return ok;
}

}  // namespace pcdhost
