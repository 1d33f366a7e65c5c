// The swap from the filter's B, G, R to R, G, B on every width: the vector
// path takes 16 and 4 pixels at a time and leaves the rest to a plain loop,
// so widths around those steps show a pixel lost, doubled or left unswapped,
// and a byte written past the row shows in the guard after it.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "client/rgb_rows.h"

namespace {

TEST(BgrToRgb, EveryWidthSwapsEachPixelAndStopsAtTheRow) {
    constexpr uint8_t kGuard = 0xA5;
    for (size_t width = 0; width <= 80; ++width) {
        SCOPED_TRACE(width);
        std::vector<uint8_t> bgr(3 * width);
        for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>(i * 7 + 1);
        std::vector<uint8_t> rgb(3 * width + 16, kGuard);
        ovclient::bgrToRgb(bgr.data(), width, rgb.data());
        for (size_t x = 0; x < width; ++x) {
            EXPECT_EQ(rgb[3 * x], bgr[3 * x + 2]) << "red of pixel " << x;
            EXPECT_EQ(rgb[3 * x + 1], bgr[3 * x + 1]) << "green of pixel " << x;
            EXPECT_EQ(rgb[3 * x + 2], bgr[3 * x]) << "blue of pixel " << x;
        }
        for (size_t i = 3 * width; i < rgb.size(); ++i) EXPECT_EQ(rgb[i], kGuard) << "byte " << i;
    }
}

}  // namespace
