// 16-bit output: the host reads a pack through the Photo CD library's own
// 16-bit export (outside the filter's operations, Linux only) and writes a
// 16-bit PNG of R'G'B', in which nothing is clipped or rolled off.
#ifndef OVPCD_HOST_DEEP_OUTPUT_H
#define OVPCD_HOST_DEEP_OUTPUT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/picture.h"

namespace pcdhost {

// True when this build can write 16-bit pictures (Linux, with libpng).
bool deepOutputAvailable();

// Reads `file` at `level`, turned upright as the filter turns it, through
// libpcdlib32.so in the folder of the filter at `filterPath`, into
// `picture` (width, height and rgb16: R, G, B, rows top first). On failure
// false with a sentence in `error`.
bool readDeepPicture(const std::string& filterPath, const std::string& file, int32_t level,
                     Picture& picture, std::string& error);

// Writes a picture read by readDeepPicture to `stream` as a 16-bit RGB PNG
// tagged with what its values are.
bool writeDeepPngTo(std::FILE* stream, const Picture& picture, std::string& error);

// Writes 8-bit R, G, B rows (top first, no gaps) to `file` as a PNG tagged
// sRGB (the 8-bit rendering is sRGB), with the gAMA and cHRM chunks that
// say the same to readers that do not know the sRGB chunk.
bool writeSrgbPng(std::FILE* file, const uint8_t* rgb, int32_t width, int32_t height,
                  std::string& error);

}  // namespace pcdhost

#endif
