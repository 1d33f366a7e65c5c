// Shared pieces of the colour tests: the chart and the sample's source as
// scene light, packs written from them, the reader's and the independent
// decoders' pictures, flat regions and PSNR.
#ifndef OVPCD_TESTS_COLOUR_SUPPORT_H
#define OVPCD_TESTS_COLOUR_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "tests/packwriter/photoycc.h"

namespace colourtest {

// Three bytes per pixel, rows top first.
struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> px;
    const uint8_t* at(int x, int y) const {
        return px.data() + 3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + x);
    }
};

// A scratch folder of this process, removed at exit.
const std::string& Dir();

// The test chart alone (3072x2048) and the sample's source (wizard + chart).
const packwriter::LinearPicture& Chart();
const packwriter::LinearPicture& SampleSource();  // empty when ImageMagick failed

// A pack written from a picture ("chart", "sample", or "gamut": the gamut
// chart of gamut_support.h), and its file under Dir(); written once per name.
const packwriter::DefinitionPack& PackOf(const std::string& name);
std::string PackPath(const std::string& name);
const packwriter::LinearPicture& SourceOf(const std::string& name);

// The source at a level (1 .. 5) as 8-bit sRGB: the writer's own picture of that level.
Rgb SourceRgb(const std::string& name, int level);

// The reader's picture at a level, upright, R, G, B.
Rgb ReaderRgb(const std::string& path, int level);
// ImageMagick's YCC of a stored level (pcds:, chroma interpolated) and its RGB decode.
Rgb ImageMagickYcc(const std::string& path, int level);
Rgb ImageMagickRgb(const std::string& path, int level);
// FFmpeg's RGB decode of Base.
Rgb FfmpegRgbBase(const std::string& path);

// Pixels whose (2r+1)^2 neighbourhood varies by at most `spread` levels in
// every channel and whose channels are all at most `ceiling`.
std::vector<uint8_t> FlatMask(const Rgb& source, int r, int spread, int ceiling);

// PSNR of b against a (same size), over all channels; +inf when equal.
double Psnr(const Rgb& a, const Rgb& b);

}  // namespace colourtest

#endif
