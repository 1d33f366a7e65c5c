// The colour-management tests' own colour science, independent of the
// host's: matrices from primaries, CIELAB, CIEDE2000, Bradford; the gamut
// chart (colours outside sRGB but inside Display P3, outside Display P3
// but inside Rec. 2020, light colours that go through the shoulder, and
// plain ones), and the tools the tests run as the oracle of what a
// colour-managed program does (LittleCMS's transicc and tificc, exiftool).
#ifndef OVPCD_TESTS_COLOUR_GAMUT_SUPPORT_H
#define OVPCD_TESTS_COLOUR_GAMUT_SUPPORT_H

#include <array>
#include <string>
#include <vector>

#include "tests/packwriter/photoycc.h"

namespace colourtest {

using Vec = std::array<double, 3>;
using Mat = std::array<double, 9>;  // row-major

enum class Gamut { Srgb, DisplayP3, Rec2020 };

// Linear light of the space to XYZ (D65, white Y 1), from its primaries.
Mat ToXyz(Gamut gamut);
Mat Inverse(const Mat& m);
Vec Apply(const Mat& m, const Vec& v);
// Whether linear light of `gamut` lies inside it (every channel in
// -tolerance .. 1 + tolerance).
bool Inside(Gamut gamut, const Vec& xyz, double tolerance = 0);

// CIELAB of XYZ relative to `white`; D65 and D50 whites; Bradford D65 to D50.
Vec Lab(const Vec& xyz, const Vec& white);
Vec D65();
Vec D50();
Vec BradfordD65ToD50(const Vec& xyz);
// CIELAB hue in degrees, and the signed difference of two hues.
double Hue(const Vec& lab);
double HueDifference(double a, double b);
double DeltaE2000(const Vec& lab1, const Vec& lab2);

// The sRGB transfer, both ways (bytes in 0 .. 255, unclipped reals).
double SrgbLinear(double byte);

// The gamut chart's patches, in BT.709 scene light (negative where outside
// sRGB), four rows of eight.
enum class PatchKind { WideP3, Wide2020, Light, Plain };
struct Patch {
    Vec light;
    PatchKind kind;
};
constexpr int kPatchColumns = 8;
constexpr int kPatchRows = 4;
const std::vector<Patch>& GamutPatches();
// The chart as a 3072 x 2048 picture.
packwriter::LinearPicture GamutChart();
// The centre of patch i at a level `width` x `height`: a square of side
// `side` at (x, y), clear of the chroma's reach.
void PatchCentre(int i, int width, int height, int& x, int& y, int& side);

// A 16- or 8-bit RGB picture read by ImageMagick (raw samples, R, G, B).
struct Samples {
    int width = 0;
    int height = 0;
    int depth = 8;
    std::vector<double> values;  // 0 .. 255 whatever the depth
    Vec mean(int x, int y, int side) const;
};
Samples ReadSamples(const std::string& path, int width, int height, int depth);

// Runs a shell command line; its standard output, and whether it exited 0.
bool Shell(const std::string& command, std::string& output);
// The embedded ICC profile of `picture`, extracted by exiftool into `icc`.
bool ExtractProfile(const std::string& picture, const std::string& icc);
// Values through transicc (-t1, relative colorimetric), each line three
// numbers on transicc's scales (RGB 0 .. 255, XYZ 0 .. 100).
bool Transicc(const std::string& from, const std::string& to, const std::vector<Vec>& in,
              std::vector<Vec>& out);
std::string Quoted(const std::string& text);

// pcdhost convert with `args` and -q; its exit status.
int Convert(const std::vector<std::string>& args);

}  // namespace colourtest

#endif
