// The open dialog: which level, and 8 or 16 bits a channel.
#ifndef OVPCD_DESKTOP_GIMP_LOAD_DIALOG_H
#define OVPCD_DESKTOP_GIMP_LOAD_DIALOG_H

#include <cstdint>

#include "client/ovpcd_client.h"

namespace gimppcd {

struct LoadChoice {
    int32_t level;
    int32_t depth;  // 8 or 16
};

// Asks, starting from `choice`, and writes the answer there; false when
// the user cancelled. Levels offered are those present, with their sizes
// as shown; 16 bits only where the build reads them.
bool askLoadChoice(const char* file, const OvcPackLevels& levels, LoadChoice& choice);

}  // namespace gimppcd

#endif
