// Shared pieces of the reader's tests: packs written by ImageMagick at test
// time, its decoded YCC, pictures and their turns, and an independent
// statement of the colour conversion.
#ifndef OVPCD_TESTS_PCDLIB_SUPPORT_H
#define OVPCD_TESTS_PCDLIB_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "services/pcdlib.h"

namespace pcdtest {

// Three bytes per pixel, rows top first, no gaps.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> px;

    Picture() = default;
    Picture(int32_t w, int32_t h) : width(w), height(h), px(static_cast<size_t>(w) * h * 3) {}
    uint8_t* at(int32_t x, int32_t y) {
        return px.data() + (static_cast<size_t>(y) * width + x) * 3;
    }
    const uint8_t* at(int32_t x, int32_t y) const {
        return px.data() + (static_cast<size_t>(y) * width + x) * 3;
    }
};

// This process's scratch folder, removed when the tests end.
const std::string& scratchDir();

std::vector<uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs ImageMagick with the given arguments; false when it fails.
bool runImageMagick(const std::string& arguments);

// The test packs by name, each written by ImageMagick from one of its built-in
// pictures on first use in this process.
const std::vector<std::string>& packNames();
std::string packPath(const std::string& name);
// A copy of a pack with the attribute byte (0xE02) set.
std::string packWithAttributes(const std::string& name, uint8_t attributes);
// A copy of a file with bytes changed: each (offset, value).
std::string patched(const std::string& path, const std::string& tag,
                    const std::vector<std::pair<size_t, uint8_t>>& changes);

// ImageMagick's Y, C1, C2 of a level (1-3), turned as it turns the pack.
Picture imageMagickYcc(const std::string& path, int level);

// The stored raster shown for attribute rotation value rot (0-3):
// 1: out(x, y) = in(W-1-y, x); 3: out(x, y) = in(y, H-1-x); 2: out(x, y) = in(W-1-x, H-1-y).
Picture turnPicture(const Picture& stored, int rot);
// Where stored pixel (x, y) of a W x H raster appears after that turn.
void shownAt(int32_t x, int32_t y, int32_t w, int32_t h, int rot, int32_t& ox, int32_t& oy);

// The reader's picture at its current level and orientation, rows top first:
// Y, C1, C2 through the internal read, and B, G, R through PcdReadArea.
Picture readerYcc(PcdHandle handle);
Picture readerBgr(PcdHandle handle);

// The rendering of one channel as documented, before rounding: R' (white 1)
// through the inverse BT.709 transfer, the highlight shoulder above 0.8 of
// white, and the sRGB encoding, on the scale 0 .. 255.
double curveOf(double v);
// The rendering of a whole pixel as documented, before rounding: R', G', B'
// to linear light, the shoulder on the largest channel scaling all three, a colour outside sRGB brought in by reducing its CIELAB chroma
// at its L* and hue, the sRGB encoding; R, G, B on the scale 0 .. 255.
void pixelOf(double r, double g, double b, double out[3]);
// The lowest and highest byte of each channel (R, G, B) of the rendering
// rounded, over the cube of the tables' precision around R', G', B'.
void renderedRange(double r, double g, double b, int lo[3], int hi[3]);
// True when a delivered B, G, R pixel is the rendering of R', G', B'
// within the tables' precision, or a level beyond it.
bool pixelFits(const uint8_t* bgr, double r, double g, double b);
// R', G', B' of Photo YCC by its definition (reference white 1).
void matrixRgb(int y, int c1, int c2, double& r, double& g, double& b);
// True when a delivered byte is the curve of channel value v rounded, within
// the tables' precision of v.
bool channelFits(uint8_t got, double v);

}  // namespace pcdtest

#endif
