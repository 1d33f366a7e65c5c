// The reading library's calls: a thin adapter on the client, which has the
// logic (levels as shown, damaged levels, reads with a stride, the header,
// errors with sentences). What is added here is the filter found and
// loaded once, a pack kept open between calls, and one result enum.
#include "reader/ovpcd_read.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "client/ovpcd_client.h"
#include "reader/layout_check.h"
#include "reader/results.h"
#include "reader/shared_filter.h"

// Serves the C calls by handing the work to the client functions and turning their results into
// OvrResult codes and sentences. ovrOpenWith does the groundwork: it refuses special files, gets
// the shared filter, reads the header, and then fills the pack's level table either from the
// header's claims or from the filter's scan. The later calls take that pack as const and answer
// from what was stored; ovrDescribe and ovrRead go back to the file by its stored name, after
// checkLevel has judged the level against the table. A pack's scanned flag decides how some of
// their failures are reported.
static_assert(OVR_LEVEL_COUNT == PCD_LEVEL_COUNT, "one level ladder");
static_assert(OVR_MESSAGE_CAPACITY == OVC_MESSAGE_CAPACITY, "the client's sentences fit");
static_assert(sizeof(OvrLevelInfo::compression) >= OVPCD_COMPRESSION_CAPACITY + 1,
              "the filter's compression name fits");
// ovrGetHeader copies these texts with memcpy, using the size of the client's array, so a shorter
// array here would be overrun. Equal sizes also carry the whole text across without cutting it.
static_assert(sizeof(OvrHeader::scannerMaker) == sizeof(OvcPackHeader::scannerMaker) &&
                  sizeof(OvrHeader::scannerModel) == sizeof(OvcPackHeader::scannerModel) &&
                  sizeof(OvrHeader::rightsFile) == sizeof(OvcPackHeader::rightsFile) &&
                  sizeof(OvrHeader::medium) == sizeof(OvcPackHeader::medium) &&
                  sizeof(OvrHeader::scanTimeText) == sizeof(OvcPackHeader::scanTimeText),
              "the header's texts are the client's");

// The state behind the opaque handle. ovrOpenWith fills it before the caller sees it, and the
// calls that take it afterwards only read it, so they hold no lock. Code that changes a pack after
// opening would break the sharing between threads that the header promises.
struct OvrPack {
    // An own copy of the name, so the caller's string may go away after opening. The file is not
    // kept open, so reads and descriptions pass this name to the client again.
    std::string file;
    OvcPackLevels levels{};
    // Cleared only by claimedLevels. While it is true, a level marked present was found by the
    // scan; once false, present means no more than claimed by the header.
    bool scanned = true;
    int32_t scanResult = OVC_OK;
    // OVR_OK or OVR_ERR_NO_HEADER. A failed header does not stop the pack from opening; the code
    // and headerError are kept here for ovrGetHeader to report.
    int32_t headerResult = OVR_OK;
    OvcPackHeader header{};
    std::string headerError;
};

using ovreader::failWith;
using ovreader::fromClient;
using ovreader::succeed;

namespace {

// The host's sentence for a level the scan did not find whole.
std::string missingLevel(const OvrPack& pack, int32_t level) {
    char text[512];
    ovcMissingLevelText(pack.levels.present, pack.levels.condition, level, text, sizeof text);
    return text;
}

// A named pipe or a device is not handed to the filter: opening one may
// wait for ever, or act on the device.
int32_t refuseSpecial(const char* file, OvrError* error) {
    struct stat status {};
    // A file that cannot be looked at: the scan says why.
    if (stat(file, &status) != 0) return OVR_OK;
    // stat follows symbolic links, so a link to a pipe is judged as the pipe. Folders pass on
    // purpose: they do not block, and the later steps report them with their own sentence.
    if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) return OVR_OK;
    return failWith(OVR_ERR_OPEN, "is not a regular file", error);
}

// Shared test of a level number for ovrCheckLevel, ovrDescribe and ovrRead. With defaultAllowed a
// negative level passes untested, since it stands for the level the pack opens at. The range test
// must come before the table lookup: level 6 gives "no level 6 (0 to 5)" instead of an index past
// the array's end.
int32_t checkLevel(const OvrPack& pack, int32_t level, bool defaultAllowed, OvrError* error) {
    if (level < 0 && defaultAllowed) return OVR_OK;
    if (level < 0 || level >= PCD_LEVEL_COUNT)
        return failWith(OVR_ERR_BAD_ARGUMENT, "no level " + std::to_string(level) + " (0 to 5)",
                        error);
    if (!pack.levels.present[level])
        return failWith(OVR_ERR_NO_LEVEL, missingLevel(pack, level), error);
    return OVR_OK;
}

// The levels the header claims, sized by the filter's description of the
// level the pack opens at; false when that description fails (then the
// scan says why).
bool claimedLevels(const OvcFilter* filter, OvrPack& pack, OvcError& failure) {
    // Needs the header already read into the pack. Without a readable header, or with a highest
    // level of -1, there is no claim to build on and the caller scans instead.
    if (pack.headerResult != OVR_OK || pack.header.highestLevel < 0) return false;
    OvcLevelInfo described{};
    // The description is fetched before the pack is touched, so a failure leaves the level table
    // and the scanned flag as they were for the scan that follows.
    if (ovcDescribeLevel(filter, pack.file.c_str(), PCD_LEVEL_DEFAULT, &described, &failure) !=
        OVC_OK)
        return false;
    OvcPackLevels& levels = pack.levels;
    levels = OvcPackLevels{};
    levels.exchanged = described.exchanged;
    levels.defaultLevel = described.level;
    levels.turn = pack.header.turn;
    levels.declared = pack.header.highestLevel;
    levels.extension64 = pack.header.extension64;
    // A claim covers the whole run from level 0 up: a highest level of 4 marks 0 to 4 present and
    // leaves count at 5. The second bound keeps a larger claim inside the arrays.
    for (int32_t l = 0; l <= pack.header.highestLevel && l < PCD_LEVEL_COUNT; ++l) {
        const Dimension stored = ovpcd::PCD_LEVEL_LADDER[static_cast<size_t>(l)];
        levels.present[l] = 1;
        levels.condition[l].state = OVC_LEVEL_PRESENT;
        levels.stored[l] = stored;
        // One description settles the orientation of the whole ladder. If it is exchanged, level
        // 0, stored as 96 x 64, shows as 64 x 96.
        levels.shown[l] =
            described.exchanged != 0 ? Dimension{stored.height, stored.width} : stored;
        ++levels.count;
    }
    pack.scanned = false;
    return true;
}

}  // namespace

extern "C" {

int32_t ovrOpen(const char* file, OvrPack** pack, OvrError* error) {
    return ovrOpenWith(file, OVR_OPEN_SCAN, pack, error);
}

// Only success hands a pack to the caller. The unique_ptr owns it until release, so an early
// return or an exception frees it, and *pack stays null from the first statement on.
int32_t ovrOpenWith(const char* file, int32_t how, OvrPack** pack, OvrError* error) {
    // The callers may be C, so exceptions are caught here and become result codes instead of
    // leaving the function.
    try {
        if (pack != nullptr) *pack = nullptr;
        if (file == nullptr || pack == nullptr)
            return failWith(OVR_ERR_BAD_ARGUMENT, "no file name or place for the pack", error);
        if (how != OVR_OPEN_SCAN && how != OVR_OPEN_CLAIMED && how != OVR_OPEN_CHECKED)
            return failWith(OVR_ERR_BAD_ARGUMENT, "no way of opening " + std::to_string(how),
                            error);
        // Has to precede the header read, the layout check and the scan, since those are given the
        // file's name.
        if (const int32_t refused = refuseSpecial(file, error); refused != OVR_OK) return refused;
        auto opened = std::make_unique<OvrPack>();
        opened->file = file;
        auto failure = std::make_unique<OvcError>();
        const OvcFilter* filter = ovreader::sharedFilter(*failure);
        if (filter == nullptr) return fromClient(failure->code, *failure, error);
        // The message is copied out at once because the same failure object is passed to the later
        // client calls.
        if (ovcReadPackHeader(file, &opened->header, failure.get()) != OVC_OK) {
            opened->headerResult = OVR_ERR_NO_HEADER;
            opened->headerError = failure->message;
        }
        // The layout check runs only for OVR_OPEN_CHECKED and only with a header that was read, as
        // it needs the claimed highest level. OVR_OPEN_CLAIMED skips it; claimedLevels tests the
        // header itself.
        const bool onClaims = how == OVR_OPEN_CLAIMED ||
                              (how == OVR_OPEN_CHECKED && opened->headerResult == OVR_OK &&
                               ovreader::layoutHoldsLevels(file, opened->header.highestLevel));
        // When claimedLevels returns false, control falls through to the scan, so even
        // OVR_OPEN_CLAIMED can end with a scanned pack.
        if (onClaims && claimedLevels(filter, *opened, *failure)) {
            *pack = opened.release();
            return succeed(error);
        }
        const int32_t listed = ovcListLevels(filter, file, &opened->levels, failure.get());
        if (listed != OVC_OK) {
            // The client's sentence says "no such file"; the code says it too.
            struct stat status {};
            // The filter has one code for a file it cannot open. A second stat separates a missing
            // name, or a path that runs through something other than a folder, from a file that
            // exists but cannot be opened. errno is valid here only because stat has just failed.
            if (listed == FLT_ERR_OPEN && stat(file, &status) != 0 &&
                (errno == ENOENT || errno == ENOTDIR))
                return failWith(OVR_ERR_NO_SUCH_FILE, failure->message, error);
            return fromClient(listed, *failure, error);
        }
        *pack = opened.release();
        return succeed(error);
    } catch (const std::bad_alloc&) {
        return failWith(OVR_ERR_NO_MEMORY, "not enough memory", error);
    } catch (...) {
        return failWith(OVR_ERR_BAD_ARGUMENT, "the call failed", error);
    }
}

void ovrClose(OvrPack* pack) {
    delete pack;
}

const char* ovrPackFile(const OvrPack* pack) {
    return pack != nullptr ? pack->file.c_str() : "";
}

int32_t ovrGetDamage(const OvrPack* pack, int32_t level, char* reason, size_t capacity) {
    if (pack == nullptr || reason == nullptr || capacity == 0 || level < 0 ||
        level >= PCD_LEVEL_COUNT)
        return OVR_ERR_BAD_ARGUMENT;
    const OvcLevelCondition& condition = pack->levels.condition[level];
    // The reason is copied only for a level marked damaged, so a level that is present or was
    // never claimed yields an empty text and still OVR_OK.
    ovcCopyText(pack->levels.damaged[level] != 0 ? condition.reason : "", reason, capacity);
    return OVR_OK;
}

int32_t ovrGetLevels(const OvrPack* pack, OvrLevels* levels) {
    if (pack == nullptr || levels == nullptr) return OVR_ERR_BAD_ARGUMENT;
    const OvcPackLevels& found = pack->levels;
    *levels = OvrLevels{};
    levels->count = found.count;
    // Both stay -1 if no level is present.
    levels->smallest = -1;
    levels->largest = -1;
    for (int32_t l = 0; l < PCD_LEVEL_COUNT; ++l) {
        levels->present[l] = found.present[l];
        levels->damaged[l] = found.damaged[l];
        levels->width[l] = found.shown[l].width;
        levels->height[l] = found.shown[l].height;
        // Sizes and damage marks are copied before this skip, so absent levels report them too. As
        // the loop climbs, the first level to pass is the smallest and the last is the largest:
        // with 0 to 3 present and 4 damaged, the results are 0 and 3.
        if (!found.present[l]) continue;
        if (levels->smallest < 0) levels->smallest = l;
        levels->largest = l;
    }
    levels->defaultLevel = found.defaultLevel;
    levels->exchanged = found.exchanged;
    levels->turn = found.turn;
    levels->scanned = pack->scanned ? 1 : 0;
    return OVR_OK;
}

int32_t ovrCheckLevel(const OvrPack* pack, int32_t level, OvrError* error) {
    try {
        if (pack == nullptr) return failWith(OVR_ERR_BAD_ARGUMENT, "no pack", error);
        // A negative level is refused here, unlike in ovrDescribe. The answer comes from the table
        // made at opening; the file is not looked at again.
        if (const int32_t refused = checkLevel(*pack, level, false, error); refused != OVR_OK)
            return refused;
        return succeed(error);
    } catch (...) {
        return failWith(OVR_ERR_NO_MEMORY, "not enough memory", error);
    }
}

int32_t ovrDescribe(const OvrPack* pack, int32_t level, OvrLevelInfo* info, OvrError* error) {
    try {
        if (pack == nullptr || info == nullptr)
            return failWith(OVR_ERR_BAD_ARGUMENT, "no pack or place for the description", error);
        if (const int32_t refused = checkLevel(*pack, level, true, error); refused != OVR_OK)
            return refused;
        auto failure = std::make_unique<OvcError>();
        const OvcFilter* filter = ovreader::sharedFilter(*failure);
        if (filter == nullptr) return fromClient(failure->code, *failure, error);
        OvcLevelInfo described{};
        const int32_t result =
            ovcDescribeLevel(filter, pack->file.c_str(), level, &described, failure.get());
        if (result != OVC_OK) return fromClient(result, *failure, error);
        // The pack's default level is described whether or not the file
        // holds it whole; the scan says which, as for a level asked for.
        if (level < 0 && pack->scanned && described.level >= 0 &&
            !pack->levels.present[described.level])
            return failWith(OVR_ERR_NO_LEVEL, missingLevel(*pack, described.level), error);
        *info = OvrLevelInfo{};
        info->level = described.level;
        info->width = described.width;
        info->height = described.height;
        info->storedWidth = described.storedWidth;
        info->storedHeight = described.storedHeight;
        info->exchanged = described.exchanged;
        info->bitsPerPixel = described.bitsPerPixel;
        info->imageSize = described.imageSize;
        info->viewPerspective = described.viewPerspective;
        info->formatId = described.formatId;
        // The struct was zeroed just before, so bytes past the client's array stay NUL. The
        // assertion on the compression name's size at the top guards this copy.
        std::memcpy(info->compression, described.compression, sizeof described.compression);
        return succeed(error);
    } catch (...) {
        return failWith(OVR_ERR_NO_MEMORY, "not enough memory", error);
    }
}

int32_t ovrRead(const OvrPack* pack, int32_t level, int32_t depth, void* pixels, size_t stride,
                OvrError* error) {
    try {
        if (pack == nullptr || pixels == nullptr)
            return failWith(OVR_ERR_BAD_ARGUMENT, "no pack or no buffer for the picture", error);
        if (depth != 8 && depth != 16)
            return failWith(OVR_ERR_BAD_ARGUMENT,
                            "no depth " + std::to_string(depth) + " (8 or 16 bits a channel)",
                            error);
        if (const int32_t refused = checkLevel(*pack, level, depth == 8, error); refused != OVR_OK)
            return refused;
        // A negative level is resolved here only to look up the picture's size; the client still
        // receives the caller's own number. The default may lie outside the ladder, hence the
        // range test before the lookup.
        const int32_t shown = level >= 0 ? level : pack->levels.defaultLevel;
        if (shown < 0 || shown >= PCD_LEVEL_COUNT)
            return failWith(OVR_ERR_NO_LEVEL, "the pack opens at no level of the ladder", error);
        const Dimension size = pack->levels.shown[shown];
        auto failure = std::make_unique<OvcError>();
        const OvcFilter* filter = ovreader::sharedFilter(*failure);
        if (filter == nullptr) return fromClient(failure->code, *failure, error);
        // Describes the caller's buffer to the client, with no copy in between. The size is the
        // upright one from the pack: level 0 turned is 64 x 96, whose rows take 192 bytes at depth
        // 8 and 384 at depth 16.
        const OvcImage image{pixels, stride, size.width, size.height, depth};
        const int32_t result = ovcReadLevel(filter, pack->file.c_str(), level, &image, nullptr,
                                            nullptr, failure.get());
        // A level only claimed that the filter will not select (it falls
        // back to another) is one the file lost.
        if (result == OVC_ERR_FILTER_FAULT && !pack->scanned) {
            // The sentence names the stored, landscape size even if the picture shows upright as
            // taller than wide.
            const Dimension stored = ovpcd::PCD_LEVEL_LADDER[static_cast<size_t>(shown)];
            return failWith(OVR_ERR_READ,
                            "level " + std::to_string(shown) + " (" + std::to_string(stored.width) +
                                "x" + std::to_string(stored.height) +
                                ") cannot be read: the header claims it, the filter does not "
                                "find it whole (damaged or cut?)",
                            error);
        }
        if (result != OVC_OK) return fromClient(result, *failure, error);
        return succeed(error);
    } catch (...) {
        return failWith(OVR_ERR_NO_MEMORY, "not enough memory", error);
    }
}

int32_t ovrGetHeader(const OvrPack* pack, OvrHeader* header, OvrError* error) {
    try {
        if (pack == nullptr || header == nullptr)
            return failWith(OVR_ERR_BAD_ARGUMENT, "no pack or place for the header", error);
        *header = OvrHeader{};
        const OvcPackHeader& h = pack->header;
        header->versionMajor = h.versionMajor;
        header->versionMinor = h.versionMinor;
        header->turn = h.turn;
        header->highestLevel = h.highestLevel;
        header->blank = h.blank;
        std::memcpy(header->medium, h.medium, sizeof h.medium);
        std::memcpy(header->scannerMaker, h.scannerMaker, sizeof h.scannerMaker);
        std::memcpy(header->scannerModel, h.scannerModel, sizeof h.scannerModel);
        header->scanTime = h.scanTime;
        std::memcpy(header->scanTimeText, h.scanTimeText, sizeof h.scanTimeText);
        header->sceneBalance = h.sceneBalance;
        header->filmTerm = h.filmTerm;
        header->copyrightRestricted = h.copyrightRestricted;
        std::memcpy(header->rightsFile, h.rightsFile, sizeof h.rightsFile);
        // Tested after the copying, so a caller whose call fails with OVR_ERR_NO_HEADER still gets
        // a filled struct, holding what the client left in the pack's header.
        if (pack->headerResult != OVR_OK)
            return failWith(pack->headerResult, pack->headerError, error);
        return succeed(error);
    } catch (...) {
        return failWith(OVR_ERR_NO_MEMORY, "not enough memory", error);
    }
}

}  // extern "C"
