// The strip pipe on its own: its rows are the conversion's, and each change
// to what it reads ends the conversion under way, so that no read after the
// change is served from rows converted before it (and, under
// ThreadSanitizer, no change races a worker).
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pcdlib/reader/bands.h"
#include "platform/pcdlib/reader/strippipe.h"
#include "tests/hires/hires_damage.h"

namespace {

using hirestest::ThreadsGuard;

constexpr int32_t kLevel = 4;
constexpr int32_t kWidth = 1536;
constexpr int32_t kRows = 16;  // a strip
constexpr ptrdiff_t kRowBytes = 3 * kWidth;

pcd::YccPlanes noisePlanes() {
    pcd::YccPlanes p;
    p.width = kWidth;
    p.height = 1024;
    const size_t luma = size_t{kWidth} * 1024;
    p.y.resize(luma);
    p.c1.resize(luma / 4);
    p.c2.resize(luma / 4);
    std::mt19937 random(7);
    for (auto* plane : {&p.y, &p.c1, &p.c2}) {
        for (uint8_t& b : *plane) b = static_cast<uint8_t>(random());
    }
    return p;
}

LevelRect strip(int32_t top) {
    return LevelRect{static_cast<int16_t>(top), 0, static_cast<int16_t>(top + kRows),
                     static_cast<int16_t>(kWidth)};
}

// A pipe serving the strips of the level's picture from the top.
struct Piped {
    pcd::StripPipe pipe;
    std::vector<uint8_t> rows = std::vector<uint8_t>(kRows * kRowBytes);

    explicit Piped(const pcd::YccPlanes& planes) {
        pipe.setLevel(kLevel);
        pipe.setPlanes(pcd::YccPlanes(planes), kLevel);
    }
    // Whether the pipe served the strip at top.
    bool read(int32_t top, bool mayStart) {
        pcd::Status status = pcd::kBadArgument;
        const bool served = pipe.read(strip(top), rows.data(), kRowBytes, mayStart, status);
        EXPECT_TRUE(!served || status == pcd::kOk) << status;
        return served;
    }
};

TEST(StripPipe, ServesTheRowsTheConversionMakes) {
    const ThreadsGuard guard(4);
    const pcd::YccPlanes planes = noisePlanes();
    Piped piped(planes);
    for (int32_t top = 0; top < 8 * kRows; top += kRows) {
        SCOPED_TRACE(::testing::Message() << "rows from " << top);
        ASSERT_TRUE(piped.read(top, top == 0));
        std::vector<uint8_t> want(piped.rows.size());
        std::vector<uint8_t> turnRows;
        ASSERT_EQ(
            pcd::convertPart(piped.pipe.reads(), strip(top), want.data(), kRowBytes, turnRows),
            pcd::kOk);
        EXPECT_TRUE(piped.rows == want) << "the rows differ";
    }
}

// The next strip in order, which the conversion under way holds, is served
// without leave to start a new one only while nothing changed; every change
// ends the conversion, even one that sets a value the state already holds.
TEST(StripPipe, EveryChangeEndsTheConversion) {
    const ThreadsGuard guard(4);
    const pcd::YccPlanes planes = noisePlanes();
    struct Change {
        const char* name;
        std::function<void(pcd::StripPipe&)> apply;
        bool ends;
    };
    const Change changes[] = {
        {"none", [](pcd::StripPipe&) {}, false},
        {"the same level", [](pcd::StripPipe& p) { p.setLevel(kLevel); }, true},
        {"the same turn", [](pcd::StripPipe& p) { p.setOrientation(pcd::kOrientUpright); }, true},
        {"the planes again",
         [&](pcd::StripPipe& p) { p.setPlanes(pcd::YccPlanes(planes), kLevel); }, true},
        {"the planes taken out", [](pcd::StripPipe& p) { (void)p.releasePlanes(); }, true},
        {"an end", [](pcd::StripPipe& p) { p.end(); }, true},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        Piped piped(planes);
        ASSERT_TRUE(piped.read(0, true));
        c.apply(piped.pipe);
        EXPECT_EQ(piped.read(kRows, false), !c.ends);
    }
}

}  // namespace
