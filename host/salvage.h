// --salvage: a coded level cut or damaged part way, read through the
// client's salvage read (the rows that decoded, the rest filled from the
// level below), and the rows it filled said for a person.
#ifndef OVPCD_HOST_SALVAGE_H
#define OVPCD_HOST_SALVAGE_H

#include <cstdint>
#include <string>

#include "host/picture.h"

namespace pcdhost {

// Reads `file` at `level` (4 or 5) salvaged into `picture`: rgb at depth
// 8, rgb16 at 16, rows top first. `filled` gets the rows filled ("rows
// 1200-2047"). False with a sentence in `error`.
bool readSalvagedPicture(const FilterOperations& filter, const std::string& file, int32_t level,
                         int32_t depth, Picture& picture, std::string& filled, std::string& error);

// The rows a salvage filled: "rows 1200-2047", "rows 900-2047 and the
// colour of rows 554-899"; "stored rows ..." when the picture was turned
// upright; "no rows" when none was filled.
std::string filledRowsText(const OvcSalvage& salvage);

}  // namespace pcdhost

#endif
