// Writing a picture to disk: PNG (where libpng is at hand) or binary PPM,
// always through a temporary file in the target folder that is renamed
// into place only when complete.
#ifndef OVPCD_HOST_IMAGE_FILE_H
#define OVPCD_HOST_IMAGE_FILE_H

#include <string>

#include "host/picture.h"

namespace pcdhost {

enum class ImageFormat { Png, Ppm };

// True when this build can write PNG files.
bool pngAvailable();
const char* extensionOf(ImageFormat format);

// Writes `picture` to `path`. On failure nothing is left at `path` (an
// earlier file there stays as it was) and no temporary file remains.
bool writeImage(const Picture& picture, ImageFormat format, const std::string& path,
                std::string& error);

}  // namespace pcdhost

#endif
