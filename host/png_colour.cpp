#include "host/png_colour.h"

#include <zlib.h>

namespace pcdhost {

namespace {

std::vector<uint8_t> u32(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(v >> shift));
    return out;
}

// iCCP: the profile's name (printable Latin-1, 1 to 79 bytes; the
// descriptions are ASCII), a NUL, compression method 0 and the profile
// deflated.
bool profileChunk(const ColourTag& colour, std::vector<PngChunk>& chunks, std::string& error) {
    if (colour.icc.empty()) return true;
    std::string name;
    for (char c : colour.description)
        if (c >= 0x20 && c < 0x7f && name.size() < 79) name.push_back(c);
    if (name.empty()) name = "ICC profile";
    uLongf packed = compressBound(static_cast<uLong>(colour.icc.size()));
    std::vector<uint8_t> data(name.begin(), name.end());
    data.push_back(0);
    data.push_back(0);
    const size_t head = data.size();
    data.resize(head + packed);
    if (compress2(data.data() + head, &packed, colour.icc.data(),
                  static_cast<uLong>(colour.icc.size()), Z_BEST_COMPRESSION) != Z_OK) {
        error = "cannot compress the colour profile";
        return false;
    }
    data.resize(head + packed);
    chunks.push_back({"iCCP", std::move(data)});
    return true;
}

}  // namespace

bool pngColourChunks(const PictureShape& shape, std::vector<PngChunk>& chunks,
                     std::string& description, std::string& error) {
    chunks.clear();
    description.clear();
    if (!shape.colour.standard) {
        // The profile alone says what the samples are.
        if (shape.depth == 16) description = shape.colour.description;
        return profileChunk(shape.colour, chunks, error);
    }
    if (shape.depth == 8) {
        // sRGB, and the gAMA and cHRM that say the same to readers that do
        // not know the sRGB chunk; PNG wants no profile beside it.
        chunks.push_back({"gAMA", u32({45455})});
        chunks.push_back({"sRGB", {0}});  // perceptual
    }
    // BT.709 primaries and D65 white (sRGB's, too).
    chunks.push_back(
        {"cHRM", u32({31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})});
    if (shape.depth == 16) {
        // The BT.709 transfer (exponent 0.45), and reference white at 46744,
        // not 65535; the profile says all of it to programs that read
        // profiles, which take it over the chunks.
        chunks.push_back({"gAMA", u32({45000})});
        if (!profileChunk(shape.colour, chunks, error)) return false;
        description =
            "Photo YCC R'G'B' (BT.709 primaries, D65, BT.709 transfer), not rendered: "
            "0..65535 is 0..1.402 x reference white; reference white is 46744.";
    }
    return true;
}

}  // namespace pcdhost
