// The host renderer's tables are constant data written by a generator;
// computed afresh from the renderer's formulas they must agree in every
// entry, so a change to the formulas without new tables (or an edited
// table) fails here.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>

#include "host/render_tables.h"

namespace {

using pcdhost::RenderTables;

template <size_t N>
void expectSame(const char* name, const float (&carried)[N], const float (&computed)[N]) {
    for (size_t i = 0; i < N; ++i) ASSERT_EQ(carried[i], computed[i]) << name << "[" << i << "]";
}

TEST(RenderTables, CarriedTablesAreTheComputedOnes) {
    const RenderTables& carried = pcdhost::renderTables();
    const auto computed = std::make_unique<RenderTables>(pcdhost::computeRenderTables());
    expectSame("lightAbove", carried.lightAbove, computed->lightAbove);
    expectSame("gain", carried.gain, computed->gain);
    expectSame("encode16", carried.encode16, computed->encode16);
    for (int space = 0; space < pcdhost::kRenderSpaces; ++space) {
        for (size_t b = 0; b < std::size(carried.byteStart[space]); ++b)
            ASSERT_EQ(carried.byteStart[space][b], computed->byteStart[space][b])
                << "byteStart[" << space << "][" << b << "]";
        // A staircase over every light, in order.
        EXPECT_EQ(computed->byteStart[space][0], 0u);
        EXPECT_EQ(computed->byteStart[space][256], pcdhost::kEncode8Entries);
        for (size_t b = 0; b < 256; ++b)
            EXPECT_LE(computed->byteStart[space][b], computed->byteStart[space][b + 1]);
    }
}

}  // namespace
