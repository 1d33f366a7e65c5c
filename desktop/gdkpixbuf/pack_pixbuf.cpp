#include "desktop/gdkpixbuf/pack_pixbuf.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "client/ovpcd_client.h"

namespace ovgdk {

namespace {

struct PixbufUnref {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

GdkPixbufError pixbufErrorFor(int32_t code) {
    switch (code) {
    case FLT_ERR_FORMAT: return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
    case FLT_ERR_READ: return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    case FLT_ERR_NO_MEMORY:
    case OVC_ERR_NO_MEMORY: return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
    default: return GDK_PIXBUF_ERROR_FAILED;
    }
}

void fail(GError** error, GdkPixbufError code, const std::string& message) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
}

void fail(GError** error, const OvcError& failure) {
    fail(error, pixbufErrorFor(failure.code), failure.message);
}

bool isFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The folder this module lies in: the installed tree and the build tree
// both place the filter relative to it.
std::string moduleFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&readPack), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

// OVPCD_FILTER first, as for every program of the project; then the
// installed filter, lib/libovpcd.so.1 seen from the loaders' folder; then
// the copy beside the module, which the build tree keeps.
std::string filterPath() {
    const std::string folder = moduleFolder();
    const char* chosen = std::getenv("OVPCD_FILTER");
    const std::string installed = folder + "/" + OVPCD_GDK_INSTALLED_FILTER;
    std::string explicitPath;
    if ((chosen == nullptr || chosen[0] == '\0') && isFile(installed)) explicitPath = installed;
    std::string path(ovcFindFilter(explicitPath.c_str(), folder.c_str(), nullptr, 0) + 1, '\0');
    path.resize(ovcFindFilter(explicitPath.c_str(), folder.c_str(), path.data(), path.size()));
    return path;
}

// The filter, opened once for the life of the process: gdk-pixbuf keeps
// its loaders loaded, and every load on any thread may share it.
const OvcFilter* sharedFilter(OvcError& failure) {
    static std::mutex lock;
    static OvcFilter* filter = nullptr;
    const std::lock_guard<std::mutex> hold(lock);
    if (filter == nullptr && ovcOpenFilter(filterPath().c_str(), &filter, &failure) != OVC_OK)
        filter = nullptr;
    return filter;
}

void setOption(GdkPixbuf* pixbuf, const char* key, const std::string& value) {
    if (!value.empty()) gdk_pixbuf_set_option(pixbuf, key, value.c_str());
}

// What a viewer shows of the scan, where the header says it.
void setHeaderOptions(GdkPixbuf* pixbuf, const std::string& file) {
    OvcPackHeader header;
    if (ovcReadPackHeader(file.c_str(), &header, nullptr) != OVC_OK || header.blank != 0) return;
    std::string scanner = header.scannerMaker;
    if (header.scannerModel[0] != '\0') {
        if (!scanner.empty()) scanner += ' ';
        scanner += header.scannerModel;
    }
    setOption(pixbuf, "ovpcd::scanner", scanner);
    setOption(pixbuf, "ovpcd::scan-time", header.scanTimeText);
    if (header.copyrightRestricted == 1) {
        std::string copyright = "restricted";
        if (header.rightsFile[0] != '\0') copyright += std::string(", see ") + header.rightsFile;
        setOption(pixbuf, "ovpcd::copyright", copyright);
    }
}

// The picture at `level`, described and read on this thread.
GdkPixbuf* readLevel(const OvcFilter* filter, const std::string& file, int32_t level,
                     OvcError& failure) {
    OvcLevelInfo info;
    if (ovcDescribeLevel(filter, file.c_str(), level, &info, &failure) != OVC_OK) return nullptr;
    PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, info.width, info.height));
    if (!pixbuf) {
        failure.code = OVC_ERR_NO_MEMORY;
        g_strlcpy(failure.message, "no memory for the picture", sizeof failure.message);
        return nullptr;
    }
    // Upright R, G, B rows straight into the pixbuf's own rows: the client
    // has already turned the picture, so no orientation option is set.
    const OvcImage image{gdk_pixbuf_get_pixels(pixbuf.get()),
                         static_cast<size_t>(gdk_pixbuf_get_rowstride(pixbuf.get())), info.width,
                         info.height, 8};
    if (ovcReadLevel(filter, file.c_str(), level, &image, nullptr, nullptr, &failure) != OVC_OK)
        return nullptr;
    setOption(pixbuf.get(), "ovpcd::level", std::to_string(level));
    setHeaderOptions(pixbuf.get(), file);
    return pixbuf.release();
}

// The levels the header claims, 0 up to its highest, upright as its turn
// says: known from the first 4 KiB, without the level scan, which reads
// 16Base through and costs more than decoding a small level.
bool claimedLevels(const std::string& file, OvcPackLevels& claimed) {
    OvcPackHeader header;
    if (ovcReadPackHeader(file.c_str(), &header, nullptr) != OVC_OK || header.highestLevel < 0)
        return false;
    claimed = OvcPackLevels{};
    claimed.exchanged =
        header.turn == OVC_TURN_CLOCKWISE || header.turn == OVC_TURN_COUNTER_CLOCKWISE ? 1 : 0;
    for (int32_t level = 0; level <= header.highestLevel && level < PCD_LEVEL_COUNT; ++level) {
        const Dimension stored{PCD_LEVEL0_WIDTH << level, PCD_LEVEL0_HEIGHT << level};
        claimed.present[level] = 1;
        claimed.shown[level] =
            claimed.exchanged != 0 ? Dimension{stored.height, stored.width} : stored;
        ++claimed.count;
    }
    return true;
}

bool ask(GdkPixbufModuleSizeFunc sizeFunc, void* user, Dimension full, SizeChoice& choice,
         GError** error) {
    choice.told = true;
    choice.width = full.width;
    choice.height = full.height;
    sizeFunc(&choice.width, &choice.height, user);
    // A program that asks for no picture wants the size alone.
    if (choice.width <= 0 || choice.height <= 0) {
        fail(error, GDK_PIXBUF_ERROR_FAILED, "no picture was asked for");
        return false;
    }
    choice.smaller = choice.width != full.width || choice.height != full.height;
    return true;
}

}  // namespace

bool chooseFromHeader(const std::string& file, GdkPixbufModuleSizeFunc sizeFunc, void* user,
                      SizeChoice& choice, GError** error) {
    OvcPackLevels claimed;
    if (sizeFunc == nullptr || choice.told || !claimedLevels(file, claimed)) return true;
    const int32_t largest = ovcLevelAtLeast(&claimed, INT32_MAX, INT32_MAX);
    if (!ask(sizeFunc, user, claimed.shown[largest], choice, error)) return false;
    // Another size than the full one takes the smallest level at least that
    // large, not the largest scaled down.
    choice.level =
        choice.smaller ? ovcLevelAtLeast(&claimed, choice.width, choice.height) : largest;
    return true;
}

GdkPixbuf* readPack(const std::string& file, GdkPixbufModuleSizeFunc sizeFunc, void* user,
                    SizeChoice& choice, GError** error) {
    OvcError failure;
    const OvcFilter* filter = sharedFilter(failure);
    if (filter == nullptr) {
        fail(error, failure);
        return nullptr;
    }
    if (!chooseFromHeader(file, sizeFunc, user, choice, error)) return nullptr;
    if (choice.level >= 0) {
        GdkPixbuf* pixbuf = readLevel(filter, file, choice.level, failure);
        if (pixbuf != nullptr) return pixbuf;
    }
    // No size function, or the header's level cannot be read (a damaged or
    // cut pack): the scan finds the largest whole level. gdk-pixbuf, when
    // it has been told a size already, scales the picture to it.
    OvcPackLevels levels;
    if (ovcListLevels(filter, file.c_str(), &levels, &failure) != OVC_OK) {
        fail(error, failure);
        return nullptr;
    }
    int32_t level = ovcLevelAtLeast(&levels, INT32_MAX, INT32_MAX);
    if (level < 0) {
        fail(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "the pack holds no whole level");
        return nullptr;
    }
    if (sizeFunc != nullptr && !choice.told &&
        !ask(sizeFunc, user, levels.shown[level], choice, error))
        return nullptr;
    if (choice.smaller) level = ovcLevelAtLeast(&levels, choice.width, choice.height);
    GdkPixbuf* pixbuf = readLevel(filter, file, level, failure);
    if (pixbuf == nullptr) fail(error, failure);
    return pixbuf;
}

}  // namespace ovgdk
