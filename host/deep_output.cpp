#include "host/deep_output.h"

#include "filter/ovpcd.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>
#endif

#if !defined(_WIN32)
// The library's two types as its calls take them, by the library's names (a
// call through a pointer of another type would not be a call of that
// function): the opaque image behind a handle, and the rectangle of four
// signed 16-bit bounds.
struct PcdImage;
struct LevelRect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};
#endif

namespace pcdhost {

#if !defined(_WIN32)

namespace {

namespace fs = std::filesystem;

// The library's calls as this host uses them, declared here: the host
// includes no header of the library. Statuses are 16-bit, 0 for success.
using Handle = ::PcdImage*;
using OpenFn = uint16_t (*)(const char*, Handle*);
using CloseFn = uint16_t (*)(Handle);
using SelectLevelFn = uint16_t (*)(Handle, int32_t);
using QueryOrientationFn = uint16_t (*)(Handle, int32_t*);
using ApplyOrientationFn = uint16_t (*)(Handle, int32_t);
using ReadArea16Fn = uint16_t (*)(Handle, const ::LevelRect*, uint16_t*, int32_t);

constexpr int32_t kStripRows = 64;
// R'G'B' of reference white on the 16-bit scale (0 .. 65535 = 0 .. 1.402 x white).
constexpr unsigned kWhite = 46744;

template <typename Fn>
Fn symbol(void* module, const char* name) {
    void* address = dlsym(module, name);
    Fn function = nullptr;
    static_assert(sizeof(function) == sizeof(address));
    std::memcpy(&function, &address, sizeof(function));
    return function;
}

struct Library {
    void* module = nullptr;
    OpenFn open = nullptr;
    CloseFn close = nullptr;
    SelectLevelFn selectLevel = nullptr;
    QueryOrientationFn queryOrientation = nullptr;
    ApplyOrientationFn applyOrientation = nullptr;
    ReadArea16Fn readArea16 = nullptr;

    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() {
        if (module != nullptr) dlclose(module);
    }

    bool load(const std::string& path, std::string& error) {
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = dlerror();
            error = "cannot load the Photo CD library " + path +
                    " for 16-bit output: " + (why != nullptr ? why : "unknown error");
            return false;
        }
        open = symbol<OpenFn>(module, "PcdOpen");
        close = symbol<CloseFn>(module, "PcdClose");
        selectLevel = symbol<SelectLevelFn>(module, "PcdSelectLevel");
        queryOrientation = symbol<QueryOrientationFn>(module, "PcdQueryOrientation");
        applyOrientation = symbol<ApplyOrientationFn>(module, "PcdApplyOrientation");
        readArea16 = symbol<ReadArea16Fn>(module, "PcdReadArea16");
        if (open == nullptr || close == nullptr || selectLevel == nullptr ||
            queryOrientation == nullptr || applyOrientation == nullptr || readArea16 == nullptr) {
            error = "the Photo CD library " + path + " has no 16-bit read (PcdReadArea16)";
            return false;
        }
        return true;
    }
};

struct Pack {
    const Library& library;
    Handle handle = nullptr;
    explicit Pack(const Library& l) : library(l) {}
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;
    ~Pack() {
        if (handle != nullptr) library.close(handle);
    }
};

std::string statusText(const char* call, uint16_t status) {
    return std::string(call) + " failed with status " + std::to_string(status);
}

// The picture, rows top first, R, G, B per pixel.
bool readPicture(const Library& library, const std::string& file, int32_t level,
                 std::vector<uint16_t>& rgb, int32_t& width, int32_t& height, std::string& error) {
    if (level < 0 || level > 5) {
        error = "no level " + std::to_string(level);
        return false;
    }
    Pack pack(library);
    uint16_t s = library.open(file.c_str(), &pack.handle);
    if (s != 0) {
        pack.handle = nullptr;
        error = statusText("PcdOpen", s);
        return false;
    }
    int32_t orientation = 0;
    if ((s = library.selectLevel(pack.handle, level)) != 0) {
        error = statusText("PcdSelectLevel", s);
        return false;
    }
    if ((s = library.queryOrientation(pack.handle, &orientation)) != 0 ||
        (s = library.applyOrientation(pack.handle, orientation)) != 0) {
        error = statusText("PcdApplyOrientation", s);
        return false;
    }
    width = ovpcd::PCD_LEVEL_LADDER[level].width;
    height = ovpcd::PCD_LEVEL_LADDER[level].height;
    if (orientation == 4 || orientation == 7) std::swap(width, height);  // quarter turns
    const size_t rowValues = 3 * static_cast<size_t>(width);
    rgb.assign(rowValues * static_cast<size_t>(height), 0);
    std::vector<uint16_t> strip(rowValues * kStripRows);
    for (int32_t top = 0; top < height; top += kStripRows) {
        const int32_t bottom = std::min(top + kStripRows, height);
        const ::LevelRect rect{static_cast<int16_t>(top), 0, static_cast<int16_t>(bottom),
                               static_cast<int16_t>(width)};
        if ((s = library.readArea16(pack.handle, &rect, strip.data(),
                                    static_cast<int32_t>(rowValues * 2))) != 0) {
            error = statusText("PcdReadArea16", s);
            return false;
        }
        // Buffer row 0 holds the strip's bottom row.
        for (int32_t r = top; r < bottom; ++r) {
            const uint16_t* from = strip.data() + static_cast<size_t>(bottom - 1 - r) * rowValues;
            std::copy(from, from + rowValues,
                      rgb.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(r) * rowValues));
        }
    }
    return true;
}

}  // namespace

bool deepOutputAvailable() {
    return true;
}

bool readDeepPicture(const std::string& filterPath, const std::string& file, int32_t level,
                     Picture& picture, std::string& error) {
    static_assert(kWhite == 46744);
    // The library next to the filter; else the one the filter itself was
    // linked with, found by name (already loaded with the filter).
    Library library;
    const fs::path folder = fs::path(filterPath).parent_path();
    const fs::path beside = (folder.empty() ? fs::path(".") : folder) / "libpcdlib32.so";
    std::error_code exists;
    if (!library.load(fs::exists(beside, exists) ? beside.string() : "libpcdlib32.so", error))
        return false;
    picture.rgb.clear();
    return readPicture(library, file, level, picture.rgb16, picture.width, picture.height, error);
}

#else

bool deepOutputAvailable() {
    return false;
}

bool readDeepPicture(const std::string&, const std::string&, int32_t, Picture&,
                     std::string& error) {
    error = "16-bit output is not available in this build";
    return false;
}

#endif

}  // namespace pcdhost
