// The salvage read: a coded level cut or damaged part way, through the
// Photo CD library's salvage select and its reads, which lie outside the
// filter's operations (Linux only). The rows come upright, top first, as
// the filter would deliver them.
#include <algorithm>
#include <string>
#include <vector>

#include "client/describe.h"
#include "client/reading.h"

#if !defined(_WIN32)
#include <dlfcn.h>

#include "platform/pcdlib/pcdlib_deep.h"
#endif

namespace ovclient {
namespace {

#if !defined(_WIN32)

// Rows fetched per library call. It bounds the strip buffer, so memory depends on the picture's
// width and not its height.
constexpr int32_t kStripRows = 64;

// The library's calls, fetched at run time; closed with its handle.
class SalvageLibrary {
public:
    SalvageLibrary() = default;
    // A copy would close the same handle and module twice.
    SalvageLibrary(const SalvageLibrary&) = delete;
    SalvageLibrary& operator=(const SalvageLibrary&) = delete;
    // The handle goes first, because close points into the module that dlclose may unmap.
    ~SalvageLibrary() {
        if (handle != nullptr) close(handle);
        if (module_ != nullptr) dlclose(module_);
    }

    // Fetches every call before any is used. A library that cannot be opened leaves the pointers
    // null, so it ends in the same failure as one that lacks a call; the destructor releases the
    // module in either case.
    bool load(const std::string& path, Failure& failure) {
        module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module_ != nullptr) {
            open = symbol<decltype(&PcdOpen)>("PcdOpen");
            close = symbol<decltype(&PcdClose)>("PcdClose");
            select = symbol<decltype(&PcdSelectSalvaged)>("PcdSelectSalvaged");
            queryOrientation = symbol<decltype(&PcdQueryOrientation)>("PcdQueryOrientation");
            applyOrientation = symbol<decltype(&PcdApplyOrientation)>("PcdApplyOrientation");
            readArea = symbol<decltype(&PcdReadArea)>("PcdReadArea");
            readArea16 = symbol<decltype(&PcdReadArea16)>("PcdReadArea16");
        }
        if (open != nullptr && close != nullptr && select != nullptr &&
            queryOrientation != nullptr && applyOrientation != nullptr && readArea != nullptr &&
            readArea16 != nullptr)
            return true;
        return failure.fail(OVC_ERR_NO_DEEP, "the Photo CD library " + path +
                                                 " cannot salvage a level (PcdSelectSalvaged)");
    }

    // The types come from the library header's declarations, so a changed signature there shows up
    // when this file is built.
    decltype(&PcdOpen) open = nullptr;
    decltype(&PcdClose) close = nullptr;
    decltype(&PcdSelectSalvaged) select = nullptr;
    decltype(&PcdQueryOrientation) queryOrientation = nullptr;
    decltype(&PcdApplyOrientation) applyOrientation = nullptr;
    decltype(&PcdReadArea) readArea = nullptr;
    decltype(&PcdReadArea16) readArea16 = nullptr;
    // Filled by PcdOpen through its address; non-null means the destructor must close it.
    PcdHandle handle = nullptr;

private:
    template <typename Fn>
    Fn symbol(const char* name) const {
        return asFunction<Fn>(dlsym(module_, name));
    }

    void* module_ = nullptr;
};

// Names the call and its status, falling back to the number for a status without a name.
bool statusFailure(const char* call, PcdStatus status, Failure& failure) {
    const char* name = pcdStatusName(status);
    return failure.fail(OVC_ERR_DEEP_READ,
                        std::string(call) + " failed [" +
                            (name != nullptr ? name : "status " + std::to_string(status)) + "]");
}

// Reads rows top .. bottom-1 (buffer row 0 the bottom one, as the library
// gives them) and hands each on as R, G, B top first.
bool readStrip(SalvageLibrary& library, const OvcRowReader& to, int32_t top, int32_t bottom,
               int32_t width, int32_t height, std::vector<uint8_t>& strip, Failure& failure) {
    // Top and left come first, then bottom and right, both exclusive. The fields are 16-bit, so
    // the sides of a level must stay below 32768.
    const LevelRect rect{static_cast<int16_t>(top), 0, static_cast<int16_t>(bottom),
                         static_cast<int16_t>(width)};
    // Depth / 8 is the bytes per sample: 3072 pixels at depth 16 make 3072 * 3 * 2 = 18432 bytes.
    // Both reads take this stride in bytes.
    const size_t rowBytes = static_cast<size_t>(width) * 3 * static_cast<size_t>(to.depth / 8);
    const PcdStatus s =
        to.depth == 16
            ? library.readArea16(library.handle, &rect, reinterpret_cast<uint16_t*>(strip.data()),
                                 static_cast<int32_t>(rowBytes))
            : library.readArea(library.handle, &rect, strip.data(), static_cast<int32_t>(rowBytes));
    if (s != PCD_STATUS_OK)
        return statusFailure(to.depth == 16 ? "PcdReadArea16" : "PcdReadArea", s, failure);
    for (int32_t r = top; r < bottom; ++r) {
        // Undoes the bottom-up order. For rows 64 to 127, bottom is 128: row 64 lies at buffer row
        // 63 and row 127 at buffer row 0.
        uint8_t* row = strip.data() + static_cast<size_t>(bottom - 1 - r) * rowBytes;
        if (to.depth == 8) {
            // B, G, R as the library gives them.
            for (size_t x = 0; x + 2 < rowBytes; x += 3) std::swap(row[x], row[x + 2]);
        }
        // The row points into the strip, which the next read overwrites, so a callback that needs
        // the samples later must copy them.
        if (to.row(to.user, row, r) == 0) return stoppedAtRow(r, failure);
        // Progress counts rows already delivered, hence r + 1; the last call reports the full
        // height.
        if (to.progress != nullptr && to.progress(to.user, r + 1, height) == 0)
            return stoppedByProgress(r + 1, height, failure);
    }
    return true;
}

// The order matters: open, select the level, then query and apply the turn, and only then read
// areas. Each step returns at its first failure, and the local library object closes whatever was
// opened.
bool readSalvaged(const OvcFilter& filter, const char* file, int32_t level, const OvcRowReader& to,
                  OvcSalvage& salvage, Failure& failure) {
    if (level != 4 && level != 5)
        return failure.fail(OVC_ERR_BAD_ARGUMENT,
                            "only the Huffman-coded levels 4 and 5 can be salvaged, not level " +
                                std::to_string(level));
    SalvageLibrary library;
    if (!library.load(pcdLibraryPath(filter.path), failure)) return false;
    PcdStatus s = library.open(file, &library.handle);
    if (s != PCD_STATUS_OK) {
        // After a failed open the handle is reset, so the destructor does not pass it to close.
        library.handle = nullptr;
        return statusFailure("PcdOpen", s, failure);
    }
    // One byte for each row of the level as stored, so its size is the height before any quarter
    // turn.
    std::vector<uint8_t> filled(static_cast<size_t>(ladderSize(level).height));
    if ((s = library.select(library.handle, level, filled.data())) != PCD_STATUS_OK)
        return statusFailure("PcdSelectSalvaged", s, failure);
    int32_t orientation = 0;
    if ((s = library.queryOrientation(library.handle, &orientation)) != PCD_STATUS_OK)
        return statusFailure("PcdQueryOrientation", s, failure);
    if ((s = library.applyOrientation(library.handle, orientation)) != PCD_STATUS_OK)
        return statusFailure("PcdApplyOrientation", s, failure);
    // Written only after the library calls above have succeeded, and before begin runs, so that
    // callback can already look at the salvage.
    salvage.level = level;
    // The indices are those the library filled in; they are not remapped when the picture is
    // turned. Any non-zero byte adds one to the count.
    for (size_t r = 0; r < filled.size(); ++r) {
        salvage.filled[r] = filled[r];
        salvage.filledCount += filled[r] != 0 ? 1 : 0;
    }
    int32_t width = ladderSize(level).width;
    int32_t height = ladderSize(level).height;
    // The quarter turns, as PcdQueryOrientation reports them.
    if (orientation == 4 || orientation == 7) std::swap(width, height);
    // Set for every orientation but 0, including those that leave width and height as they were.
    salvage.turned = orientation != 0 ? 1 : 0;
    const OvcLevelInfo info = directReadInfo(level, width, height, to.depth);
    if (to.begin != nullptr && to.begin(to.user, &info) == 0)
        return failure.fail(OVC_ERR_STOPPED, "the begin callback stopped the read");
    // Sized after the swap above, since rows are read upright. A turned width of 2048 at depth 16
    // takes 2048 * 3 * 2 * 64 = 786432 bytes.
    std::vector<uint8_t> strip(static_cast<size_t>(width) * 3 * static_cast<size_t>(to.depth / 8) *
                               kStripRows);
    // The last strip is cut at the height: with 100 rows the strips are 0 to 63 and 64 to 99.
    for (int32_t top = 0; top < height; top += kStripRows) {
        if (!readStrip(library, to, top, std::min(top + kStripRows, height), width, height, strip,
                       failure))
            return false;
    }
    return true;
}

#else

// Keeps the same signature, so the entry point below needs no platform test and reports the
// refusal like any other failure.
bool readSalvaged(const OvcFilter&, const char*, int32_t, const OvcRowReader&, OvcSalvage&,
                  Failure& failure) {
    return failure.fail(OVC_ERR_NO_DEEP, "damaged levels are salvaged only by the Linux build");
}

#endif

}  // namespace
}  // namespace ovclient

using namespace ovclient;

// Checks the arguments, then delivers the level through the reader's callbacks and describes the
// salvage in the caller's record.
extern "C" int32_t ovcReadSalvaged(const OvcFilter* filter, const char* file, int32_t level,
                                   const OvcRowReader* reader, OvcSalvage* salvage,
                                   OvcError* error) {
    return guarded(error, [&](Failure& failure) {
        const bool hasRow = reader != nullptr && reader->row != nullptr;
        // Cleared before the checks, so a refused call leaves no result from an earlier one
        // behind.
        if (salvage != nullptr) *salvage = OvcSalvage{};
        if (!given({filter, file, hasRow ? reader : nullptr, salvage},
                   "no filter, file name, row callback or place for the salvage", failure))
            return;
        // Only these two depths are taken, since readStrip derives the sample size from the depth
        // and picks one of two library reads by it.
        if (reader->depth != 8 && reader->depth != 16) {
            failure.fail(OVC_ERR_BAD_ARGUMENT, "no depth of " + std::to_string(reader->depth) +
                                                   " bits a channel (8 or 16)");
            return;
        }
        readSalvaged(*filter, file, level, *reader, *salvage, failure);
    });
}
