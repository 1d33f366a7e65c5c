// The questions about levels: which a pack holds (the filter's scan), their
// sizes as shown, and the filter's description of one of them.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "client/describe.h"
#include "client/level_conditions.h"
#include "client/native_name.h"
#include "client/pack_file.h"

namespace ovclient {

namespace {

namespace fs = std::filesystem;

// Either orientation matches, as a picture may be delivered with its sides exchanged: 768x512 and
// 512x768 are the same level. A size off the ladder gives -1.
int32_t ladderLevelOf(int32_t width, int32_t height) {
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        const Dimension size = ladderSize(level);
        if ((width == size.width && height == size.height) ||
            (width == size.height && height == size.width))
            return level;
    }
    return -1;
}

std::string levelName(int32_t level) {
    return level < 0 ? std::string("?") : std::to_string(level);
}

// Why the file is no image pack, when it can be read and holds no Photo CD
// signature; else empty.
std::string missingSignature(const std::string& file) {
    std::vector<uint8_t> start;
    std::string why;
    // A file that cannot be read also gives an empty answer, and `why` is dropped: scanSentence
    // then words the filter's own code instead.
    if (!readFileStart(file, kSignatureBytes, start, why) || hasPackSignature(start)) return {};
    return start.size() < kSignatureBytes ? "too short for the Photo CD signature"
                                          : "no Photo CD signature";
}

// The sentence for a failed scan. The filter says only that a file cannot
// be opened, or that one too short for its lead-in cannot be read: the
// client looks at the file itself before it calls one damaged.
std::string scanSentence(const std::string& file, int32_t result) {
    // The code's name closes each sentence made here. resultSentence adds the name itself, so the
    // last return leaves it out.
    const std::string name = " [" + resultName(result) + "]";
    if (result == FLT_ERR_OPEN) {
        std::error_code ec;
        const fs::file_type type = fs::status(nativeName(file), ec).type();
        // A name that cannot be looked up (no permission on its folder)
        // counts as missing.
        if (type == fs::file_type::not_found || type == fs::file_type::none)
            return "no such file" + name;
        if (type == fs::file_type::directory) return "is a folder, not a file" + name;
    }
    // A file too short to hold a signature becomes "not a Photo CD image pack (too short for the
    // Photo CD signature) [FLT_ERR_READ]". One that has its signature goes on to the general
    // sentence for a failed read.
    if (result == FLT_ERR_READ) {
        if (const std::string why = missingSignature(file); !why.empty())
            return "not a Photo CD image pack (" + why + ")" + name;
    }
    return resultSentence(Operation::Probe, result);
}

bool scanLevels(const OvcFilter& filter, const char* file, OvcLevelScan& scan, Failure& failure) {
    scan = OvcLevelScan{};
    LevelScanRequest request{};
    request.fileName = file;
    // The filter writes its flags straight into the scan.
    request.available = scan.present;
    const int32_t result = filter.getRes(&request);
    if (result == FLT_SUCCESS) {
        // Brought to exactly 0 or 1, because listSizes counts the entries that equal 1. This comes
        // before findConditions, which decides by the same flags.
        for (int32_t& present : scan.present) present = present != 0 ? 1 : 0;
        findConditions(filter, file, scan);
        return true;
    }
    // Clears flags the filter may have set before it failed, so a failed scan shows no levels.
    scan = OvcLevelScan{};
    return failure.fail(result, scanSentence(file, result));
}

// The sizes the filter lists (as stored, smallest first), which must be
// one for each level the scan found.
bool listSizes(const OvcFilter& filter, const char* file, const OvcLevelScan& scan,
               std::vector<Dimension>& sizes, Failure& failure) {
    // Two calls: the first passes no list and asks only for the count, the second fills `sizes`,
    // which has room for every level of the ladder.
    int32_t count = 0;
    DimensionListRequest countRequest{file, nullptr, &count};
    int32_t result = filter.enumDimensions(&countRequest);
    sizes.assign(PCD_LEVEL_COUNT, Dimension{0, 0});
    int32_t listed = 0;
    // The count is tested against that room before the filter may write. A count above it skips
    // the second call and then fails the comparison below, as no scan can have that many levels
    // present.
    if (result == FLT_SUCCESS && count >= 1 && count <= PCD_LEVEL_COUNT) {
        DimensionListRequest listRequest{file, sizes.data(), &listed};
        result = filter.enumDimensions(&listRequest);
    }
    if (result != FLT_SUCCESS)
        return failure.fail(result, resultSentence(Operation::ListLevels, result));
    const int32_t present =
        static_cast<int32_t>(std::count(std::begin(scan.present), std::end(scan.present), 1));
    // Both numbers must agree with the scan, because ovcListLevels hands the sizes out by
    // position: one too few would leave a present level without its size. Five levels found and
    // four listed is a filter fault.
    if (listed != present || count != present)
        return failure.fail(OVC_ERR_FILTER_FAULT,
                            "the filter found " + std::to_string(present) + " levels but listed " +
                                std::to_string(listed) + " sizes; the pack may be damaged");
    return true;
}

}  // namespace

// The 0 x 0 answer lets callers pass the -1 of ladderLevelOf without a test of their own.
Dimension ladderSize(int32_t level) {
    if (level < 0 || level >= PCD_LEVEL_COUNT) return Dimension{0, 0};
    return ovpcd::PCD_LEVEL_LADDER[level];
}

OvcLevelInfo directReadInfo(int32_t level, int32_t width, int32_t height, int32_t depth) {
    OvcLevelInfo info{};
    const Dimension stored = ladderSize(level);
    info.level = level;
    info.width = width;
    info.height = height;
    info.storedWidth = stored.width;
    info.storedHeight = stored.height;
    info.exchanged = height > width ? 1 : 0;
    info.bitsPerPixel = depth == 16 ? 48 : 24;
    // Three channels without row padding, in unsigned arithmetic: 768x512 at 16 bits is 768 * 6 *
    // 512 = 2359296 bytes, at 8 bits 768 * 3 * 512 = 1179648.
    info.imageSize = static_cast<uint32_t>(width) * static_cast<uint32_t>(depth / 8 * 3) *
                     static_cast<uint32_t>(height);
    info.viewPerspective = PERSPECTIVE_TOP_FIRST;
    info.formatId = PCD_FORMAT_ID;
    return info;
}

bool describe(const OvcFilter& filter, const char* file, int32_t level,
              ImageDescription& description, OvcLevelInfo& info, Failure& failure) {
    description = ImageDescription{};
    // Set after the clearing above and before the call, as the filter is handed this structure to
    // fill.
    description.hostStructSize = sizeof(ImageDescription);
    info = OvcLevelInfo{};
    InfoRequest request{};
    request.fileName = file;
    request.description = &description;
    request.level = level;
    const int32_t result = filter.info(&request);
    if (result != FLT_SUCCESS)
        return failure.fail(result, resultSentence(Operation::Describe, result));
    const int32_t bits = description.bitsPerPixel;
    // Tested before any size is used: each side must be 1 to 32767, and 8, 24 or 32 bits per pixel
    // are accepted. A width of 40000 is refused even though the filter reported success.
    if (description.width <= 0 || description.height <= 0 || description.width > 32767 ||
        description.height > 32767 || (bits != 8 && bits != 24 && bits != 32))
        return failure.fail(OVC_ERR_FILTER_FAULT,
                            "the filter described a picture the host cannot hold (" +
                                sizeText(description.width, description.height) + ", " +
                                std::to_string(bits) + " bits per pixel)");
    // The level is worked out from the described size, not taken from the request. That is how a
    // request for the default level learns which level it got, and how a wrong answer is noticed
    // below.
    info.level = ladderLevelOf(description.width, description.height);
    info.width = description.width;
    info.height = description.height;
    const Dimension stored = ladderSize(info.level);
    info.storedWidth = stored.width;
    info.storedHeight = stored.height;
    info.exchanged = description.height > description.width ? 1 : 0;
    info.bitsPerPixel = bits;
    info.imageSize = description.imageSize;
    info.viewPerspective = description.viewPerspective;
    info.formatId = description.formatId;
    // Stops at the NUL or at the capacity, whichever comes first; the rest of info.compression is
    // still zero from the clearing above.
    for (size_t i = 0; i < OVPCD_COMPRESSION_CAPACITY && description.compression[i] != 0; ++i)
        info.compression[i] = description.compression[i];
    // A negative request accepts any level, even a size off the ladder (level -1, stored 0 x 0).
    // Asked for level 4 and given 768x512, this fails naming level 3. `info` is already filled by
    // then, so callers must use it only on success.
    if (level >= 0 && info.level != level)
        return failure.fail(OVC_ERR_FILTER_FAULT,
                            "asked for level " + std::to_string(level) +
                                ", the filter described a picture of " +
                                sizeText(description.width, description.height) + " (level " +
                                levelName(info.level) + ")");
    return true;
}

}  // namespace ovclient

using namespace ovclient;

extern "C" {

int32_t ovcScanLevels(const OvcFilter* filter, const char* file, OvcLevelScan* scan,
                      OvcError* error) {
    return guarded(error, [&](Failure& failure) {
        // Cleared even when another argument is null, so old levels never survive a failed call.
        if (scan != nullptr) *scan = OvcLevelScan{};
        if (given({filter, file, scan}, "no filter, file name or place for the levels", failure))
            scanLevels(*filter, file, *scan, failure);
    });
}

int32_t ovcListLevels(const OvcFilter* filter, const char* file, OvcPackLevels* levels,
                      OvcError* error) {
    return guarded(error, [&](Failure& failure) {
        if (levels != nullptr) *levels = OvcPackLevels{};
        OvcLevelScan scan;
        std::vector<Dimension> sizes;
        // The order matters: `given` must pass before the pointers are followed, and listSizes
        // compares against the flags that scanLevels fills. The first step to fail has recorded
        // its reason, so the call can simply return.
        if (!given({filter, file, levels}, "no filter, file name or place for the levels",
                   failure) ||
            !scanLevels(*filter, file, scan, failure) ||
            !listSizes(*filter, file, scan, sizes, failure))
            return;
        // The filter lists the sizes as stored; its description at the
        // default level says whether delivery exchanges the sides.
        ImageDescription description;
        OvcLevelInfo info;
        if (!describe(*filter, file, PCD_LEVEL_DEFAULT, description, info, failure)) return;
        OvcPackHeader header;
        // The header adds only the turn here. If it cannot be read the listing still succeeds,
        // with a turn of -1.
        const bool headerRead = ovcReadPackHeader(file, &header, nullptr) == OVC_OK;
        OvcPackLevels out{};
        out.exchanged = info.exchanged;
        out.defaultLevel = info.level;
        out.turn = headerRead ? header.turn : -1;
        out.declared = scan.declared;
        out.extension64 = scan.extension64;
        // Counts through `sizes`, which has entries for present levels only. With levels 0, 1 and
        // 3 present, sizes[2] belongs to level 3; this relies on the filter listing the smallest
        // first.
        size_t listed = 0;
        for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
            const size_t at = static_cast<size_t>(level);
            // Condition and damage are copied for absent levels too, so this stays ahead of the
            // `continue`.
            out.condition[at] = scan.condition[at];
            out.damaged[at] = scan.condition[at].state == OVC_LEVEL_DAMAGED ? 1 : 0;
            if (scan.present[at] == 0) continue;
            out.present[at] = 1;
            ++out.count;
            const Dimension stored = sizes[listed++];
            out.stored[at] = stored;
            // One exchange flag, taken from the default level, serves the whole pack: stored
            // 768x512 is shown as 512x768 when it is set.
            out.shown[at] = out.exchanged != 0 ? Dimension{stored.height, stored.width} : stored;
        }
        *levels = out;
    });
}

int32_t ovcDescribeLevel(const OvcFilter* filter, const char* file, int32_t level,
                         OvcLevelInfo* info, OvcError* error) {
    return guarded(error, [&](Failure& failure) {
        if (info != nullptr) *info = OvcLevelInfo{};
        ImageDescription description;
        // Filled apart from the caller's `info`, because describe can fail after writing its
        // result; the caller then keeps the cleared one.
        OvcLevelInfo described;
        if (given({filter, file, info}, "no filter, file name or place for the description",
                  failure) &&
            describe(*filter, file, level, description, described, failure))
            *info = described;
    });
}

}  // extern "C"
