// The strip pipe on its own: its rows are the conversion's, and each change
// to what it reads ends the conversion under way, so that no read after the
// change is served from rows converted before it (and, under
// ThreadSanitizer, no change races a worker). Through the library: a 16Base
// decode left to the pipe that fails part way down the picture.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pcdlib/coded/hiresbands.h"
#include "platform/pcdlib/reader/bands.h"
#include "platform/pcdlib/reader/strippipe.h"
#include "services/pcdlib.h"
#include "tests/hires/hires_common.h"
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

// The filter's strips of 16Base from the top (PcdReadArea, bottom row first
// in each) until one fails: the rows delivered before it, and its status.
struct Strips {
    std::vector<uint8_t> rows;
    pcd::Status status = pcd::kOk;
    int32_t delivered = 0;
};

constexpr int32_t kStrip16 = 7;  // the filter's 64 KiB strips of 16Base
constexpr int32_t kWidth16 = 3072;
constexpr int32_t kHeight16 = 2048;

Strips readStrips(PcdHandle handle) {
    Strips out;
    constexpr size_t kRowBytes16 = size_t{3} * kWidth16;
    out.rows.resize(kRowBytes16 * kHeight16);
    for (int32_t top = 0; top < kHeight16; top += kStrip16) {
        const int32_t bottom = std::min(kHeight16, top + kStrip16);
        const LevelRect rect{static_cast<int16_t>(top), 0, static_cast<int16_t>(bottom),
                             static_cast<int16_t>(kWidth16)};
        out.status = static_cast<pcd::Status>(PcdReadArea(
            handle, &rect, out.rows.data() + kRowBytes16 * static_cast<size_t>(top),
            static_cast<int32_t>(kRowBytes16)));
        if (out.status != pcd::kOk) break;
        out.delivered = bottom;
    }
    return out;
}

// A pack whose 16Base rows the select found, changed under the handle before
// the reads (a row's header now names another row). Left to the pipe, the
// decode fails in the band of that row, after the bands above were decoded
// and delivered: those rows are the intact pack's, the strip that meets the
// failure returns what the whole-picture decode of the changed file returns,
// and every read after it fails so too, as after that decode. On one thread
// (the whole-picture decode) no row is delivered.
TEST(StripPipe, ABandThatFailsIsTheWholeDecodesFailure) {
    packwriter::Layout layout;
    const std::vector<uint8_t> good = hirestest::makePack({}, &layout);
    const std::string file = hirestest::save("pipe_changed.pcd", good);
    Strips intact;
    {
        const ThreadsGuard guard(1);
        PcdHandle handle = nullptr;
        ASSERT_EQ(PcdOpen(file.c_str(), &handle), 0);
        ASSERT_EQ(PcdSelectLevel(handle, 5), 0);
        intact = readStrips(handle);
        PcdClose(handle);
        ASSERT_EQ(intact.status, pcd::kOk);
    }
    struct Change {
        const char* name;
        unsigned plane;  // as the row header gives them: 0 luma, 2 C1, 3 C2,
        unsigned row;    // and the row in luma rows
        int32_t lumaRow;  // the first picture row it reaches
    };
    const Change changes[] = {
        {"luma row 1800", 0, 1800, 1800},
        {"C2 row 350", 3, 700, 699},  // its chroma row is interpolated into row 699
    };
    for (const Change& c : changes) {
        std::vector<uint8_t> changed = good;
        packwriter::putBits(changed, hirestest::headerBit(layout, 5, c.plane, c.row),
                            (c.plane << 14) | ((c.row + 2) << 1), 16);
        for (const unsigned threads : {1u, 4u, 7u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << threads << " threads");
            const ThreadsGuard guard(threads);
            // The whole-picture decode of the changed file, on a handle that
            // selected the level before the change.
            hirestest::save("pipe_changed.pcd", good);
            PcdHandle whole = nullptr;
            ASSERT_EQ(PcdOpen(file.c_str(), &whole), 0);
            ASSERT_EQ(PcdSelectLevel(whole, 5), 0);
            PcdHandle handle = nullptr;
            ASSERT_EQ(PcdOpen(file.c_str(), &handle), 0);
            ASSERT_EQ(PcdSelectLevel(handle, 5), 0);
            hirestest::save("pipe_changed.pcd", changed);
            HGLOBAL memory = nullptr;
            const LevelRect all{0, 0, static_cast<int16_t>(kHeight16),
                                static_cast<int16_t>(kWidth16)};
            const auto wholeStatus = static_cast<pcd::Status>(PcdReadWhole(whole, &all, &memory));
            EXPECT_EQ(memory, nullptr);
            PcdClose(whole);
            ASSERT_EQ(wholeStatus, pcd::kCorrupt);

            const Strips got = readStrips(handle);
            EXPECT_EQ(got.status, wholeStatus);
            const size_t bytes = size_t{3} * kWidth16 * static_cast<size_t>(got.delivered);
            EXPECT_TRUE(std::equal(got.rows.begin(), got.rows.begin() + static_cast<ptrdiff_t>(bytes),
                                   intact.rows.begin()))
                << "a delivered row is not the intact pack's";
            EXPECT_LE(got.delivered, c.lumaRow);
            if (threads == 1) {
                EXPECT_EQ(got.delivered, 0);
            } else {
                // Every band above the failed one and the one before it
                // (whose last rows read its first chroma row) was delivered.
                const int32_t band = pcd::hires::HiResBands::bandOfRow(c.lumaRow);
                EXPECT_GE(got.delivered, (band - 1) * pcd::hires::HiResBands::kBandRows -
                                             2 * kStrip16);
            }
            // After the failure every read answers with it.
            const LevelRect corner{0, 0, 1, 1};
            uint8_t bgr[3];
            EXPECT_EQ(PcdReadArea(handle, &corner, bgr, 3), wholeStatus);
            EXPECT_EQ(PcdReadWhole(handle, &all, &memory), wholeStatus);
            EXPECT_EQ(memory, nullptr);
            PcdClose(handle);
        }
    }
}

}  // namespace
