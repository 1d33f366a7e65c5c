// The 16-bit read: through the Photo CD library's own 16-bit export,
// which lies outside the filter's operations (Linux only). Its R'G'B' is
// not clipped or rolled off; the picture is turned upright as the filter
// turns it.
#include "client/reading.h"

#if !defined(_WIN32)
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "client/describe.h"
#include "platform/pcdlib/pcdlib_deep.h"
#endif

namespace ovclient {

#if !defined(_WIN32)

namespace {

namespace fs = std::filesystem;

// The library's calls as its header declares them; they are fetched from
// the library loaded at run time, never linked.
using OpenFn = decltype(&PcdOpen);
using CloseFn = decltype(&PcdClose);
using SelectLevelFn = decltype(&PcdSelectLevel);
using QueryOrientationFn = decltype(&PcdQueryOrientation);
using ApplyOrientationFn = decltype(&PcdApplyOrientation);
using ReadArea16Fn = decltype(&PcdReadArea16);
using ReadAreaYccFn = decltype(&PcdReadAreaYcc);

// Rows asked for in one read. The strip buffer is sized by it, so it bounds the memory: 64 rows of
// 768 pixels in 16 bits take 294912 bytes.
constexpr int32_t kStripRows = 64;
// The orientations that turn the picture a quarter (counter-clockwise,
// clockwise), as PcdQueryOrientation reports them.
constexpr int32_t kQuarterTurns[] = {4, 7};
// The build stops if the header's white level ever changes from this value.
static_assert(PCD_DEEP_WHITE == 46744);

// The type comes from the header by decltype, but dlsym looks up the name alone: nothing checks
// that the loaded library has the same signature.
template <typename Fn>
Fn symbol(void* module, const char* name) {
    return asFunction<Fn>(dlsym(module, name));
}

// Owns the loaded module and the calls fetched from it. The pointers are good only until dlclose,
// so whatever uses them must be destroyed first. Copying is barred because two owners would each
// close the module.
class Library {
public:
    Library() = default;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() {
        if (module_ != nullptr) dlclose(module_);
    }

    bool load(const std::string& path, Failure& failure) {
        // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails
        // the load and not a later call. RTLD_LOCAL keeps its symbols from serving libraries
        // loaded afterwards.
        module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module_ == nullptr) {
            const char* why = dlerror();
            return failure.fail(OVC_ERR_NO_DEEP, "cannot load the Photo CD library " + path +
                                                     " for 16-bit output: " +
                                                     (why != nullptr ? why : "unknown error"));
        }
        open = symbol<OpenFn>(module_, "PcdOpen");
        close = symbol<CloseFn>(module_, "PcdClose");
        selectLevel = symbol<SelectLevelFn>(module_, "PcdSelectLevel");
        queryOrientation = symbol<QueryOrientationFn>(module_, "PcdQueryOrientation");
        applyOrientation = symbol<ApplyOrientationFn>(module_, "PcdApplyOrientation");
        readArea16 = symbol<ReadArea16Fn>(module_, "PcdReadArea16");
        readAreaYcc = symbol<ReadAreaYccFn>(module_, "PcdReadAreaYcc");
        // readAreaYcc is left out of this test, so a library without it still serves 16-bit reads;
        // readDeep tests it when YCC is asked for.
        if (open == nullptr || close == nullptr || selectLevel == nullptr ||
            queryOrientation == nullptr || applyOrientation == nullptr || readArea16 == nullptr)
            return failure.fail(OVC_ERR_NO_DEEP, "the Photo CD library " + path +
                                                     " has no 16-bit read (PcdReadArea16)");
        return true;
    }

    OpenFn open = nullptr;
    CloseFn close = nullptr;
    SelectLevelFn selectLevel = nullptr;
    QueryOrientationFn queryOrientation = nullptr;
    ApplyOrientationFn applyOrientation = nullptr;
    ReadArea16Fn readArea16 = nullptr;
    ReadAreaYccFn readAreaYcc = nullptr;  // null in a library older than it

private:
    void* module_ = nullptr;
};

// Closes the pack on every way out of readDeep. It keeps a reference to the Library, which must
// therefore be declared before it and so outlive it.
class Pack {
public:
    explicit Pack(const Library& library) : library_(library) {}
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;
    ~Pack() {
        if (handle != nullptr) library_.close(handle);
    }
    PcdHandle handle = nullptr;

private:
    const Library& library_;
};

// A failed call of the library, its status by name.
bool statusFailure(const char* call, PcdStatus status, Failure& failure) {
    // A status without a name is given by number, as in "PcdOpen failed [status 99]".
    const char* name = pcdStatusName(status);
    return failure.fail(OVC_ERR_DEEP_READ,
                        std::string(call) + " failed [" +
                            (name != nullptr ? name : "status " + std::to_string(status)) + "]");
}

// The library next to the filter; else the one the filter itself was
// linked with, found by name (already loaded with the filter).
std::string libraryPath(const std::string& filterPath) {
    // A filter path without a folder gives "./libpcdlib32.so", which dlopen takes as a path. The
    // bare name returned otherwise goes through the loader's own search. With the error code,
    // exists does not throw, and a failed check counts as not there.
    const fs::path folder = fs::path(filterPath).parent_path();
    const fs::path beside = (folder.empty() ? fs::path(".") : folder) / "libpcdlib32.so";
    std::error_code exists;
    return fs::exists(beside, exists) ? beside.string() : "libpcdlib32.so";
}

// Hands on rows top..bottom-1 of a strip whose buffer row 0 is row bottom-1.
template <typename Sample>
bool handOnStrip(const RowDestination& to, const std::vector<Sample>& strip, int32_t top,
                 int32_t bottom, int32_t height, size_t rowValues, Failure& failure) {
    // Turns the bottom-first strip round. For rows 64 to 127, row 64 comes from buffer row 63 and
    // row 127 from buffer row 0, so the destination gets its rows top first.
    for (int32_t r = top; r < bottom; ++r) {
        const Sample* from = strip.data() + static_cast<size_t>(bottom - 1 - r) * rowValues;
        if (to.pixels != nullptr) {
            std::memcpy(to.pixels + static_cast<size_t>(r) * to.stride, from,
                        rowValues * sizeof(Sample));
        } else if (to.row(to.user, from, r) == 0) {
            return stoppedAtRow(r, failure);
        }
        // Progress hears of rows finished, hence r + 1. A return of 0 stops the read even after
        // the last row.
        if (to.progress != nullptr && to.progress(to.user, r + 1, height) == 0)
            return stoppedByProgress(r + 1, height, failure);
    }
    return true;
}

// The strips of the picture through `read` (PcdReadArea16 or PcdReadAreaYcc).
template <typename Sample, typename Read>
bool readStrips(Read read, PcdHandle handle, int32_t width, int32_t height, const char* call,
                const RowDestination& destination, Failure& failure) {
    // Counted in samples, not bytes: 768 pixels make 2304 values, which is 4608 bytes a row in 16
    // bits and 2304 in 8. The library is given the byte figure.
    const size_t rowValues = 3 * static_cast<size_t>(width);
    std::vector<Sample> strip(rowValues * kStripRows);
    for (int32_t top = 0; top < height; top += kStripRows) {
        // The last strip may be short: a height of 100 is read as rows 0 to 63 and 64 to 99, and
        // buffer row 0 then holds row 99.
        const int32_t bottom = std::min(top + kStripRows, height);
        // The edges are top, left, bottom, right, with bottom and right exclusive. They are
        // 16-bit, so no side may exceed 32767.
        const LevelRect rect{static_cast<int16_t>(top), 0, static_cast<int16_t>(bottom),
                             static_cast<int16_t>(width)};
        const PcdStatus s =
            read(handle, &rect, strip.data(), static_cast<int32_t>(rowValues * sizeof(Sample)));
        // Rows of earlier strips have already been handed on by now; a failure does not take them
        // back.
        if (s != PCD_STATUS_OK) return statusFailure(call, s, failure);
        if (!handOnStrip(destination, strip, top, bottom, height, rowValues, failure)) return false;
    }
    return true;
}

}  // namespace

std::string pcdLibraryPath(const std::string& filterPath) {
    return libraryPath(filterPath);
}

// Loads the library, opens the pack, picks the level, turns the picture upright and hands on its
// rows. Each step needs the one before, and the first failure ends the read with its reason in
// failure.
bool readDeep(const OvcFilter& filter, const char* file, int32_t level, bool ycc,
              const RowDestination& destination, Failure& failure) {
    Library library;
    if (!library.load(libraryPath(filter.path), failure)) return false;
    if (ycc && library.readAreaYcc == nullptr)
        return failure.fail(OVC_ERR_NO_DEEP,
                            "the Photo CD library beside the filter has no read "
                            "of the pack's YCC (PcdReadAreaYcc)");
    // Checked before the level reaches the library or ladderSize.
    if (level < 0 || level >= PCD_LEVEL_COUNT)
        return failure.fail(OVC_ERR_BAD_ARGUMENT, "no level " + std::to_string(level));
    Pack pack(library);
    PcdStatus s = library.open(file, &pack.handle);
    if (s != PCD_STATUS_OK) {
        // Cleared so that Pack's destructor does not close a handle from an open that failed.
        pack.handle = nullptr;
        return statusFailure("PcdOpen", s, failure);
    }
    if ((s = library.selectLevel(pack.handle, level)) != PCD_STATUS_OK)
        return statusFailure("PcdSelectLevel", s, failure);
    // The orientation the pack reports is passed straight back to be applied, so the strips below
    // are read in upright coordinates.
    int32_t orientation = 0;
    if ((s = library.queryOrientation(pack.handle, &orientation)) != PCD_STATUS_OK)
        return statusFailure("PcdQueryOrientation", s, failure);
    if ((s = library.applyOrientation(pack.handle, orientation)) != PCD_STATUS_OK)
        return statusFailure("PcdApplyOrientation", s, failure);
    // ladderSize gives the size before turning. With orientation 4 or 7 a 768 x 512 level becomes
    // 512 x 768, and the rectangles and row lengths must follow that.
    int32_t width = ladderSize(level).width;
    int32_t height = ladderSize(level).height;
    if (std::find(std::begin(kQuarterTurns), std::end(kQuarterTurns), orientation) !=
        std::end(kQuarterTurns))
        std::swap(width, height);
    // The destination learns the final size and depth before the first row and can still refuse
    // the picture.
    if (destination.begin &&
        !destination.begin(directReadInfo(level, width, height, ycc ? 8 : 16), failure))
        return false;
    // YCC comes as 8-bit samples, R'G'B' as 16-bit ones; the sample type sets the buffer and the
    // byte count, so it must match the call.
    if (ycc)
        return readStrips<uint8_t>(library.readAreaYcc, pack.handle, width, height,
                                   "PcdReadAreaYcc", destination, failure);
    return readStrips<uint16_t>(library.readArea16, pack.handle, width, height, "PcdReadArea16",
                                destination, failure);
}

#else

// Keeps the same signature so that callers need no platform test. It fails for YCC as well,
// without calling the destination.
bool readDeep(const OvcFilter&, const char*, int32_t, bool, const RowDestination&,
              Failure& failure) {
    return failure.fail(OVC_ERR_NO_DEEP, "16-bit pictures are read only by the Linux build");
}

#endif

}  // namespace ovclient
