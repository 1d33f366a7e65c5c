// The salvage select: a coded level that does not read whole, as far as it
// decodes, for the reads that follow on the handle.
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "platform/pcdlib/coded/salvage.h"
#include "platform/pcdlib/pcdlib_deep.h"
#include "platform/pcdlib/reader/reader.h"

extern "C" PCDLIB_API PcdStatus PCDLIB_CALL PcdSelectSalvaged(PcdHandle handle, int32_t level,
                                                              uint8_t* filledRows) {
    using namespace pcd;
    if (handle == nullptr) return kBadArgument;
    try {
        const Status selected = selectLevel(*handle, level);
        if (selected == kOk || selected != kCorrupt || level < 4) {
            if (selected == kOk && filledRows != nullptr)
                std::fill(filledRows, filledRows + levelHeight(level), uint8_t{0});
            return selected;
        }
        YccPlanes planes;
        std::vector<uint8_t> filled;
        const Status s = salvageHiRes(handle->file, handle->info, level, planes, filled);
        if (s != kOk) return s;
        // The reads take these planes as the level's: they are made, so no
        // read decodes (and fails) again.
        std::vector<uint8_t>().swap(handle->turnRows);
        handle->lastReadBottom = -1;
        handle->pipe.setPlanes(std::move(planes), level);
        handle->pipe.setLevel(level);
        if (filledRows != nullptr) std::copy(filled.begin(), filled.end(), filledRows);
        return kOk;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    } catch (...) {
        return kCorrupt;
    }
}
