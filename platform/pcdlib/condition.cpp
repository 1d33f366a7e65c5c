// Where a level that cannot be read is damaged: a file that ends inside
// it, code tables that do not parse, or a row stream broken before its
// rows are in. Asked only of levels a select refused, so the walk below
// (on its own index, leaving the handle's caches alone) costs nothing for
// a whole pack.
#include <new>

#include "platform/pcdlib/coded/hires.h"
#include "platform/pcdlib/pcdlib_deep.h"
#include "platform/pcdlib/reader/reader.h"

namespace pcd {
namespace {

// The first byte past the 16Base tables' sectors, found as the decode finds
// them: from the header's stop sector, or after the 4Base end marker.
uint64_t tables16End(const PackInfo& info, uint64_t end4Bit) {
    const uint64_t endByte = (end4Bit + 7) / 8;
    const uint64_t fallback = (endByte + kSectorBytes - 1) / kSectorBytes;
    uint64_t stop = info.stop4Base;
    if (stop == 0 || stop < fallback) stop = fallback;
    return (stop + hires::k16BaseDataOffsetSectors) * kSectorBytes;
}

int32_t rowsDamage(const hires::RowIndex& rows, uint64_t fileBytes) {
    return rows.ranOff && rows.limitByte >= fileBytes ? PCD_DAMAGE_CUT : PCD_DAMAGE_ROWS;
}

// The damage of a coded level the select refused as corrupt.
Status codedDamage(const PcdImage& image, int32_t level, PcdLevelCondition& out) {
    const uint64_t size = image.file.size();
    out.damagedLevel = level;
    out.damage = PCD_DAMAGE_CUT;
    if (checkHiResLayout(image.info, size, level) != kOk) return kCorrupt;
    const hires::PackFileSource source(image.file);
    hires::HiResIndex found;
    const Status walked = hires::walkHiResFrom(source, image.info, level, &found);
    if (walked != kCorrupt) {
        // The file changed since the select, or memory ran out now.
        out.damage = PCD_DAMAGE_NONE;
        out.damagedLevel = -1;
        return walked;
    }
    const uint64_t table4End = (uint64_t{hires::k4BaseTableSector} + 1) * kSectorBytes;
    if (!found.table4) {
        out.damagedLevel = 4;
        out.damage = size < table4End ? PCD_DAMAGE_CUT : PCD_DAMAGE_TABLES;
    } else if (!found.has4) {
        out.damagedLevel = 4;
        out.damage = rowsDamage(found.rows4, size);
    } else if (!found.tables16) {
        out.damage = size <= tables16End(image.info, found.rows4.result.endBit) ? PCD_DAMAGE_CUT
                                                                                : PCD_DAMAGE_TABLES;
    } else {
        out.damage = rowsDamage(found.rows16, size);
    }
    // A cut is the file's, whichever level it lies in.
    if (out.damage == PCD_DAMAGE_CUT) out.damagedLevel = level;
    return kCorrupt;
}

}  // namespace
}  // namespace pcd

extern "C" PCDLIB_API PcdStatus PCDLIB_CALL PcdQueryCondition(PcdHandle handle, int32_t level,
                                                              PcdLevelCondition* condition) {
    using namespace pcd;
    if (handle == nullptr || condition == nullptr) return kBadArgument;
    *condition = PcdLevelCondition{PCD_DAMAGE_NONE, -1, handle->file.size()};
    try {
        const Status selected = selectLevel(*handle, level);
        if (selected != kCorrupt) return selected;
        if (level <= 3) {
            // A stored level is refused only when the file ends inside it.
            condition->damage = PCD_DAMAGE_CUT;
            condition->damagedLevel = level;
            return kCorrupt;
        }
        return codedDamage(*handle, level, *condition);
    } catch (const std::bad_alloc&) {
        *condition = PcdLevelCondition{PCD_DAMAGE_NONE, -1, handle->file.size()};
        return kNoMemory;
    } catch (...) {
        return kCorrupt;
    }
}
