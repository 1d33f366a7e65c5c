// The shipped sample pack's Huffman-coded levels (1536 x 1024, 3072 x 2048)
// through the host: upright in strips, and turned through the whole-image
// block. Each picture is the reader's, and each turned one is the upright
// one turned.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/host/support.h"

namespace hosttest {
namespace {

// in turned as the pack's orientation bits ask for display: 1 a quarter
// turn counter-clockwise, 2 a half turn.
Image turned(const Image& in, int bits) {
    Image out;
    const bool quarter = bits == 1;
    out.width = quarter ? in.height : in.width;
    out.height = quarter ? in.width : in.height;
    out.rgb.resize(in.rgb.size());
    for (int32_t y = 0; y < out.height; ++y) {
        for (int32_t x = 0; x < out.width; ++x) {
            const int32_t sx = quarter ? in.width - 1 - y : in.width - 1 - x;
            const int32_t sy = quarter ? x : in.height - 1 - y;
            const size_t from = 3 * (static_cast<size_t>(sy) * static_cast<size_t>(in.width) + static_cast<size_t>(sx));
            const size_t to = 3 * (static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x));
            for (int c = 0; c < 3; ++c) out.rgb[to + static_cast<size_t>(c)] = in.rgb[from + static_cast<size_t>(c)];
        }
    }
    return out;
}

bool same(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

TEST(ConvertHires, SampleLevelsFourAndFiveUprightAndTurned) {
    ScratchDir dir;
    Image upright[2];
    for (int bits : {0, 1, 2}) {
        SCOPED_TRACE("orientation bits " + std::to_string(bits));
        const fs::path pack = dir / ("TURN" + std::to_string(bits) + ".PCD");
        fs::copy_file(OVPCD_TEST_SAMPLE_PACK, pack);
        setOrientationBits(pack, bits);
        for (int32_t level : {4, 5}) {
            SCOPED_TRACE("level " + std::to_string(level));
            const fs::path out = dir / ("turn" + std::to_string(bits) + "-" + std::to_string(level) + ".ppm");
            const RunResult r = host({"convert", pack.string(), "--level", std::to_string(level), "--format",
                                      "ppm", "-o", out.string()},
                                     dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            const Image got = readPpm(out);
            const int32_t w = level == 5 ? 3072 : 1536;
            const int32_t h = level == 5 ? 2048 : 1024;
            ASSERT_EQ(got.width, bits == 1 ? h : w);
            ASSERT_EQ(got.height, bits == 1 ? w : h);
            EXPECT_TRUE(same(got, readerPicture(pack, level))) << "not the reader's picture";
            Image& base = upright[level - 4];
            if (bits == 0) {
                base = got;
            } else {
                EXPECT_TRUE(same(got, turned(base, bits))) << "not the upright picture turned";
            }
            fs::remove(out);
        }
    }
}

}  // namespace
}  // namespace hosttest
