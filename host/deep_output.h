// 16-bit output: the client reads a pack through the Photo CD library's
// own 16-bit export (outside the filter's operations, Linux only); the
// writers store its R'G'B', in which nothing is clipped or rolled off.
// Other spaces, whites and exposures: the library's read of the pack's
// YCC, rendered by the host.
#ifndef OVPCD_HOST_DEEP_OUTPUT_H
#define OVPCD_HOST_DEEP_OUTPUT_H

#include <cstdint>
#include <string>

#include "host/picture.h"

namespace pcdhost {

class ColourRenderer;

// True when this build can read 16-bit pictures (Linux).
bool deepOutputAvailable();

// Reads `file` at `level`, turned upright as the filter turns it, through
// the Photo CD library beside `filter`, into `picture` (width, height and
// rgb16: R, G, B, rows top first). On failure false with a sentence in
// `error`.
bool readDeepPicture(const FilterOperations& filter, const std::string& file, int32_t level,
                     Picture& picture, std::string& error);

// Reads `file` at `level` as the pack's Y, C1, C2 through the Photo CD
// library beside `filter`, upright, and renders it by `renderer` into
// `picture` (rgb at `depth` 8, rgb16 at 16), in bands on up to `threads`
// threads. On failure false with a sentence in `error`.
bool readRenderedPicture(const FilterOperations& filter, const std::string& file, int32_t level,
                         const ColourRenderer& renderer, int depth, unsigned threads,
                         Picture& picture, std::string& error);

}  // namespace pcdhost

#endif
