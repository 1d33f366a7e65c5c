// Until the Huffman-coded levels are decoded, a pack offers levels 0 to 3 only.
#include "platform/pcdlib/pack.h"

namespace pcd {

Status decodeHiRes(const PackFile&, const PackInfo&, int32_t, YccPlanes&) { return kLevelAbsent; }

}  // namespace pcd
