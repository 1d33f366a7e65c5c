// The host's 8-bit path, which no image pack of the stand-in reaches: a test
// filter delivers palette indices bottom row first, and the host's picture
// must hold each index's palette colour at the index's own place.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/host/support.h"

namespace hosttest {
namespace {

TEST(ConvertPalette, IndicesBecomeTheirPaletteColoursInPlace) {
    ScratchDir dir;
    const fs::path input = dir / "INDEXED.PCD";
    std::ofstream(input) << "any";  // the test filter reads no file
    for (const char* format : {"ppm", "png"}) {
        SCOPED_TRACE(format);
        const std::string out = std::string("indexed.") + format;
        const RunResult r = host({"convert", input.string(), "--filter", OVPCD_TEST_PALETTE_FILTER,
                                  "--format", format, "-o", out},
                                 dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const Image image = std::string(format) == "ppm" ? readPpm(dir / out) : readPng(dir / out);
        ASSERT_EQ(image.width, 192);
        ASSERT_EQ(image.height, 128);
        int wrong = 0;
        for (int32_t y = 0; y < image.height; ++y) {
            for (int32_t x = 0; x < image.width; ++x) {
                const auto index = static_cast<uint8_t>(x + 3 * y);
                const uint8_t* p = &image.rgb[3 * (static_cast<size_t>(y) * 192 + static_cast<size_t>(x))];
                const uint8_t want[3] = {index, static_cast<uint8_t>(255 - index),
                                         static_cast<uint8_t>(index ^ 0x5A)};
                if (p[0] != want[0] || p[1] != want[1] || p[2] != want[2]) ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels not their index's palette colour";
    }
}

}  // namespace
}  // namespace hosttest
