// The chunks by which a PNG says what its samples' colours are: the sRGB
// chunk (with its gAMA and cHRM fallback) for 8-bit sRGB, the cHRM and
// gAMA of the pack's R'G'B' for the 16-bit scale, and the ICC profile as
// iCCP where the picture has one.
#ifndef OVPCD_HOST_PNG_COLOUR_H
#define OVPCD_HOST_PNG_COLOUR_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/image_writer.h"

namespace pcdhost {

struct PngChunk {
    const char* type;
    std::vector<uint8_t> data;
};

// The colour chunks of `shape` in the order they go before the picture's
// data, and the sentence its Description text says of the samples (empty
// for none). False with the reason in `error` when the profile cannot be
// compressed.
bool pngColourChunks(const PictureShape& shape, std::vector<PngChunk>& chunks,
                     std::string& description, std::string& error);

}  // namespace pcdhost

#endif
