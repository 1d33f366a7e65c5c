// What became of each level the pack's header declares: whole, absent,
// damaged (and where, as the Photo CD library beside the filter tells it)
// or not checked; and the sentence for a level the scan did not find.
#include "client/level_conditions.h"

#include <string>
#include <utility>

#include "client/describe.h"

#if !defined(_WIN32)
#include <dlfcn.h>

#include "client/reading.h"
#include "platform/pcdlib/pcdlib_deep.h"
#endif

namespace ovclient {

namespace {

// Indexed by level. Level 0 has an empty name, and levelWithSize then gives the size alone in the
// brackets.
constexpr const char* kFormatNames[] = {"", "Base/16", "Base/4", "Base", "4Base", "16Base"};

#if !defined(_WIN32)

// The library's damage report (an export outside the filter's operations),
// loaded at the first level that needs it; a library without it tells
// nothing.
class ConditionQuery {
public:
    explicit ConditionQuery(std::string filterPath) : filterPath_(std::move(filterPath)) {}
    ConditionQuery(const ConditionQuery&) = delete;
    ConditionQuery& operator=(const ConditionQuery&) = delete;
    // The handle is closed first, because close_ points into the module that dlclose may unmap.
    ~ConditionQuery() {
        if (handle_ != nullptr) close_(handle_);
        if (module_ != nullptr) dlclose(module_);
    }

    // False when the library cannot tell.
    bool query(const char* file, int32_t level, PcdStatus& status, PcdLevelCondition& condition) {
        // The file is opened at the first query only, and later calls keep using that handle
        // whatever `file` they pass: one object serves one file.
        if (!tried_) start(file);
        if (handle_ == nullptr) return false;
        status = query_(handle_, level, &condition);
        return true;
    }

private:
    template <typename Fn>
    Fn symbol(const char* name) const {
        return asFunction<Fn>(dlsym(module_, name));
    }

    void start(const char* file) {
        // Set before anything can fail, so a missing or unsuitable library is tried once and not
        // again for each level.
        tried_ = true;
        module_ = dlopen(pcdLibraryPath(filterPath_).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module_ == nullptr) return;
        // decltype takes only the function's type from the header, so the client needs no link to
        // the library.
        const auto open = symbol<decltype(&PcdOpen)>("PcdOpen");
        close_ = symbol<decltype(&PcdClose)>("PcdClose");
        query_ = symbol<decltype(&PcdQueryCondition)>("PcdQueryCondition");
        // A null handle_ is the one sign that the library cannot tell. It is reset after a failed
        // open so that whatever was written there is neither queried nor closed; the module itself
        // stays loaded until the destructor.
        if (open == nullptr || close_ == nullptr || query_ == nullptr ||
            open(file, &handle_) != PCD_STATUS_OK)
            handle_ = nullptr;
    }

    std::string filterPath_;
    bool tried_ = false;
    void* module_ = nullptr;
    PcdHandle handle_ = nullptr;
    decltype(&PcdClose) close_ = nullptr;
    decltype(&PcdQueryCondition) query_ = nullptr;
};

// A damage code not named here becomes unknown, which reasonOf words as "not whole in the file".
int32_t damageOf(int32_t damage) {
    switch (damage) {
    case PCD_DAMAGE_CUT: return OVC_DAMAGE_CUT;
    case PCD_DAMAGE_TABLES: return OVC_DAMAGE_TABLES;
    case PCD_DAMAGE_ROWS: return OVC_DAMAGE_ROWS;
    default: return OVC_DAMAGE_UNKNOWN;
    }
}

#endif

// For an unchecked level `damage` tells why: unknown means that memory ran short, any other value
// that the library found the level whole although the filter's scan did not list it.
std::string reasonOf(const OvcLevelCondition& c, int32_t level) {
    if (c.state == OVC_LEVEL_UNCHECKED)
        return c.damage == OVC_DAMAGE_UNKNOWN
                   ? "not enough memory to check it"
                   : "the filter could not select it, though it is whole";
    std::string why;
    switch (c.damage) {
    case OVC_DAMAGE_CUT: return "cut at byte " + std::to_string(c.cutAt);
    case OVC_DAMAGE_TABLES: why = "its code tables cannot be read"; break;
    case OVC_DAMAGE_ROWS: why = "rows missing (its row stream is damaged)"; break;
    default: return "not whole in the file";
    }
    // A level can fail through a lower one. For level 5 with damagedLevel 4 and missing rows this
    // gives "the 4Base it is built on is damaged: rows missing (its row stream is damaged)". A cut
    // has already returned above, with its byte position alone.
    if (c.damagedLevel >= 0 && c.damagedLevel != level)
        return std::string("the ") + kFormatNames[c.damagedLevel] +
               " it is built on is damaged: " + why;
    return why;
}

void setReason(OvcLevelCondition& c, int32_t level) {
    ovcCopyText(reasonOf(c, level).c_str(), c.reason, sizeof c.reason);
}

}  // namespace

std::string levelWithSize(int32_t level) {
    const Dimension size = ladderSize(level);
    const std::string shown = sizeText(size.width, size.height);
    return "level " + std::to_string(level) + " (" +
           (level > 0 ? std::string(kFormatNames[level]) + ", " : std::string()) + shown + ")";
}

void findConditions(const OvcFilter& filter, const char* file, OvcLevelScan& scan) {
    OvcPackHeader header;
    const bool headerRead = ovcReadPackHeader(file, &header, nullptr) == OVC_OK;
    // An unreadable header is no failure of the scan: -1 lies below every level, so each level the
    // filter did not find counts as absent.
    scan.declared = headerRead ? header.highestLevel : -1;
    scan.extension64 = headerRead ? header.extension64 : 0;
#if !defined(_WIN32)
    ConditionQuery library(filter.path);
#else
    (void)filter;
#endif
    // The filter's flags go before the header. With levels 0 to 3 present and 4 declared, only
    // level 4 is examined further and level 5 is absent.
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        OvcLevelCondition& c = scan.condition[level];
        c = OvcLevelCondition{};
        c.damagedLevel = -1;
        if (scan.present[level] != 0) {
            c.state = OVC_LEVEL_PRESENT;
            continue;
        }
        if (level > scan.declared) continue;  // absent: never written
        // The verdict when nothing more is known. It stands on Windows, where no library is asked,
        // and when the library cannot be used or answers with a status not handled below.
        c.state = OVC_LEVEL_DAMAGED;
        c.damage = OVC_DAMAGE_UNKNOWN;
        c.damagedLevel = level;
#if !defined(_WIN32)
        PcdStatus status = PCD_STATUS_OK;
        PcdLevelCondition found{};
        if (library.query(file, level, status, found)) {
            if (status == PCD_STATUS_OK || status == PCD_STATUS_NO_MEMORY) {
                // Whole, or memory ran short: not damage (and not known to
                // be whole when memory ran short).
                c.state = OVC_LEVEL_UNCHECKED;
                c.damage = status == PCD_STATUS_OK ? OVC_DAMAGE_NONE : OVC_DAMAGE_UNKNOWN;
                c.damagedLevel = -1;
            } else if (status == PCD_STATUS_CORRUPT) {
                c.damage = damageOf(found.damage);
                // A negative level from the library names no other level, so the damage is put
                // down to this one.
                c.damagedLevel = found.damagedLevel >= 0 ? found.damagedLevel : level;
                c.cutAt = static_cast<int64_t>(found.fileBytes);
            }
        }
#endif
        // Comes last, since the sentence is made from the state, damage, level and cut position
        // settled above. Present and absent levels never get here and keep an empty reason.
        setReason(c, level);
    }
}

// `level` indexes `condition` unchecked, so it must be on the ladder; ovcMissingLevelText tests
// that for outside callers. With levels 0 to 3 present and level 5 absent the text is "the pack
// has no level 5 (16Base, 3072x2048); levels present: 0, 1, 2, 3".
std::string missingLevelText(const int32_t* present, const OvcLevelCondition* condition,
                             int32_t level) {
    std::string listed;
    for (int32_t l = 0; l < PCD_LEVEL_COUNT; ++l)
        if (present[l] != 0) listed += (listed.empty() ? "" : ", ") + std::to_string(l);
    if (listed.empty()) listed = "none";
    const OvcLevelCondition& c = condition[level];
    std::string text;
    if (c.state == OVC_LEVEL_DAMAGED)
        text = levelWithSize(level) + " is declared but damaged: " + c.reason;
    else if (c.state == OVC_LEVEL_UNCHECKED)
        text = levelWithSize(level) + " could not be checked: " + c.reason;
    else
        text = "the pack has no " + levelWithSize(level);
    return text + "; levels present: " + listed;
}

}  // namespace ovclient

extern "C" void ovcMissingLevelText(const int32_t* present, const OvcLevelCondition* condition,
                                    int32_t level, char* text, size_t capacity) {
    // Without room for even the closing NUL nothing can be written; every other bad argument gives
    // an empty text.
    if (text == nullptr || capacity == 0) return;
    if (present == nullptr || condition == nullptr || level < 0 || level >= PCD_LEVEL_COUNT) {
        text[0] = 0;
        return;
    }
    // Building the strings can run out of memory, and no exception may pass the C interface: the
    // caller then gets an empty text.
    try {
        ovcCopyText(ovclient::missingLevelText(present, condition, level).c_str(), text, capacity);
    } catch (...) {
        text[0] = 0;
    }
}
