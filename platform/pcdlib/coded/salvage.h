// A Huffman-coded level cut or damaged part way, decoded as far as it goes:
// every row its stream gave whole is the level's own, the others are the
// level below interpolated (the prediction the decode adds residuals to).
#ifndef OVPCD_PLATFORM_PCDLIB_CODED_SALVAGE_H
#define OVPCD_PLATFORM_PCDLIB_CODED_SALVAGE_H

#include <cstdint>
#include <vector>

#include "platform/pcdlib/container/pack.h"
#include "platform/pcdlib/container/planes.h"

namespace pcd {

// The planes of level 4 or 5 with the rows that decoded, and in `filled`
// one flag per luma row of the level: 1 where its luma is the prediction
// (for 16Base also where the 4Base rows it is predicted from were), 2 where
// only its colour is (a 16Base chroma row it is made from did not decode),
// 0 where the row is the level's own. kCorrupt when not one of the level's rows decoded (its tables
// unreadable, the file cut before its rows, Base not whole): there is
// nothing of it to save. kLevelAbsent when the header does not declare it.
Status salvageHiRes(const PackFile& file, const PackInfo& info, int32_t level, YccPlanes& planes,
                    std::vector<uint8_t>& filled);

}  // namespace pcd

#endif
