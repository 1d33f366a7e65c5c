// Writing a picture: PNG (where libpng is at hand) or binary PPM, to a
// file through a temporary file in the target folder that is renamed into
// place only when complete, or to a stream such as standard output.
#ifndef OVPCD_HOST_IMAGE_FILE_H
#define OVPCD_HOST_IMAGE_FILE_H

#include <cstdio>
#include <string>

#include "host/picture.h"

namespace pcdhost {

enum class ImageFormat { Png, Ppm };

// True when this build can write PNG files.
bool pngAvailable();
const char* extensionOf(ImageFormat format);

enum class WriteOutcome { Written, Kept, Failed };

// Writes `picture` to `path` (a UTF-8 name). An existing `path` that is not
// a regular file is refused; with `keepExisting` an existing file stays as
// it is (Kept). On failure nothing is left at `path` (an earlier file there
// stays as it was), no temporary file remains and `error` says why.
WriteOutcome writeImage(const Picture& picture, ImageFormat format, const std::string& path,
                        bool keepExisting, std::string& error);

// Writes `picture` to `stream` and flushes it; false with the reason in
// `error`.
bool writeImageTo(const Picture& picture, ImageFormat format, std::FILE* stream,
                  std::string& error);

}  // namespace pcdhost

#endif
