// Writer -> reader: a picture encoded by the definition comes back as its
// source below the shoulder; greys climb to white; and our decode beside
// ImageMagick's and FFmpeg's of the same pack.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "tests/colour/support.h"

using namespace colourtest;

namespace {

struct Errors {
    long pixels = 0;
    double mean[3] = {0, 0, 0};
    int max[3] = {0, 0, 0};
};

Errors FlatErrors(const Rgb& source, const Rgb& got, int spread, int reach) {
    Errors e;
    if (got.width != source.width || got.height != source.height) return e;
    const std::vector<uint8_t> mask = FlatMask(source, reach, spread, 230);
    double sum[3] = {0, 0, 0};
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            if (mask[static_cast<size_t>(y) * static_cast<size_t>(source.width) + x] == 0) continue;
            ++e.pixels;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int{source.at(x, y)[c]} - int{got.at(x, y)[c]});
                sum[c] += d;
                e.max[c] = std::max(e.max[c], d);
            }
        }
    }
    for (int c = 0; c < 3; ++c)
        e.mean[c] = e.pixels > 0 ? sum[c] / static_cast<double>(e.pixels) : 0;
    return e;
}

// Flat regions up to sRGB 230 at every level: mean error per channel at most
// 2 levels, no pixel more than 6 off. The chart's patches are exactly flat;
// the sample's wizard is a resized drawing, so nearly flat (2 levels) counts.
TEST(RoundTrip, FlatRegionsComeBackAsTheSource) {
    for (const auto& [name, spread] : {std::pair{"chart", 0}, std::pair{"sample", 2}}) {
        for (int level = 1; level <= 5; ++level) {
            SCOPED_TRACE(std::string(name) + " level " + std::to_string(level));
            const Rgb source = SourceRgb(name, level);
            const Rgb got = ReaderRgb(PackPath(name), level);
            // Clear of any change by the reach of the chroma: the writer's filter
            // reaches one pixel, the reader's interpolation two more; 4Base has
            // the chroma of Base, interpolated twice, so twice as far and more.
            const Errors e = FlatErrors(source, got, spread, level == 4 ? 8 : 3);
            ASSERT_GT(e.pixels, 100) << "no flat region found";
            for (int c = 0; c < 3; ++c) {
                EXPECT_LE(e.mean[c], 2.0) << "channel " << c;
                EXPECT_LE(e.max[c], 6) << "channel " << c;
            }
            std::printf("%s level %d: %ld flat pixels, mean error %.2f %.2f %.2f, max %d %d %d\n",
                        name, level, e.pixels, e.mean[0], e.mean[1], e.mean[2], e.max[0], e.max[1],
                        e.max[2]);
        }
    }
}

// The chart's grey ramp (even in R' from black to twice white, below the
// patches) read back at 16Base: grey, never darker to the right, reference
// white (R' = 1) at 245 or more, the right end at 255, and 255 reached only
// in the last few luma codes.
TEST(RoundTrip, GreyRampClimbsToWhiteWithoutFallingBack) {
    const Rgb got = ReaderRgb(PackPath("chart"), 5);
    ASSERT_EQ(got.width, 3072);
    const int y = 2048 / 2 + 2048 / 8;  // the middle of the ramp's rows
    int previous = 0;
    for (int x = 0; x < got.width; ++x) {
        const uint8_t* p = got.at(x, y);
        ASSERT_LE(std::abs(p[0] - p[1]), 1) << x;
        ASSERT_LE(std::abs(p[1] - p[2]), 1) << x;
        ASSERT_GE(p[1] + 1, previous) << x;  // chroma rounding may wobble by one
        previous = std::max(previous, int{p[1]});
    }
    const int white = static_cast<int>(std::lround(3071 / 1.402));  // R' = 1
    EXPECT_GE(got.at(white + 2, y)[1], 245);
    EXPECT_EQ(got.at(3071, y)[1], 255);
    const int y8At246 = 3071 * 246 / 255;
    EXPECT_LT(got.at(y8At246, y)[1], 255) << "a plateau of 255 before the top";
}

// PSNR of the whole Base picture against the source, for our decode and
// ImageMagick's and FFmpeg's of the same pack, in one run. Only ours is
// held to a figure: the others render the pack by rules of their own. Ours
// is not higher because sRGB white (255) is reference white in the pack and
// comes back at 246, as every white of a disc does.
TEST(RoundTrip, BasePsnrBesideImageMagickAndFfmpeg) {
    for (const char* name : {"chart", "sample"}) {
        const std::string path = PackPath(name);
        const Rgb source = SourceRgb(name, 3);
        const double ours = Psnr(source, ReaderRgb(path, 3));
        const double im = Psnr(source, ImageMagickRgb(path, 3));
        const double ff = Psnr(source, FfmpegRgbBase(path));
        std::printf("%s Base PSNR: ours %.2f dB, ImageMagick %.2f dB, FFmpeg %.2f dB\n", name, ours,
                    im, ff);
        RecordProperty(std::string(name) + "_psnr_ours", std::to_string(ours));
        RecordProperty(std::string(name) + "_psnr_imagemagick", std::to_string(im));
        RecordProperty(std::string(name) + "_psnr_ffmpeg", std::to_string(ff));
        EXPECT_GE(ours, 25.0) << name;
    }
}

}  // namespace
