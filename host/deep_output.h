// 16-bit output: the client reads a pack through the Photo CD library's
// own 16-bit export (outside the filter's operations, Linux only); the
// writers store its R'G'B', in which nothing is clipped or rolled off.
// (Other spaces, whites and exposures: rendered_rows.h.)
#ifndef OVPCD_HOST_DEEP_OUTPUT_H
#define OVPCD_HOST_DEEP_OUTPUT_H

#include <cstdint>
#include <string>

#include "host/picture.h"

namespace pcdhost {

// True when this build can read 16-bit pictures (Linux).
bool deepOutputAvailable();

// Reads `file` at `level`, turned upright as the filter turns it, through
// the Photo CD library beside `filter`, into `picture` (width, height and
// rgb16: R, G, B, rows top first). On failure false with a sentence in
// `error`.
bool readDeepPicture(const FilterOperations& filter, const std::string& file, int32_t level,
                     Picture& picture, std::string& error);

}  // namespace pcdhost

#endif
