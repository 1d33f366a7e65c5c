// The ICC profiles of the pictures convert writes, built by LittleCMS 2 from
// primaries, white and transfer (never written byte by byte), and the
// conversion of the pack's scene light into another space, taken from the
// same profiles. Linux build only: the Windows host has no LittleCMS and
// writes sRGB alone (PNG says so with its sRGB chunk).
#ifndef OVPCD_HOST_COLOUR_PROFILES_H
#define OVPCD_HOST_COLOUR_PROFILES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/colour_choice.h"

namespace pcdhost {

struct IccProfile {
    std::vector<uint8_t> bytes;
    std::string description;  // the profile's own description tag
};

// Whether this build makes profiles (the Linux build, with LittleCMS).
bool colourProfilesAvailable();

// The profile of an 8-bit picture rendered in `choice`'s space: its
// primaries, the white `choice` takes (the library's Bradford adaptation
// when it is not the space's own) and the space's transfer (sRGB's for
// srgb and display-p3, BT.2020's, ROMM's gamma 1.8).
IccProfile renderedProfile(const ColourChoice& choice);

// The profile of the --depth 16 encoding in `choice`'s space: its
// primaries and white, the BT.709 transfer, 0 .. 65535 = 0 .. 1.402 x
// reference white (white at 46744, about twice its light at 65535), so a
// colour-managed program shows reference white as white and keeps the
// headroom above it.
IccProfile sceneProfile(const ColourChoice& choice);

// The matrix (row-major) that takes the pack's scene-linear light (BT.709
// primaries, D65, white 1) to linear light of `choice`'s space with its
// white (white 1 again): LittleCMS's relative colorimetric transform
// between the two spaces at linear transfer, taken on the three primaries.
std::array<double, 9> linearConversion(const ColourChoice& choice);

}  // namespace pcdhost

#endif
