// The definition-following writer: its stored levels are well-formed (an
// independent decoder reads back the bytes it stored), the reader rebuilds
// every level it wrote, and it encodes by the published numbers.
#include <gtest/gtest.h>

#include "tests/colour/support.h"

#include "platform/pcdlib/reader/reader.h"
#include "services/pcdlib.h"

using namespace colourtest;

namespace {

constexpr const char* kPictures[] = {"chart", "sample"};

// Mismatches between a picture of interpolated YCC and stored planes: luma at
// every pixel, chroma at the even positions, where it is the stored sample.
int Mismatches(const Rgb& ycc, const std::vector<uint8_t>& y, const std::vector<uint8_t>& c1,
               const std::vector<uint8_t>& c2, int w, int h, std::string& where) {
    if (ycc.width != w || ycc.height != h) {
        where = "size " + std::to_string(ycc.width) + "x" + std::to_string(ycc.height);
        return -1;
    }
    int bad = 0;
    for (int yy = 0; yy < h; ++yy) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = ycc.at(x, yy);
            bool ok = p[0] == y[static_cast<size_t>(yy) * static_cast<size_t>(w) + x];
            if (x % 2 == 0 && yy % 2 == 0) {
                const size_t c = static_cast<size_t>(yy / 2) * static_cast<size_t>(w / 2) + x / 2;
                ok = ok && p[1] == c1[c] && p[2] == c2[c];
            }
            if (!ok && bad++ == 0) where = "(" + std::to_string(x) + "," + std::to_string(yy) + ")";
        }
    }
    return bad;
}

TEST(DefinitionWriter, ImageMagickReadsBackTheStoredLevels) {
    for (const char* name : kPictures) {
        const packwriter::DefinitionPack& pack = PackOf(name);
        ASSERT_FALSE(pack.bytes.empty()) << name;
        for (int level = 1; level <= 3; ++level) {
            SCOPED_TRACE(std::string(name) + " level " + std::to_string(level));
            const packwriter::YccLevel& l = pack.stored[level];
            const Rgb ycc = ImageMagickYcc(PackPath(name), level);
            std::string where;
            EXPECT_EQ(Mismatches(ycc, l.y, l.c1, l.c2, l.width, l.height, where), 0) << where;
        }
    }
}

Rgb ReaderYcc(const std::string& path, int level) {
    PcdHandle h = nullptr;
    Rgb out;
    if (PcdOpen(path.c_str(), &h) != 0) return out;
    int32_t w = 0, ht = 0;
    if (PcdSelectLevel(h, level) == 0) {
        pcd::pictureSize(*h, w, ht);
        out =
            Rgb{w, ht,
                std::vector<uint8_t>(size_t{3} * static_cast<size_t>(w) * static_cast<size_t>(ht))};
        const LevelRect rect{0, 0, static_cast<int16_t>(ht), static_cast<int16_t>(w)};
        if (pcd::readYcc(*h, rect, out.px.data(), 3 * w) != pcd::kOk) out = Rgb{};
    }
    PcdClose(h);
    return out;
}

TEST(DefinitionWriter, TheReaderRebuildsEveryLevelItWrote) {
    for (const char* name : kPictures) {
        const packwriter::DefinitionPack& pack = PackOf(name);
        const std::string path = PackPath(name);
        for (int level = 1; level <= 5; ++level) {
            SCOPED_TRACE(std::string(name) + " level " + std::to_string(level));
            const Rgb ycc = ReaderYcc(path, level);
            std::string where;
            int bad = 0;
            if (level <= 3) {
                const packwriter::YccLevel& l = pack.stored[level];
                bad = Mismatches(ycc, l.y, l.c1, l.c2, l.width, l.height, where);
            } else if (level == 4) {
                bad = Mismatches(ycc, pack.hires.y4, pack.hires.c1_4, pack.hires.c2_4, 1536, 1024,
                                 where);
            } else {
                bad = Mismatches(ycc, pack.hires.y16, pack.hires.c1_16, pack.hires.c2_16, 3072,
                                 2048, where);
            }
            EXPECT_EQ(bad, 0) << where;
        }
    }
}

// Known answers of the published encoding, on flat 2x2 pictures of scene light.
TEST(DefinitionWriter, EncodesByThePublishedNumbers) {
    const struct {
        double r, g, b;
        int y, c1, c2;
    } cases[] = {
        {0, 0, 0, 0, 156, 137},  // black
        {1, 1, 1, 182, 156, 137},  // reference white: Y8 = 255 / 1.402 = 181.9
        {0.18, 0.18, 0.18, 74, 156, 137},  // mid grey: Y' = 0.4088
        {2.0, 2.0, 2.0, 255, 156, 137},  // twice white: Y' = 1.402, the top of the headroom
        {1, 0, 0, 54, 123, 232},  // red: Y' = 0.299, C1 = -0.299, C2 = 0.701
        {0, 0, 1, 21, 255, 122},  // blue: C1 = 0.886 -> 254.7, C2 = -0.114 -> 121.5
        {0, 1, 0, 107, 91, 57},  // green: Y' = 0.587 -> 106.8
    };
    for (const auto& c : cases) {
        packwriter::LinearPicture p(2, 2);
        for (int i = 0; i < 4; ++i) {
            p.rgb[3 * i] = static_cast<float>(c.r);
            p.rgb[3 * i + 1] = static_cast<float>(c.g);
            p.rgb[3 * i + 2] = static_cast<float>(c.b);
        }
        const packwriter::YccLevel l = packwriter::encodeLevel(p);
        EXPECT_EQ(l.y[0], c.y) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(l.c1[0], c.c1) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(l.c2[0], c.c2) << c.r << " " << c.g << " " << c.b;
    }
}

}  // namespace
