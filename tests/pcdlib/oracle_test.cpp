// The reader against ImageMagick on packs that ImageMagick writes: YCC at the
// stored levels, the 96 x 64 level, the turns, and the conversion to B, G, R.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/pcdlib/container/pack.h"
#include "platform/pcdlib/reader/reader.h"
#include "tests/pcdlib/support.h"

using namespace pcdtest;

namespace {

struct Handle {
    PcdHandle h = nullptr;
    explicit Handle(const std::string& path) { EXPECT_EQ(PcdOpen(path.c_str(), &h), 0) << path; }
    ~Handle() {
        if (h != nullptr) PcdClose(h);
    }
};

// Pixels where the two pictures differ, skipping (skipX, skipY); at most a few
// are described.
int Differences(const Picture& got, const Picture& want, int32_t skipX, int32_t skipY,
                std::string& where) {
    if (got.width != want.width || got.height != want.height) {
        where = "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + " vs " +
                std::to_string(want.width) + "x" + std::to_string(want.height);
        return -1;
    }
    int count = 0;
    for (int32_t y = 0; y < got.height; ++y) {
        for (int32_t x = 0; x < got.width; ++x) {
            if (x == skipX && y == skipY) continue;
            if (!std::equal(got.at(x, y), got.at(x, y) + 3, want.at(x, y))) {
                if (++count <= 3) {
                    where +=
                        " (" + std::to_string(x) + "," + std::to_string(y) + "): got " +
                        std::to_string(got.at(x, y)[0]) + "/" + std::to_string(got.at(x, y)[1]) +
                        "/" + std::to_string(got.at(x, y)[2]) + " want " +
                        std::to_string(want.at(x, y)[0]) + "/" + std::to_string(want.at(x, y)[1]) +
                        "/" + std::to_string(want.at(x, y)[2]);
                }
            }
        }
    }
    return count;
}

int OrientationFor(int rot) {
    return rot == 1 ? 7 : rot == 2 ? 5 : rot == 3 ? 4 : 0;
}

class EachPack : public ::testing::TestWithParam<std::string> {};

// Upright: ImageMagick's output is the stored raster. It matches at every pixel
// but (3, 0), where ImageMagick's in-place interpolation repeats chroma
// sample 1; there the reader has the average of samples 1 and 2.
TEST_P(EachPack, StoredLevelsMatchImageMagickBeforeConversion) {
    const std::string path = packWithAttributes(GetParam(), 0);
    Handle pack(path);
    ASSERT_NE(pack.h, nullptr);
    for (int level = 1; level <= 3; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const Picture im = imageMagickYcc(path, level);
        ASSERT_EQ(im.width, pcd::levelWidth(level));
        ASSERT_EQ(PcdSelectLevel(pack.h, level), 0);
        const Picture got = readerYcc(pack.h);
        std::string where;
        EXPECT_EQ(Differences(got, im, 3, 0, where), 0) << where;
        EXPECT_EQ(got.at(3, 0)[0], im.at(3, 0)[0]);
        for (int c = 1; c <= 2; ++c) {
            EXPECT_EQ(im.at(3, 0)[c], im.at(2, 0)[c])
                << "ImageMagick's row-0 repeat is not where expected";
            EXPECT_EQ(got.at(3, 0)[c], (im.at(2, 0)[c] + im.at(4, 0)[c] + 1) >> 1)
                << "channel " << c;
        }
    }
}

// Attribute rotations 1 and 3 give ImageMagick's turned picture; 2, which
// ImageMagick ignores, gives its upright picture turned by 180 degrees. In
// each case the turned read is also the upright read turned, pixel for pixel.
TEST_P(EachPack, TurnsMatchImageMagick) {
    const std::string name = GetParam();
    const std::string uprightPath = packWithAttributes(name, 0);
    for (int rot = 1; rot <= 3; ++rot) {
        const std::string path = packWithAttributes(name, static_cast<uint8_t>(rot));
        Handle pack(path);
        Handle upright(uprightPath);
        ASSERT_NE(pack.h, nullptr);
        ASSERT_NE(upright.h, nullptr);
        int32_t code = -1;
        ASSERT_EQ(PcdQueryOrientation(pack.h, &code), 0);
        EXPECT_EQ(code, OrientationFor(rot));
        ASSERT_EQ(PcdApplyOrientation(pack.h, code), 0);
        for (int level = 1; level <= 3; ++level) {
            SCOPED_TRACE("rotation " + std::to_string(rot) + ", level " + std::to_string(level));
            ASSERT_EQ(PcdSelectLevel(pack.h, level), 0);
            ASSERT_EQ(PcdSelectLevel(upright.h, level), 0);
            const Picture got = readerYcc(pack.h);
            Picture want = imageMagickYcc(path, level);
            if (rot == 2) {
                ASSERT_EQ(want.width, pcd::levelWidth(level))
                    << "ImageMagick now turns by 180 degrees";
                want = turnPicture(want, 2);
            }
            int32_t qx = 0, qy = 0;
            shownAt(3, 0, pcd::levelWidth(level), pcd::levelHeight(level), rot, qx, qy);
            std::string where;
            EXPECT_EQ(Differences(got, want, qx, qy, where), 0) << where;
            where.clear();
            EXPECT_EQ(Differences(got, turnPicture(readerYcc(upright.h), rot), -1, -1, where), 0)
                << where;
        }
    }
}

// The section-4 interpolation, written as clamped neighbours.
uint8_t Interpolated(const std::vector<uint8_t>& p, int32_t w, int32_t h, int32_t x, int32_t y) {
    const int32_t j = x / 2, k = y / 2;
    const int32_t j1 = std::min(j + 1, w - 1), k1 = std::min(k + 1, h - 1);
    auto s = [&](int32_t a, int32_t b) {
        return static_cast<int>(p[static_cast<size_t>(b) * w + a]);
    };
    if (x % 2 == 0 && y % 2 == 0) return static_cast<uint8_t>(s(j, k));
    if (y % 2 == 0) return static_cast<uint8_t>((s(j, k) + s(j1, k) + 1) >> 1);
    if (x % 2 == 0) return static_cast<uint8_t>((s(j, k) + s(j, k1) + 1) >> 1);
    return static_cast<uint8_t>((s(j, k) + s(j1, k) + s(j, k1) + s(j1, k1) + 2) >> 2);
}

// Level 0 is Base/16 with each 2 x 2 block of its planes averaged (rounded),
// its chroma then interpolated like any level's. Base/16's planes come from
// ImageMagick: its luma, and its chroma at even positions.
TEST_P(EachPack, Level0AveragesBase16) {
    const std::string path = packWithAttributes(GetParam(), 0);
    const Picture base16 = imageMagickYcc(path, 1);
    ASSERT_EQ(base16.width, 192);
    Picture want(96, 64);
    std::vector<uint8_t> chroma[2];
    for (int c = 0; c < 2; ++c) {
        chroma[c].resize(48 * 32);
        for (int32_t k = 0; k < 32; ++k) {
            for (int32_t j = 0; j < 48; ++j) {
                int sum = 2;
                for (int d = 0; d < 4; ++d)
                    sum += base16.at(4 * j + 2 * (d & 1), 4 * k + 2 * (d >> 1))[1 + c];
                chroma[c][static_cast<size_t>(k) * 48 + j] = static_cast<uint8_t>(sum >> 2);
            }
        }
    }
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 96; ++x) {
            int sum = 2;
            for (int d = 0; d < 4; ++d) sum += base16.at(2 * x + (d & 1), 2 * y + (d >> 1))[0];
            want.at(x, y)[0] = static_cast<uint8_t>(sum >> 2);
            want.at(x, y)[1] = Interpolated(chroma[0], 48, 32, x, y);
            want.at(x, y)[2] = Interpolated(chroma[1], 48, 32, x, y);
        }
    }
    Handle pack(path);
    ASSERT_NE(pack.h, nullptr);
    ASSERT_EQ(PcdSelectLevel(pack.h, 0), 0);
    std::string where;
    EXPECT_EQ(Differences(readerYcc(pack.h), want, -1, -1, where), 0) << where;
}

// After conversion every pixel is the rendering of the matrix, at every
// level and in every orientation, delivered as B, G, R.
TEST_P(EachPack, BgrIsTheRenderingOfTheMatrix) {
    const std::string path = packPath(GetParam());
    Handle pack(path);
    ASSERT_NE(pack.h, nullptr);
    for (int32_t code : {0, 4, 5, 7}) {
        ASSERT_EQ(PcdApplyOrientation(pack.h, code), 0);
        for (int level = 0; level <= 3; ++level) {
            SCOPED_TRACE("orientation " + std::to_string(code) + ", level " +
                         std::to_string(level));
            ASSERT_EQ(PcdSelectLevel(pack.h, level), 0);
            const Picture ycc = readerYcc(pack.h);
            const Picture bgr = readerBgr(pack.h);
            ASSERT_EQ(bgr.width, ycc.width);
            int bad = 0;
            for (int32_t y = 0; y < ycc.height; ++y) {
                for (int32_t x = 0; x < ycc.width; ++x) {
                    const uint8_t* s = ycc.at(x, y);
                    double r, g, b;
                    matrixRgb(s[0], s[1], s[2], r, g, b);
                    const uint8_t* o = bgr.at(x, y);
                    if (!pixelFits(o, r, g, b)) {
                        if (++bad <= 3) ADD_FAILURE() << "pixel (" << x << "," << y << ")";
                    }
                }
            }
            EXPECT_EQ(bad, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ImageMagickPacks, EachPack, ::testing::ValuesIn(packNames()),
                         [](const auto& param) { return param.param; });

// Portrait pictures are stored turned, with attribute rotation 1; the reader
// announces the counter-clockwise turn that shows them upright.
TEST(ImageMagickPacks, PortraitInputGivesARotatedPack) {
    for (const char* name : {"wizard", "tallplasma"}) {
        const std::string path = packPath(name);
        ASSERT_EQ(readBytes(path).at(0xE02) & 3, 1) << name;
        Handle pack(path);
        ASSERT_NE(pack.h, nullptr);
        int32_t code = -1;
        ASSERT_EQ(PcdQueryOrientation(pack.h, &code), 0);
        EXPECT_EQ(code, 7);
        ASSERT_EQ(PcdApplyOrientation(pack.h, code), 0);
        std::string where;
        EXPECT_EQ(Differences(readerYcc(pack.h), imageMagickYcc(path, 3), 0, 768 - 4, where), 0)
            << where;
    }
}

}  // namespace
