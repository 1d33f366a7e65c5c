#ifndef OVPCD_LOAD_DELIVER_H
#define OVPCD_LOAD_DELIVER_H

#include <cstdint>

#include "filter/ovpcd.h"
#include "services/pcdlib.h"

namespace ovpcd {

// Reads the picture from the open handle, in strips or as a whole-image
// block by the orientation code, and hands every row to the host's
// callback. Owns the handle from the call on and releases everything on
// every path.
int32_t DeliverRows(LoadRequest* request, PcdHandle handle, int32_t orientation,
                    int32_t rowBytes);

}  // namespace ovpcd

#endif
