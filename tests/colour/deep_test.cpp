// The 16-bit read and the host's 16-bit PNG: R'G'B' by the definition on the
// scale 0 .. 65535 = 0 .. 1.402 x white, with nothing above white clipped,
// and the 8-bit picture the same values rendered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/pcdlib/colour/render.h"
#include "platform/pcdlib/pcdlib_deep.h"
#include "platform/pcdlib/reader/reader.h"
#include "tests/colour/support.h"

using namespace colourtest;

namespace {

// Linear light whose R' is Y8 x 1.402 / 255 (the inverse BT.709 transfer).
double LinearOfY8(int y8) {
    const double a = 1.09929682680944, e = 1.402 * y8 / 255;
    return std::pow((e + a - 1) / a, 1 / 0.45);
}

// A pack of two grey halves at Y8 = 230 (left) and 240 (right), above white.
const std::string& TwoGreys() {
    static const std::string path = [] {
        packwriter::LinearPicture p(3072, 2048);
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x) {
                const float v = static_cast<float>(LinearOfY8(x < p.width / 2 ? 230 : 240));
                std::fill(p.at(x, y), p.at(x, y) + 3, v);
            }
        }
        packwriter::DefinitionPack pack;
        std::string error;
        EXPECT_TRUE(packwriter::writeDefinitionPack(p, pack, &error)) << error;
        const std::string file = Dir() + "/greys.pcd";
        packbits::writeFile(file, pack.bytes);
        return file;
    }();
    return path;
}

struct Deep {
    int width = 0, height = 0;
    std::vector<uint16_t> px;  // R, G, B, rows top first
    const uint16_t* at(int x, int y) const {
        return px.data() + 3 * (static_cast<size_t>(y) * width + x);
    }
};

Deep ReadDeep(const std::string& path, int level, int32_t orientation = 0) {
    PcdHandle h = nullptr;
    Deep d;
    if (PcdOpen(path.c_str(), &h) != 0) return d;
    if (PcdSelectLevel(h, level) == 0 && PcdApplyOrientation(h, orientation) == 0) {
        int w = 96 << level, ht = 64 << level;
        if (orientation == 4 || orientation == 7) std::swap(w, ht);
        std::vector<uint16_t> buffer(size_t{3} * static_cast<size_t>(w) * ht);
        const LevelRect rect{0, 0, static_cast<int16_t>(ht), static_cast<int16_t>(w)};
        if (PcdReadArea16(h, &rect, buffer.data(), 6 * w) == 0) {
            d = Deep{w, ht, std::vector<uint16_t>(buffer.size())};
            for (int y = 0; y < ht; ++y) {  // buffer row 0 is the bottom row
                std::copy_n(buffer.data() + size_t{3} * w * (ht - 1 - y), 3 * w,
                            d.px.data() + size_t{3} * w * y);
            }
        }
    }
    PcdClose(h);
    return d;
}

// A 16-bit value through the 8-bit path's curve table, as the 8-bit read
// would index it.
int Rendered(uint16_t v) {
    const double r = v * 1.402 / 65535;
    const long i = std::lround((r - pcd::kCurveLow) * (1 << pcd::kCurveFractionBits));
    return pcd::colorTables().curve[i];
}

TEST(DeepRead, GreysAboveWhiteStayApartAndOnTheLinearScale) {
    const Deep d = ReadDeep(TwoGreys(), 3);
    ASSERT_EQ(d.width, 768);
    const uint16_t* left = d.at(100, 256);
    const uint16_t* right = d.at(668, 256);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(left[c], 230 * 257) << c;  // Y8 x 65535 / 255
        EXPECT_EQ(right[c], 240 * 257) << c;
    }
    // Through the 8-bit rendering both are in the shoulder but still apart.
    EXPECT_LT(Rendered(left[0]), Rendered(right[0]));
}

// Every pixel of the chart and the sample at Base, upright and turned: the
// definition's R'G'B' scaled by 65535 / 1.402 and clipped, within a unit;
// and, where nothing was clipped, rendered as the 8-bit read renders a
// pixel, within one level of it.
TEST(DeepRead, IsTheMatrixScaledAndRendersToThe8BitPicture) {
    for (const char* name : {"chart", "sample"}) {
        const std::string path = PackPath(name);
        const Deep d = ReadDeep(path, 3);
        const Rgb eight = ReaderRgb(path, 3);
        ASSERT_EQ(d.width, eight.width) << name;
        PcdHandle h = nullptr;
        ASSERT_EQ(PcdOpen(path.c_str(), &h), 0);
        ASSERT_EQ(PcdSelectLevel(h, 3), 0);
        const LevelRect rect{0, 0, 512, 768};
        std::vector<uint8_t> ycc(size_t{3} * 768 * 512);
        ASSERT_EQ(pcd::readYcc(*h, rect, ycc.data(), 3 * 768), pcd::kOk);
        PcdClose(h);
        int badScale = 0, badRender = 0;
        for (int y = 0; y < 512; ++y) {
            for (int x = 0; x < 768; ++x) {
                const uint8_t* s = &ycc[3 * (static_cast<size_t>(y) * 768 + x)];
                const double luma = 1.402 * s[0] / 255, blue = (s[1] - 156) / 111.40,
                             red = (s[2] - 137) / 135.64;
                const double want[3] = {luma + red, luma - (0.114 * blue + 0.299 * red) / 0.587,
                                        luma + blue};
                bool clipped = false;
                double prime[3];
                for (int c = 0; c < 3; ++c) {
                    const double scaled = std::clamp(want[c] / 1.402 * 65535, 0.0, 65535.0);
                    const uint16_t got = d.at(x, y)[c];
                    if (std::fabs(got - scaled) > 1.0 && ++badScale <= 3) {
                        ADD_FAILURE() << name << " (" << x << "," << y << ") channel " << c << ": "
                                      << got << " for " << scaled;
                    }
                    clipped = clipped || got == 0 || got == 65535;
                    prime[c] = got * 1.402 / 65535;
                }
                // A pixel the 16-bit scale clipped lost what the 8-bit
                // rendering still brings into sRGB.
                if (clipped) continue;
                double rendered[3];
                pcd::renderPixel(prime, rendered);
                for (int c = 0; c < 3; ++c) {
                    if (std::fabs(rendered[c] - eight.at(x, y)[c]) > 1.5 && ++badRender <= 3) {
                        ADD_FAILURE() << name << " (" << x << "," << y << ") channel " << c
                                      << ": 16-bit " << d.at(x, y)[c] << " renders to "
                                      << rendered[c] << ", 8-bit read " << int{eight.at(x, y)[c]};
                    }
                }
            }
        }
        EXPECT_EQ(badScale, 0);
        EXPECT_EQ(badRender, 0);
    }
}

// The same rectangle and row-order rules as the 8-bit read: turned reads
// are the upright picture turned, and a rectangle's rows land bottom first.
TEST(DeepRead, TurnsAndRectanglesAsThe8BitRead) {
    const std::string path = PackPath("chart");
    const Deep up = ReadDeep(path, 2);
    const Deep cw = ReadDeep(path, 2, 4);
    ASSERT_EQ(cw.width, up.height);
    ASSERT_EQ(cw.height, up.width);
    // Clockwise: out(x, y) = in(y, H-1-x).
    for (int y = 0; y < cw.height; y += 7) {
        for (int x = 0; x < cw.width; x += 5) {
            ASSERT_EQ(
                std::vector<uint16_t>(cw.at(x, y), cw.at(x, y) + 3),
                std::vector<uint16_t>(up.at(y, up.height - 1 - x), up.at(y, up.height - 1 - x) + 3))
                << x << "," << y;
        }
    }
    PcdHandle h = nullptr;
    ASSERT_EQ(PcdOpen(path.c_str(), &h), 0);
    ASSERT_EQ(PcdSelectLevel(h, 2), 0);
    const LevelRect rect{100, 0, 103, 384};
    const int32_t stride = 6 * 384 + 10;  // rows with a gap after them
    std::vector<uint16_t> buffer(3 * static_cast<size_t>(stride) / 2, 0xABCD);
    ASSERT_EQ(PcdReadArea16(h, &rect, buffer.data(), stride), 0);
    for (int i = 0; i < 3; ++i) {
        const uint16_t* row = buffer.data() + static_cast<size_t>(i) * stride / 2;
        EXPECT_TRUE(std::equal(row, row + 3 * 384, up.at(0, 102 - i))) << "buffer row " << i;
        EXPECT_EQ(row[3 * 384], 0xABCD) << "the gap was written";
    }
    PcdClose(h);
}

TEST(DeepRead, RefusesBadArguments) {
    PcdHandle h = nullptr;
    ASSERT_EQ(PcdOpen(PackPath("chart").c_str(), &h), 0);
    ASSERT_EQ(PcdSelectLevel(h, 1), 0);
    std::vector<uint16_t> buffer(3 * 192 * 128);
    const LevelRect whole{0, 0, 128, 192};
    const struct {
        const char* what;
        PcdHandle handle;
        LevelRect rect;
        uint16_t* buffer;
        int32_t stride;
        PcdStatus status;
    } cases[] = {
        {"null handle", nullptr, whole, buffer.data(), 6 * 192, PCD_STATUS_BAD_ARGUMENT},
        {"null buffer", h, whole, nullptr, 6 * 192, PCD_STATUS_BAD_ARGUMENT},
        {"short stride", h, whole, buffer.data(), 6 * 192 - 2, PCD_STATUS_BAD_ARGUMENT},
        {"odd stride", h, whole, buffer.data(), 6 * 192 + 1, PCD_STATUS_BAD_ARGUMENT},
        {"rows past the bottom",
         h,
         {0, 0, 129, 192},
         buffer.data(),
         6 * 192,
         PCD_STATUS_BAD_RECTANGLE},
        {"empty rectangle", h, {5, 0, 5, 192}, buffer.data(), 6 * 192, PCD_STATUS_BAD_RECTANGLE},
        {"negative top", h, {-1, 0, 4, 192}, buffer.data(), 6 * 192, PCD_STATUS_BAD_RECTANGLE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PcdReadArea16(c.handle, &c.rect, c.buffer, c.stride), c.status) << c.what;
    }
    EXPECT_EQ(PcdReadArea16(h, nullptr, buffer.data(), 6 * 192), PCD_STATUS_BAD_ARGUMENT);
    PcdClose(h);
}

// The host end to end: `convert --depth 16` writes a 16-bit PNG (read back
// by ImageMagick) of the 16-bit read, in which Y8 = 230 and 240 differ; the
// default 8-bit PNG is that picture rendered, within one level.
TEST(DeepHost, SixteenBitPngKeepsHighlightsAndRendersToThe8BitPng) {
    const std::string pack = TwoGreys();
    const std::string deep = Dir() + "/greys16.png", eight = Dir() + "/greys8.png";
    ASSERT_EQ(packwriter::run({OVPCD_TEST_PCDHOST, "convert", pack, "--level", "3", "--depth", "16",
                               "-o", deep}),
              0);
    ASSERT_EQ(packwriter::run({OVPCD_TEST_PCDHOST, "convert", pack, "--level", "3", "-o", eight}),
              0);
    const std::string raw16 = Dir() + "/greys16.raw", raw8 = Dir() + "/greys8.raw";
    ASSERT_EQ(packwriter::run({OVPCD_IMAGEMAGICK, deep, "-depth", "16", "rgb:" + raw16}), 0);
    ASSERT_EQ(packwriter::run({OVPCD_IMAGEMAGICK, eight, "-depth", "8", "rgb:" + raw8}), 0);
    std::vector<uint8_t> b16, b8;
    ASSERT_TRUE(packbits::readFile(raw16, b16));
    ASSERT_TRUE(packbits::readFile(raw8, b8));
    ASSERT_EQ(b16.size(), size_t{768} * 512 * 6);
    ASSERT_EQ(b8.size(), size_t{768} * 512 * 3);
    auto value = [&](int x, int y, int c) {  // big-endian in ImageMagick's raw output
        const size_t i = 2 * (3 * (static_cast<size_t>(y) * 768 + x) + c);
        return static_cast<uint16_t>(b16[i] << 8 | b16[i + 1]);
    };
    EXPECT_EQ(value(100, 256, 1), 230 * 257);
    EXPECT_EQ(value(668, 256, 1), 240 * 257);
    EXPECT_NE(value(100, 256, 1), value(668, 256, 1));
    int bad = 0;
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 768; ++x) {
            for (int c = 0; c < 3; ++c) {
                const int want = Rendered(value(x, y, c));
                const int got = b8[3 * (static_cast<size_t>(y) * 768 + x) + c];
                if (std::abs(want - got) > 1 && ++bad <= 3)
                    ADD_FAILURE() << x << "," << y << "," << c;
            }
        }
    }
    EXPECT_EQ(bad, 0);
}

TEST(DeepHost, UsageErrors) {
    const std::string pack = PackPath("chart");
    const std::string out = Dir() + "/refused.png";
    const std::vector<std::vector<std::string>> cases = {
        {"convert", pack, "--depth", "12", "-o", out},
        {"convert", pack, "--depth", "16", "--format", "ppm", "-o", out},
        {"probe", pack, "--depth", "16"},
        {"info", pack, "--depth", "16"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv{OVPCD_TEST_PCDHOST};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(packwriter::run(argv), 2) << args[0] << " " << args[2] << " " << args[3];
    }
}

}  // namespace

namespace {

// The chunk types of a PNG file, in order.
std::vector<std::string> Chunks(const std::string& path) {
    std::vector<uint8_t> d;
    std::vector<std::string> out;
    if (!packbits::readFile(path, d)) return out;
    for (size_t i = 8; i + 8 <= d.size();) {
        const size_t n =
            size_t{d[i]} << 24 | size_t{d[i + 1]} << 16 | size_t{d[i + 2]} << 8 | d[i + 3];
        out.emplace_back(d.begin() + static_cast<ptrdiff_t>(i) + 4,
                         d.begin() + static_cast<ptrdiff_t>(i) + 8);
        i += 12 + n;
    }
    return out;
}

bool Has(const std::vector<std::string>& chunks, const char* type) {
    return std::find(chunks.begin(), chunks.end(), type) != chunks.end();
}

// The 8-bit PNG is sRGB and says so, with the gAMA and cHRM fallback; the
// 16-bit one is not sRGB and carries the BT.709 primaries, its gAMA and
// the sentence giving the scale instead.
TEST(DeepHost, PngTagsSayWhatThePixelsAre) {
    const std::string pack = PackPath("chart");
    const std::string deep = Dir() + "/tags16.png", eight = Dir() + "/tags8.png";
    ASSERT_EQ(packwriter::run({OVPCD_TEST_PCDHOST, "convert", pack, "--level", "1", "--depth", "16",
                               "-o", deep}),
              0);
    ASSERT_EQ(packwriter::run({OVPCD_TEST_PCDHOST, "convert", pack, "--level", "1", "-o", eight}),
              0);
    const std::vector<std::string> c8 = Chunks(eight), c16 = Chunks(deep);
    EXPECT_TRUE(Has(c8, "sRGB") && Has(c8, "gAMA") && Has(c8, "cHRM"));
    EXPECT_FALSE(Has(c16, "sRGB"));
    EXPECT_TRUE(Has(c16, "gAMA") && Has(c16, "cHRM") && Has(c16, "tEXt"));
    std::vector<uint8_t> d;
    ASSERT_TRUE(packbits::readFile(deep, d));
    EXPECT_EQ(d[24], 16) << "bit depth in IHDR";
}

}  // namespace
