// Colours beyond sRGB, on a chart encoded by the Photo YCC definition:
// written in Display P3 or Rec. 2020 and taken back to XYZ through the
// picture's own profile by transicc, they are the chart's colours; in sRGB
// they keep their hue, as light colours do through the shoulder; the host's
// rendering is the filter's; exposure and white do what they say.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/colour/gamut_support.h"
#include "tests/colour/support.h"

using namespace colourtest;

namespace {

Vec SourceLab(const Patch& p) {
    return Lab(BradfordD65ToD50(Apply(ToXyz(Gamut::Srgb), p.light)), D50());
}

// The patches' mean values in a picture of the gamut chart at Base.
std::vector<Vec> PatchMeans(const std::string& picture, int depth) {
    const Samples s = ReadSamples(picture, 768, 512, depth);
    std::vector<Vec> means;
    if (s.values.empty()) return means;
    for (int i = 0; i < static_cast<int>(GamutPatches().size()); ++i) {
        int x, y, side;
        PatchCentre(i, 768, 512, x, y, side);
        means.push_back(s.mean(x, y, side));
    }
    return means;
}

// The patches of a picture through its own profile to XYZ (D50), as CIELAB.
std::vector<Vec> PatchLabs(const std::string& picture, int depth) {
    const std::string icc = picture + ".icc";
    std::vector<Vec> xyz;
    if (!ExtractProfile(picture, icc) || !Transicc(icc, "*XYZ", PatchMeans(picture, depth), xyz))
        return {};
    std::vector<Vec> labs;
    for (const Vec& v : xyz) labs.push_back(Lab({v[0] / 100, v[1] / 100, v[2] / 100}, D50()));
    return labs;
}

TEST(GamutChart, HoldsWhatItClaims) {
    for (const Patch& p : GamutPatches()) {
        const Vec xyz = Apply(ToXyz(Gamut::Srgb), p.light);
        if (p.kind == PatchKind::WideP3) {
            EXPECT_FALSE(Inside(Gamut::Srgb, xyz, 0.02));
            EXPECT_TRUE(Inside(Gamut::DisplayP3, xyz));
        }
        if (p.kind == PatchKind::Wide2020) {
            EXPECT_FALSE(Inside(Gamut::DisplayP3, xyz, 0.02));
            EXPECT_TRUE(Inside(Gamut::Rec2020, xyz));
        }
        if (p.kind == PatchKind::Light) {
            EXPECT_TRUE(Inside(
                Gamut::Srgb,
                Apply(ToXyz(Gamut::Srgb), {p.light[0] / 2, p.light[1] / 2, p.light[2] / 2})));
            EXPECT_GT(std::max({p.light[0], p.light[1], p.light[2]}), 0.8) << "in the shoulder";
        }
        // Nothing the pack's bytes would clip.
        double y, c1, c2;
        packwriter::encodePixel(p.light[0], p.light[1], p.light[2], y, c1, c2);
        EXPECT_LE(255 / 1.402 * y, 255);
        EXPECT_GE(111.40 * c1 + 156, 0);
        EXPECT_LE(111.40 * c1 + 156, 255);
        EXPECT_GE(135.64 * c2 + 137, 0);
        EXPECT_LE(135.64 * c2 + 137, 255);
    }
}

// Display P3 and Rec. 2020, 8 and 16 bits: every patch the space holds (at
// 8 bits, below the shoulder) comes back through the picture's profile
// within CIEDE2000 1 of the chart.
TEST(GamutChart, WideSpacesKeepTheChartsColours) {
    const std::string pack = PackPath("gamut");
    const struct {
        const char* space;
        int depth;
        const char* extension;
        std::vector<PatchKind> kinds;
    } cases[] = {
        {"display-p3", 8, "png", {PatchKind::WideP3, PatchKind::Plain}},
        {"display-p3", 8, "tif", {PatchKind::WideP3, PatchKind::Plain}},
        {"display-p3", 16, "tif", {PatchKind::WideP3, PatchKind::Plain, PatchKind::Light}},
        {"rec2020", 8, "png", {PatchKind::WideP3, PatchKind::Wide2020, PatchKind::Plain}},
        {"rec2020",
         16,
         "png",
         {PatchKind::WideP3, PatchKind::Wide2020, PatchKind::Plain, PatchKind::Light}},
        {"prophoto",
         16,
         "tif",
         {PatchKind::WideP3, PatchKind::Wide2020, PatchKind::Plain, PatchKind::Light}},
    };
    for (const auto& c : cases) {
        const std::string out =
            Dir() + "/gamut-" + c.space + "-" + std::to_string(c.depth) + "." + c.extension;
        SCOPED_TRACE(out);
        ASSERT_EQ(Convert({pack, "--level", "3", "--colour-space", c.space, "--depth",
                           std::to_string(c.depth), "-o", out}),
                  0);
        const std::vector<Vec> labs = PatchLabs(out, c.depth);
        ASSERT_EQ(labs.size(), GamutPatches().size());
        double worst = 0;
        for (size_t i = 0; i < labs.size(); ++i) {
            const Patch& p = GamutPatches()[i];
            if (std::find(c.kinds.begin(), c.kinds.end(), p.kind) == c.kinds.end()) continue;
            const double e = DeltaE2000(SourceLab(p), labs[i]);
            worst = std::max(worst, e);
            EXPECT_LE(e, 1.0) << "patch " << i;
        }
        std::printf("%s: largest CIEDE2000 %.2f\n", out.c_str(), worst);
    }
}

// sRGB, 8 bits, the filter's picture: light colours keep their hue within
// 2 degrees through the shoulder, colours outside sRGB within 5 while they
// lose chroma to come in.
TEST(GamutChart, SrgbKeepsHueThroughTheShoulderAndTheClip) {
    const std::string out = Dir() + "/gamut-srgb.png";
    ASSERT_EQ(Convert({PackPath("gamut"), "--level", "3", "-o", out}), 0);
    const std::vector<Vec> means = PatchMeans(out, 8);
    ASSERT_EQ(means.size(), GamutPatches().size());
    for (size_t i = 0; i < means.size(); ++i) {
        const Patch& p = GamutPatches()[i];
        const Vec source = Lab(Apply(ToXyz(Gamut::Srgb), p.light), D65());
        const Vec got =
            Lab(Apply(ToXyz(Gamut::Srgb),
                      {SrgbLinear(means[i][0]), SrgbLinear(means[i][1]), SrgbLinear(means[i][2])}),
                D65());
        const double turn = HueDifference(Hue(got), Hue(source));
        const bool grey = std::hypot(source[1], source[2]) < 2;
        if (grey) continue;
        if (p.kind == PatchKind::Light) {
            EXPECT_LE(std::fabs(turn), 2.0) << "patch " << i;
        }
        if (p.kind == PatchKind::WideP3 || p.kind == PatchKind::Wide2020) {
            EXPECT_LE(std::fabs(turn), 5.0) << "patch " << i;
            EXPECT_LT(std::hypot(got[1], got[2]), std::hypot(source[1], source[2]))
                << "patch " << i;
        }
    }
}

// The host renders sRGB as the filter does: with an exposure too small to
// move a byte but for rounding, its picture is the filter's within a level,
// on the gamut chart (highlights and colours outside sRGB) and the sample;
// a level apart in under 5 % of the samples (2 % on the gamut chart, 0.2 %
// on the sample), where the filter's light, indexed in steps of 1/4096 of
// R', and the host's, interpolated, round on either side of a step.
TEST(HostRendering, IsTheFiltersInSrgb) {
    for (const char* name : {"gamut", "sample"}) {
        SCOPED_TRACE(name);
        const std::string filter = Dir() + "/" + name + "-filter.ppm",
                          host = Dir() + "/" + name + "-host.ppm";
        ASSERT_EQ(Convert({PackPath(name), "--level", "3", "-o", filter}), 0);
        ASSERT_EQ(Convert({PackPath(name), "--level", "3", "--exposure", "0.0001", "-o", host}), 0);
        const Samples a = ReadSamples(filter, 768, 512, 8), b = ReadSamples(host, 768, 512, 8);
        ASSERT_FALSE(a.values.empty());
        ASSERT_EQ(a.values.size(), b.values.size());
        long off = 0;
        int far = 0;
        for (size_t i = 0; i < a.values.size(); ++i) {
            const double d = std::fabs(a.values[i] - b.values[i]);
            if (d > 0) ++off;
            if (d > 1 && ++far <= 3) {
                ADD_FAILURE() << "sample " << i << ": " << a.values[i] << " vs " << b.values[i];
            }
        }
        std::printf("%s: %ld of %zu samples a level apart\n", name, off, a.values.size());
        EXPECT_LT(off, static_cast<long>(a.values.size() / 20));
    }
}

// --exposure 1 doubles the scene light (the 16-bit scale shows it without
// rendering); --white d50 changes the numbers but not the colour: through
// each picture's own profile both show the same.
TEST(HostRendering, ExposureDoublesLightAndWhiteKeepsTheColour) {
    const std::string pack = PackPath("gamut");
    const std::string plain = Dir() + "/ev0.tif", brighter = Dir() + "/ev1.tif";
    ASSERT_EQ(Convert({pack, "--level", "3", "--depth", "16", "-o", plain}), 0);
    ASSERT_EQ(Convert({pack, "--level", "3", "--depth", "16", "--exposure", "1", "-o", brighter}),
              0);
    const std::vector<Vec> a = PatchMeans(plain, 16), b = PatchMeans(brighter, 16);
    ASSERT_EQ(a.size(), GamutPatches().size());
    ASSERT_EQ(b.size(), a.size());
    auto light = [](double v) {  // a 16-bit value (on 0 .. 255) to scene light
        const double e = 1.402 * v / 255, alpha = 1.09929682680944;
        return e < 0.081243 ? e / 4.5 : std::pow((e + alpha - 1) / alpha, 1 / 0.45);
    };
    for (size_t i = 0; i < a.size(); ++i) {
        if (GamutPatches()[i].kind != PatchKind::Plain) continue;
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(light(b[i][c]) / light(a[i][c]), 2.0, 0.02) << "patch " << i;
    }
    const std::string d65 = Dir() + "/white65.png", d50 = Dir() + "/white50.png";
    ASSERT_EQ(Convert({pack, "--level", "3", "-o", d65, "--exposure", "0.0001"}), 0);
    ASSERT_EQ(Convert({pack, "--level", "3", "-o", d50, "--white", "d50"}), 0);
    const Samples s65 = ReadSamples(d65, 768, 512, 8), s50 = ReadSamples(d50, 768, 512, 8);
    ASSERT_FALSE(s50.values.empty());
    EXPECT_NE(s65.values, s50.values) << "the numbers move with the white";
    // The D65 PNG has no profile of its own (its sRGB chunk); transicc's
    // sRGB stands for it.
    std::vector<Vec> x65, x50;
    ASSERT_TRUE(Transicc("*sRGB", "*XYZ", PatchMeans(d65, 8), x65));
    const std::string icc = d50 + ".icc";
    ASSERT_TRUE(ExtractProfile(d50, icc));
    ASSERT_TRUE(Transicc(icc, "*XYZ", PatchMeans(d50, 8), x50));
    for (size_t i = 0; i < x65.size(); ++i) {
        if (GamutPatches()[i].kind != PatchKind::Plain) continue;
        const Vec l65 = Lab({x65[i][0] / 100, x65[i][1] / 100, x65[i][2] / 100}, D50());
        const Vec l50 = Lab({x50[i][0] / 100, x50[i][1] / 100, x50[i][2] / 100}, D50());
        EXPECT_LE(DeltaE2000(l65, l50), 1.0) << "patch " << i;
    }
}

// jpgicc takes the Display P3 JPEG through its profile to sRGB: the
// patches sRGB holds below the shoulder are those of the sRGB JPEG, within
// 3 levels: the colour is held in 8 bits twice (Display P3, then sRGB) and
// jpgicc's 8-bit transform is precalculated (transicc on the Display P3
// PNG's patches, above, finds them within CIEDE2000 0.5).
TEST(GamutChart, DisplayP3JpegThroughItsProfileIsTheSrgbJpeg) {
    const std::string pack = PackPath("gamut");
    const std::string p3 = Dir() + "/j-p3.jpg", srgb = Dir() + "/j-srgb.jpg",
                      shown = Dir() + "/j-p3-srgb.jpg";
    ASSERT_EQ(Convert({pack, "--level", "3", "--quality", "100", "--colour-space", "display-p3",
                       "-o", p3}),
              0);
    ASSERT_EQ(Convert({pack, "--level", "3", "--quality", "100", "-o", srgb}), 0);
    ASSERT_EQ(packwriter::run({OVPCD_JPGICC, "-t1", "-q100", p3, shown}), 0);
    const std::vector<Vec> a = PatchMeans(shown, 8), b = PatchMeans(srgb, 8);
    ASSERT_EQ(a.size(), GamutPatches().size());
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (GamutPatches()[i].kind != PatchKind::Plain) continue;
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(a[i][c], b[i][c], 3.0) << "patch " << i;
    }
}

}  // namespace
