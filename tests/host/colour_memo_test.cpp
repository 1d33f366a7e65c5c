// The host's rendering remembers the pixels it rendered lately, by their
// Y, C1, C2: a row rendered through one memo must be the same as each of
// its pixels rendered through a fresh one, for colours that repeat, that
// meet in the memo's slots and that lie far outside every space.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "host/colour_profiles.h"
#include "host/colour_render.h"

namespace {

std::vector<uint8_t> mixedRow(size_t pixels) {
    std::mt19937 random(28);
    std::vector<uint8_t> ycc;
    std::vector<uint8_t> seen;  // earlier pixels, to repeat near and far
    for (size_t i = 0; i < pixels; ++i) {
        if (i > 0 && random() % 2 == 0) {
            const size_t back = 1 + random() % (random() % 4 == 0 ? i : std::min<size_t>(i, 8));
            ycc.insert(ycc.end(), ycc.end() - 3 * static_cast<ptrdiff_t>(back),
                       ycc.end() - 3 * static_cast<ptrdiff_t>(back) + 3);
        } else {
            for (int c = 0; c < 3; ++c) ycc.push_back(static_cast<uint8_t>(random()));
        }
    }
    return ycc;
}

template <typename Sample, typename Row>
void expectMemoChangesNothing(Row row) {
    const int32_t n = 20000;  // far more colours than the memo has slots
    const std::vector<uint8_t> ycc = mixedRow(n);
    std::vector<Sample> together(3 * static_cast<size_t>(n)), alone(3);
    pcdhost::RenderMemo<Sample> memo;
    row(ycc.data(), n, together.data(), memo);
    int wrong = 0;
    for (int32_t i = 0; i < n; ++i) {
        pcdhost::RenderMemo<Sample> fresh;
        row(ycc.data() + 3 * i, 1, alone.data(), fresh);
        for (int c = 0; c < 3; ++c) {
            if (together[3 * static_cast<size_t>(i) + static_cast<size_t>(c)] !=
                    alone[static_cast<size_t>(c)] &&
                ++wrong <= 3)
                ADD_FAILURE() << "pixel " << i << " channel " << c;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ColourMemo, RendersEveryPixelAsAlone) {
    for (const auto space : {pcdhost::ColourSpace::Srgb, pcdhost::ColourSpace::DisplayP3,
                             pcdhost::ColourSpace::Rec2020, pcdhost::ColourSpace::ProPhoto}) {
        SCOPED_TRACE(static_cast<int>(space));
        pcdhost::ColourChoice choice;
        choice.space = space;
        choice.exposure = 0.5;
        const pcdhost::ColourRenderer eight(choice, pcdhost::linearConversion(choice), 8);
        expectMemoChangesNothing<uint8_t>(
            [&](const uint8_t* p, int32_t n, uint8_t* out, pcdhost::RenderMemo<uint8_t>& m) {
                eight.row8(p, n, out, m);
            });
        const pcdhost::ColourRenderer sixteen(choice, pcdhost::linearConversion(choice), 16);
        expectMemoChangesNothing<uint16_t>(
            [&](const uint8_t* p, int32_t n, uint16_t* out, pcdhost::RenderMemo<uint16_t>& m) {
                sixteen.row16(p, n, out, m);
            });
    }
}

}  // namespace
