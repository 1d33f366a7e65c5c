#ifndef OVPCD_LOAD_DELIVER_H
#define OVPCD_LOAD_DELIVER_H

#include <cstdint>

#include "filter/ovpcd.h"
#include "services/pcdfile.h"

namespace ovpcd {

// Reads the picture from the open file, in strips or as a whole-image
// block by the orientation code, and hands every row to the host's
// callback. Takes the file over and releases everything on every path.
int32_t DeliverRows(LoadRequest* request, PcdFile file, int32_t orientation, int32_t rowBytes);

}  // namespace ovpcd

#endif
