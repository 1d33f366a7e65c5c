// The profiles in the pictures, read by others: the 16-bit TIFF and PNG
// converted to sRGB through their embedded profiles by LittleCMS's own
// tools are the 8-bit sRGB picture on the chart's flat patches; exiftool
// reads every profile's description back from every format.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/colour/gamut_support.h"
#include "tests/colour/support.h"

using namespace colourtest;

namespace {

// The chart's flat pixels up to sRGB 230 (the shoulder starts above), clear
// of the chroma's reach.
std::vector<uint8_t> ChartMask() {
    return FlatMask(SourceRgb("chart", 3), 3, 0, 230);
}

// tificc takes the 16-bit TIFF through its profile to 8-bit sRGB: on the
// flat patches within one level of the 8-bit sRGB picture. With its
// high-resolution precalculation (-c2): the normal one samples a 16-bit
// input's transform on a grid too coarse for the darkest tones (a grey at
// sRGB 21 comes out 19), whichever profile it reads; unprecalculated (-c0)
// it agrees as well.
TEST(Profiles, SixteenBitTiffThroughItsProfileIsTheEightBitPicture) {
    const std::string pack = PackPath("chart");
    const std::string deep = Dir() + "/p16.tif", eight = Dir() + "/p8.tif",
                      shown = Dir() + "/p16-srgb.tif";
    ASSERT_EQ(Convert({pack, "--level", "3", "--depth", "16", "-o", deep}), 0);
    ASSERT_EQ(Convert({pack, "--level", "3", "-o", eight}), 0);
    ASSERT_EQ(packwriter::run({OVPCD_TIFICC, "-t1", "-c2", "-w8", deep, shown}), 0);
    const Samples a = ReadSamples(shown, 768, 512, 8), b = ReadSamples(eight, 768, 512, 8);
    ASSERT_EQ(a.values.size(), b.values.size());
    ASSERT_FALSE(a.values.empty());
    const std::vector<uint8_t> mask = ChartMask();
    long flat = 0, bad = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        if (mask[i] == 0) continue;
        ++flat;
        for (size_t c = 0; c < 3; ++c)
            if (std::fabs(a.values[3 * i + c] - b.values[3 * i + c]) > 1 && ++bad <= 3)
                ADD_FAILURE() << "pixel " << i << " channel " << c << ": " << a.values[3 * i + c]
                              << " through the profile, " << b.values[3 * i + c] << " in 8 bits";
    }
    EXPECT_GT(flat, 10000);
    EXPECT_EQ(bad, 0);
}

// The 16-bit PNG's samples through its profile (extracted by exiftool) by
// transicc: the same within one level. Reference white (46744) shows as
// white, and the headroom above it is kept (unbounded, above 255).
TEST(Profiles, SixteenBitPngThroughItsProfileIsTheEightBitPicture) {
    const std::string pack = PackPath("chart");
    const std::string deep = Dir() + "/q16.png", eight = Dir() + "/q8.png",
                      icc = Dir() + "/q16.icc";
    ASSERT_EQ(Convert({pack, "--level", "3", "--depth", "16", "-o", deep}), 0);
    ASSERT_EQ(Convert({pack, "--level", "3", "-o", eight}), 0);
    ASSERT_TRUE(ExtractProfile(deep, icc));
    const Samples a = ReadSamples(deep, 768, 512, 16), b = ReadSamples(eight, 768, 512, 8);
    ASSERT_FALSE(a.values.empty());
    ASSERT_FALSE(b.values.empty());
    const std::vector<uint8_t> mask = ChartMask();
    // Each distinct 16-bit value once through transicc.
    std::map<std::array<double, 3>, std::vector<size_t>> pixels;
    for (size_t i = 0; i < mask.size(); ++i)
        if (mask[i] != 0)
            pixels[{a.values[3 * i], a.values[3 * i + 1], a.values[3 * i + 2]}].push_back(i);
    std::vector<Vec> in, out;
    for (const auto& [value, where] : pixels) in.push_back(value);
    in.push_back({65535 / 1.402 / 257, 65535 / 1.402 / 257, 65535 / 1.402 / 257});
    in.push_back({255, 255, 255});
    ASSERT_TRUE(Transicc(icc, "*sRGB", in, out));
    int bad = 0;
    size_t k = 0;
    for (const auto& [value, where] : pixels) {
        for (size_t i : where)
            for (size_t c = 0; c < 3; ++c)
                if (std::fabs(out[k][c] - b.values[3 * i + c]) > 1.5 && ++bad <= 3)
                    ADD_FAILURE() << "pixel " << i << " channel " << c << ": " << out[k][c]
                                  << " through the profile, " << b.values[3 * i + c]
                                  << " in 8 bits";
        ++k;
    }
    EXPECT_EQ(bad, 0);
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(out[k][c], 255, 0.5) << "reference white";
        EXPECT_GT(out[k + 1][c], 300) << "the headroom above white";
    }
}

// exiftool, an independent reader, finds each profile and its description
// in every format and depth; the 8-bit sRGB PNG carries the sRGB chunk
// instead of a profile.
TEST(Profiles, ExiftoolReadsEveryProfilesDescription) {
    const std::string pack = PackPath("chart");
    const struct {
        std::vector<std::string> args;
        const char* extension;
        const char* description;
    } cases[] = {
        {{}, "jpg", "sRGB"},
        {{}, "tif", "sRGB"},
        {{"--colour-space", "display-p3"}, "png", "Display P3"},
        {{"--colour-space", "display-p3"}, "jpg", "Display P3"},
        {{"--colour-space", "rec2020"}, "tif", "Rec. 2020"},
        {{"--colour-space", "prophoto"}, "png", "ProPhoto RGB"},
        {{"--white", "d50"}, "jpg", "sRGB, D50 white"},
        {{"--colour-space", "prophoto", "--white", "d65"}, "tif", "ProPhoto RGB, D65 white"},
        {{"--depth", "16"},
         "png",
         "BT.709 primaries, D65, BT.709 transfer, 0-65535 = 0-1.402 x reference white"},
        {{"--depth", "16"},
         "tif",
         "BT.709 primaries, D65, BT.709 transfer, 0-65535 = 0-1.402 x reference white"},
        {{"--depth", "16", "--colour-space", "display-p3"},
         "tif",
         "Display P3 primaries, D65, BT.709 transfer, 0-65535 = 0-1.402 x reference white"},
        {{"--depth", "16", "--colour-space", "prophoto"},
         "png",
         "ProPhoto RGB primaries, D50, BT.709 transfer, 0-65535 = 0-1.402 x reference white"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = Dir() + "/described" + std::to_string(n++) + "." + c.extension;
        std::vector<std::string> args{pack, "--level", "1", "-o", out};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(Convert(args), 0) << out;
        std::string said;
        ASSERT_TRUE(Shell(Quoted(OVPCD_EXIFTOOL) + " -s3 -ProfileDescription " + Quoted(out), said))
            << out;
        EXPECT_EQ(said, std::string(c.description) + "\n") << out;
        // The header's time is fixed, so the same options give the same bytes
        // on every run.
        ASSERT_TRUE(Shell(Quoted(OVPCD_EXIFTOOL) + " -s3 -ProfileDateTime " + Quoted(out), said));
        EXPECT_EQ(said, "2026:01:01 00:00:00\n") << out;
    }
    const std::string png = Dir() + "/described.png";
    ASSERT_EQ(Convert({pack, "--level", "1", "-o", png}), 0);
    std::string said;
    ASSERT_TRUE(Shell(
        Quoted(OVPCD_EXIFTOOL) + " -s3 -SRGBRendering -ProfileDescription " + Quoted(png), said));
    EXPECT_EQ(said, "Perceptual\n");
}

}  // namespace
