// A pack's level as a GIMP image, read through the OVPCD client.
#ifndef OVPCD_DESKTOP_GIMP_PACK_IMAGE_H
#define OVPCD_DESKTOP_GIMP_PACK_IMAGE_H

#include <cstdint>
#include <string>

#include "client/ovpcd_client.h"

namespace gimppcd {

// The filter, loaded once for the plug-in's run; null with `error` said
// when it cannot be loaded.
const OvcFilter* filter(std::string& error);

// The levels of `file`; false with `error` when it has none to read.
bool listLevels(const char* file, OvcPackLevels& levels, std::string& error);

// A new image of `file` at `level`, 8 bits a channel (sRGB) or 16 (the
// pack's R'G'B' as the client's 16-bit read gives it), with the header's
// words as its comment; -1 with `error` said. `progress`: the progress bar
// is driven.
int32_t loadImage(const char* file, int32_t level, int32_t depth, bool progress,
                  std::string& error);

}  // namespace gimppcd

#endif
