// The reader against two independent readers, on packs from the test-pack
// writer: ImageMagick for 4Base (all planes) and 16Base luma, FFmpeg for
// 16Base chroma (which ImageMagick cannot decode). Both sides come from the
// same bytes, so agreement shows that writer and reader follow the format,
// not merely each other. Exit statuses prove nothing here: pixels are compared.
#include <algorithm>
#include <set>
#include <span>
#include <utility>

#include "tests/hires/hires_common.h"

namespace {

using namespace hirestest;
using Pixel = std::pair<int, int>;  // (x, y)

// Y, C1, C2 per pixel from ImageMagick, without colour conversion.
std::vector<uint8_t> imageMagickYcc(const std::string& pack, int level, int w, int h) {
    const std::string out = pack + "." + std::to_string(level) + ".ycc";
    packwriter::run({HIRES_IMAGEMAGICK, "pcds:" + pack + "[" + std::to_string(level) + "]",
                     "-depth", "8", "rgb:" + out},
                    out + ".log");
    std::vector<uint8_t> bytes;
    packbits::readFile(out, bytes);
    EXPECT_EQ(bytes.size(), size_t{3} * static_cast<size_t>(w) * static_cast<size_t>(h))
        << "ImageMagick gave no picture; see " << out << ".log";
    return bytes;
}

// Planar Y, U, V (4:2:0) from FFmpeg at -lowres n.
std::vector<uint8_t> ffmpegYuv(const std::string& pack, int lowres, int w, int h) {
    const std::string out = pack + ".lowres" + std::to_string(lowres) + ".yuv";
    packwriter::run({HIRES_FFMPEG, "-v", "error", "-y", "-lowres", std::to_string(lowres), "-i",
                     pack, "-f", "rawvideo", "-pix_fmt", "yuv420p", out},
                    out + ".log");
    std::vector<uint8_t> bytes;
    packbits::readFile(out, bytes);
    EXPECT_EQ(bytes.size(), static_cast<size_t>(w) * static_cast<size_t>(h) * 3 / 2)
        << "FFmpeg gave no picture; see " << out << ".log";
    return bytes;
}

// Positions where plane (w wide) differs from the samples at[i] of the reference.
template <class At>
std::set<Pixel> mismatches(std::span<const uint8_t> plane, int w, At at) {
    std::set<Pixel> out;
    for (size_t i = 0; i < plane.size(); ++i) {
        const int x = static_cast<int>(i % static_cast<size_t>(w)),
                  y = static_cast<int>(i / static_cast<size_t>(w));
        if (plane[i] != at(x, y)) out.insert({x, y});
    }
    return out;
}

std::string describe(const std::set<Pixel>& s) {
    std::string out;
    size_t n = 0;
    for (const Pixel& p : s) {
        if (n++ == 10) break;
        out += " (" + std::to_string(p.first) + "," + std::to_string(p.second) + ")";
    }
    return std::to_string(s.size()) + " mismatches:" + out;
}

class Oracles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        packwriter::Options options;  // ascending rows, no padding, 0xE03 set, clamp probe on
        pack_ = new std::vector<uint8_t>(makePack(options, &layout_, &expected_));
        file_ = new std::string(save("oracle.pcd", *pack_));
    }
    static void TearDownTestSuite() {
        delete pack_;
        delete file_;
    }
    static std::vector<uint8_t>* pack_;
    static std::string* file_;
    static packwriter::Layout layout_;
    static packwriter::Expected expected_;
};

std::vector<uint8_t>* Oracles::pack_ = nullptr;
std::string* Oracles::file_ = nullptr;
packwriter::Layout Oracles::layout_;
packwriter::Expected Oracles::expected_;

// The pack exercises what the readers must get right: residuals that need
// clamping in every plane and a code of the full 16 bits.
TEST_F(Oracles, PackHoldsClampedResidualsAndA16BitCode) {
    for (int t = 0; t < 4; ++t) EXPECT_GT(layout_.clamped[t], 0u) << "table " << t;
    unsigned longest = 0;
    for (const packbits::Table& t : layout_.tables) longest = std::max(longest, t.maxLength());
    EXPECT_EQ(longest, 16u);
}

TEST_F(Oracles, FourBaseEqualsImageMagickAndFFmpeg) {
    pcd::YccPlanes planes;
    ASSERT_EQ(decode(*file_, 4, &planes), pcd::kOk);
    ASSERT_EQ(planes.width, packwriter::kW4);
    expectPlanes(planes, expected_.y4, expected_.c1_4, expected_.c2_4, packwriter::kW4);

    const int w = packwriter::kW4, h = packwriter::kH4;
    const std::vector<uint8_t> im = imageMagickYcc(*file_, 4, w, h);
    ASSERT_FALSE(im.empty());
    auto imAt = [&](int plane) {
        return
            [&im, plane](int x, int y) { return im[3 * (static_cast<size_t>(y) * w + x) + plane]; };
    };
    // ImageMagick's in-place upsampling puts P[0][1] at x = 3 of row 0: once
    // in the 4Base luma prediction, once in the Base chroma interpolation
    // (chroma sample (3, 0) here), and its final chroma step only touches odd
    // positions, which are not compared.
    const std::set<Pixel> quirk{{3, 0}};
    auto y = mismatches(planes.y, w, imAt(0));
    EXPECT_TRUE(std::includes(quirk.begin(), quirk.end(), y.begin(), y.end())) << describe(y);
    auto evenAt = [&](int plane) {
        auto f = imAt(plane);
        return [f](int x, int y0) { return f(2 * x, 2 * y0); };
    };
    auto c1 = mismatches(planes.c1, w / 2, evenAt(1));
    auto c2 = mismatches(planes.c2, w / 2, evenAt(2));
    EXPECT_TRUE(std::includes(quirk.begin(), quirk.end(), c1.begin(), c1.end())) << describe(c1);
    EXPECT_TRUE(std::includes(quirk.begin(), quirk.end(), c2.begin(), c2.end())) << describe(c2);

    // FFmpeg at 4Base: the same luma (with the same quirk), chroma offset.
    const std::vector<uint8_t> ff = ffmpegYuv(*file_, 1, w, h);
    ASSERT_FALSE(ff.empty());
    auto fy =
        mismatches(planes.y, w, [&](int x, int y0) { return ff[static_cast<size_t>(y0) * w + x]; });
    EXPECT_TRUE(std::includes(quirk.begin(), quirk.end(), fy.begin(), fy.end())) << describe(fy);
}

TEST_F(Oracles, SixteenBaseLumaEqualsImageMagickAndChromaEqualsFFmpeg) {
    pcd::YccPlanes planes;
    ASSERT_EQ(decode(*file_, 5, &planes), pcd::kOk);
    ASSERT_EQ(planes.width, packwriter::kW16);
    expectPlanes(planes, expected_.y16, expected_.c1_16, expected_.c2_16, packwriter::kW16);

    const int w = packwriter::kW16, h = packwriter::kH16;
    // ImageMagick's quirk at 16Base: x = 3 of row 0 at this step, and the
    // pixels grown from the 4Base quirk sample (3, 0): x 5..7 of rows 0 and 1.
    const std::set<Pixel> quirk{{3, 0}, {5, 0}, {6, 0}, {7, 0}, {5, 1}, {6, 1}, {7, 1}};
    const std::vector<uint8_t> im = imageMagickYcc(*file_, 5, w, h);
    ASSERT_FALSE(im.empty());
    auto y = mismatches(planes.y, w,
                        [&](int x, int y0) { return im[3 * (static_cast<size_t>(y0) * w + x)]; });
    EXPECT_TRUE(std::includes(quirk.begin(), quirk.end(), y.begin(), y.end())) << describe(y);

    const std::vector<uint8_t> ff = ffmpegYuv(*file_, 0, w, h);
    ASSERT_FALSE(ff.empty());
    const size_t luma = static_cast<size_t>(w) * h, chroma = luma / 4;
    auto fy =
        mismatches(planes.y, w, [&](int x, int y0) { return ff[static_cast<size_t>(y0) * w + x]; });
    EXPECT_TRUE(std::includes(quirk.begin(), quirk.end(), fy.begin(), fy.end())) << describe(fy);
    // FFmpeg's chroma is C1 - 28 clamped at 0 and C2 - 9; its two in-place
    // chroma steps leave the same quirk footprint as the luma steps.
    std::vector<uint8_t> c1(chroma), c2(chroma);
    for (size_t i = 0; i < chroma; ++i) {
        c1[i] = static_cast<uint8_t>(planes.c1[i] < 28 ? 0 : planes.c1[i] - 28);
        c2[i] = static_cast<uint8_t>(planes.c2[i] - 9);
    }
    auto u = mismatches(
        c1, w / 2, [&](int x, int y0) { return ff[luma + static_cast<size_t>(y0) * (w / 2) + x]; });
    auto v = mismatches(c2, w / 2, [&](int x, int y0) {
        return ff[luma + chroma + static_cast<size_t>(y0) * (w / 2) + x];
    });
    EXPECT_TRUE(std::includes(quirk.begin(), quirk.end(), u.begin(), u.end())) << describe(u);
    EXPECT_TRUE(std::includes(quirk.begin(), quirk.end(), v.begin(), v.end())) << describe(v);
}

}  // namespace
