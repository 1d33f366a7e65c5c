// Packs encoded by the Photo YCC definition, from a picture in scene light:
//
//   * scene light is linear RGB with BT.709 primaries and D65 white (the
//     primaries and white of sRGB), reference white 1; values above 1 are
//     highlights and are kept up to what a pack can hold (about 2 x white);
//   * each channel goes through the BT.709 transfer V' = a V^0.45 - (a - 1)
//     for V >= b, 4.5 V below (a, b at full precision: 1.099 and 0.018 are
//     their rounding);
//   * Y' = 0.299 R' + 0.587 G' + 0.114 B', C1 = B' - Y', C2 = R' - Y', stored
//     as Y8 = 255 / 1.402 Y', C1_8 = 111.40 C1 + 156, C2_8 = 135.64 C2 + 137,
//     rounded and clipped to bytes;
//   * chroma is subsampled 2:1 both ways by a [1 2 1] / 4 filter in each
//     direction centred on the even luma positions (edges repeated), the
//     positions the standard interpolation puts the samples at, so colour
//     edges do not move by half a pixel;
//   * each level is its own picture: 16Base is the source, every smaller
//     level the one above it averaged over 2x2 pixels in linear light.
//
// The stored levels (Base/16, Base/4, Base) go into a lead-in and header
// laid out as in packs from discs; 4Base and 16Base are Huffman-coded
// against the interpolated lower levels by codeHiRes.
#ifndef OVPCD_TESTS_PACKWRITER_PHOTOYCC_H
#define OVPCD_TESTS_PACKWRITER_PHOTOYCC_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/packwriter/packwriter.h"

namespace packwriter {

// Scene light, three floats per pixel (R, G, B), rows top first.
struct LinearPicture {
    int width = 0;
    int height = 0;
    std::vector<float> rgb;

    LinearPicture() = default;
    LinearPicture(int w, int h)
        : width(w), height(h), rgb(size_t{3} * static_cast<size_t>(w) * h, 0.0f) {}
    float* at(int x, int y) {
        return rgb.data() + 3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + x);
    }
    const float* at(int x, int y) const {
        return rgb.data() + 3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + x);
    }
};

// sRGB byte <-> linear light (the sRGB transfer; bytes rounded and clipped).
double srgbToLinear(uint8_t v);
uint8_t linearToSrgb(double linear);

// An 8-bit sRGB picture (R, G, B bytes, rows top first) as scene light.
LinearPicture linearFromSrgb(const std::vector<uint8_t>& rgb, int width, int height);
// Scene light as 8-bit sRGB bytes (above white clipped).
std::vector<uint8_t> srgbFromLinear(const LinearPicture& picture);

// Each 2x2 block averaged in linear light.
LinearPicture halve(const LinearPicture& picture);

// One level as stored: luma width x height, chroma (width/2) x (height/2).
struct YccLevel {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> y, c1, c2;
};

// The continuous Y', C1, C2 of one pixel of scene light.
void encodePixel(double r, double g, double b, double& y, double& c1, double& c2);
// A level by the definition, chroma subsampled by the stated filter.
YccLevel encodeLevel(const LinearPicture& picture);
// Luma alone (for 4Base, which stores no chroma of its own).
std::vector<uint8_t> encodeLuma(const LinearPicture& picture);

struct DefinitionPack {
    std::vector<uint8_t> bytes;
    YccLevel stored[4];  // levels 1 (192x128), 2 (384x256) and 3 (768x512); [0] unused
    Layout layout;
    Expected hires;  // the 4Base and 16Base planes a correct reader rebuilds
};

// The whole pack, all six levels, from a 3072x2048 picture in scene light.
bool writeDefinitionPack(const LinearPicture& source, DefinitionPack& pack, std::string* error);

// A test chart filling a w x h area at (x0, y0) of picture: a step wedge of
// greys, saturated primaries and secondaries, skin-like tones and other
// colours as flat patches; a smooth grey ramp from black to twice white; and
// specular highlights up to twice white on grey and on coloured grounds.
void paintChart(LinearPicture& picture, int x0, int y0, int w, int h);

// The sample's source: ImageMagick's built-in wizard fitted on white into
// the top 3072x1536 and the chart in the strip of 512 rows below. dir is a
// scratch folder for ImageMagick's output.
bool makeSampleSource(const std::string& imagemagick, const std::string& dir, LinearPicture& source,
                      std::string* error);

}  // namespace packwriter

#endif
