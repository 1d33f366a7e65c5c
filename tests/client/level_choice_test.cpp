// The level for a wanted size: the smallest present one at least that
// large on both sides as shown, never a larger one, and the largest present
// one when none is large enough; levels a pack lacks are passed over.
#include <gtest/gtest.h>

#include <initializer_list>

#include "client/ovpcd_client.h"

namespace clienttest {
namespace {

// A pack holding `present` levels of the ladder, shown upright or turned.
OvcPackLevels packOf(std::initializer_list<int32_t> present, bool exchanged) {
    OvcPackLevels levels{};
    for (int32_t level : present) {
        const Dimension stored{96 << level, 64 << level};
        levels.present[level] = 1;
        levels.stored[level] = stored;
        levels.shown[level] = exchanged ? Dimension{stored.height, stored.width} : stored;
        ++levels.count;
    }
    levels.exchanged = exchanged ? 1 : 0;
    return levels;
}

struct Case {
    const char* what;
    std::initializer_list<int32_t> present;
    bool exchanged;
    int32_t width, height;
    int32_t want;
};

TEST(LevelChoice, TheSmallestLevelAtLeastTheWantedSize) {
    const Case cases[] = {
        {"a level of exactly the size", {0, 1, 2, 3, 4, 5}, false, 384, 256, 2},
        {"one pixel more on one side takes the next", {0, 1, 2, 3, 4, 5}, false, 385, 256, 3},
        {"the taller side decides", {0, 1, 2, 3, 4, 5}, false, 200, 300, 3},
        {"a 128 px thumbnail of a landscape pack", {0, 1, 2, 3, 4, 5}, false, 128, 85, 1},
        {"a 128 px thumbnail of a turned pack", {0, 1, 2, 3, 4, 5}, true, 85, 128, 1},
        {"a turned pack's sides as shown", {0, 1, 2, 3, 4, 5}, true, 300, 200, 3},
        {"nothing asked: the smallest", {0, 1, 2, 3, 4, 5}, false, 0, 0, 0},
        {"larger than any: the largest", {0, 1, 2, 3, 4, 5}, false, 5000, 10, 5},
        {"a missing level is passed over", {0, 1, 2, 3, 5}, false, 1000, 700, 5},
        {"a cut pack: its largest whole level", {0, 1, 2, 3}, false, 3072, 2048, 3},
        {"a pack without its small levels", {3, 4}, false, 96, 64, 3},
        {"no level at all", {}, false, 96, 64, -1},
    };
    for (const Case& c : cases) {
        const OvcPackLevels levels = packOf(c.present, c.exchanged);
        EXPECT_EQ(ovcLevelAtLeast(&levels, c.width, c.height), c.want) << c.what;
    }
    EXPECT_EQ(ovcLevelAtLeast(nullptr, 1, 1), -1);
}

}  // namespace
}  // namespace clienttest
