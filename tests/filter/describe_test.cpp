// fltGetDimension and fltInfo against the fakes' journal.
#include <gmock/gmock.h>

#include <climits>
#include <cstring>

#include "tests/filter/support.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Checks what fltInfo writes, which Photo CD calls it makes and what level it leaves in the cell.
// Each description starts out filled with a marker, so a write to a member the filter should leave
// alone shows up as a difference.
class DescribeTest : public FilterTest {
protected:
    // A description whose every member holds a marker, so that a test sees
    // exactly which members the filter wrote.
    static ImageDescription Marked() {
        ImageDescription d;
        std::memset(&d, 0xA5, sizeof d);
        return d;
    }
    static bool HostMembersUntouched(const ImageDescription& d) {
        const ImageDescription m = Marked();
        // The text "None" and its terminator take the first five bytes of compression, so the
        // marker must survive from byte 5 on.
        return d.hostStructSize == m.hostStructSize &&
               std::memcmp(d.hostFormatName, m.hostFormatName, sizeof d.hostFormatName) == 0 &&
               d.hostPlanes == m.hostPlanes && d.hostResolution == m.hostResolution &&
               d.hostFlags == m.hostFlags &&
               std::memcmp(d.hostReserved, m.hostReserved, sizeof d.hostReserved) == 0 &&
               std::memcmp(d.compression + 5, m.compression + 5, sizeof d.compression - 5) == 0;
    }
    // Compares the whole struct, for the refusals that must not write even one member.
    static bool Unchanged(const ImageDescription& d) {
        const ImageDescription m = Marked();
        return std::memcmp(&d, &m, sizeof d) == 0;
    }
    // Also checks, on success and failure alike, that the filter treats hostFlags and level as
    // input and does not write the level it found back into the request.
    int32_t Describe(ImageDescription& d, int32_t level) {
        InfoRequest request{};
        request.fileName = "a.pcd";
        request.hostFlags = 0xDEAD;
        request.description = &d;
        request.hostContext = &request;
        request.level = level;
        const int32_t result = fltInfo(&request);
        EXPECT_EQ(request.hostFlags, 0xDEADu);
        EXPECT_EQ(request.level, level);
        return result;
    }
    // The level the filter remembers after a successful description. Failure tests first store a
    // known level and then check that it survived.
    static int32_t CellLevel() { return ovpcd::LookUpLevelCell().load(); }
};

// Both sides double per level from 96 x 64, so level 3 is 96 << 3 = 768 by 64 << 3 = 512. A level
// outside 0 to 5 is not an error: it succeeds with 0 x 0.
TEST_F(DescribeTest, GetDimensionFollowsTheLadder) {
    struct Case {
        int32_t level;
        int32_t width;
        int32_t height;
    };
    const Case cases[] = {{0, 96, 64},     {1, 192, 128},  {2, 384, 256}, {3, 768, 512},
                          {4, 1536, 1024}, {5, 3072, 2048}, {6, 0, 0},     {-1, 0, 0},
                          {INT32_MIN, 0, 0}, {INT32_MAX, 0, 0}};
    for (const Case& c : cases) {
        // Starting from -5 tells a written zero from a side that was left alone.
        int32_t width = -5, height = -5;
        DimensionRequest request{&width, &height, c.level};
        EXPECT_EQ(fltGetDimension(&request), FLT_SUCCESS) << c.level;
        EXPECT_EQ(width, c.width) << c.level;
        EXPECT_EQ(height, c.height) << c.level;
    }
    // The sizes come without a single journalled library or kernel call.
    EXPECT_THAT(fakes::Journal(), IsEmpty());
}

TEST_F(DescribeTest, GetDimensionRejectsNullPointersWritingNothing) {
    int32_t width = -5, height = -5;
    EXPECT_EQ(fltGetDimension(nullptr), FLT_ERR_BAD_ARGUMENT);
    DimensionRequest noWidth{nullptr, &height, 1};
    EXPECT_EQ(fltGetDimension(&noWidth), FLT_ERR_BAD_ARGUMENT);
    DimensionRequest noHeight{&width, nullptr, 1};
    EXPECT_EQ(fltGetDimension(&noHeight), FLT_ERR_BAD_ARGUMENT);
    // Each bad request still had one good pointer, so this shows that both are checked before
    // either side is written.
    EXPECT_EQ(width, -5);
    EXPECT_EQ(height, -5);
}

TEST_F(DescribeTest, SuccessCallsInOrderAndFillsTheSevenMembers) {
    ImageDescription d = Marked();
    ASSERT_EQ(Describe(d, 2), FLT_SUCCESS);
    // The level is queried after the selection, since the description follows where the library
    // really stands. The close comes last, once all queries are done.
    EXPECT_THAT(PcdCalls(), ElementsAre("PcdOpen", "PcdSelectLevel", "PcdQueryFormat",
                                        "PcdQueryLevel", "PcdQueryOrientation", "PcdClose"));
    EXPECT_EQ(fakes::CallsNamed("PcdSelectLevel")[0].args[0], 2);
    EXPECT_STREQ(static_cast<const char*>(fakes::CallsNamed("PcdOpen")[0].pointer), "a.pcd");
    EXPECT_EQ(d.formatId, PCD_FORMAT_ID);
    EXPECT_EQ(d.width, 384);
    EXPECT_EQ(d.height, 256);
    EXPECT_EQ(d.bitsPerPixel, 24);
    // Level 2 is 96 << 2 = 384 by 64 << 2 = 256, and 24 bits make three bytes a pixel: 294912
    // bytes.
    EXPECT_EQ(d.imageSize, 384u * 256u * 3u);
    EXPECT_STREQ(d.compression, "None");
    EXPECT_EQ(d.viewPerspective, PERSPECTIVE_TOP_FIRST);
    EXPECT_TRUE(HostMembersUntouched(d));
    EXPECT_EQ(CellLevel(), 2);
}

// A refused selection does not fail fltInfo: it describes the level the library then reports.
// Negative requests are not passed on at all, while one that is too high is passed on and refused
// by the library.
TEST_F(DescribeTest, DescribesTheReportedLevelNotTheRequestedOne) {
    struct Case {
        int32_t requested;
        PcdStatus selectStatus;  // for the requested level
        std::optional<int32_t> reported;
        bool selectCalled;
        int32_t cellAfter;
        int32_t width;
    };
    const Case cases[] = {
        {5, 4, std::nullopt, true, 3, 768},  // failed selection: where it opened
        {9, 0, std::nullopt, true, 3, 768},  // out of range: the library refuses
        {-1, 0, std::nullopt, false, 3, 768},
        {INT32_MIN, 0, std::nullopt, false, 3, 768},
        {3, 0, 0, true, 0, 96},  // the library reports another level
        {1, 0, -2, true, -2, 96},  // negative reported levels keep 96 x 64
        {1, 0, 6, true, 6, 6144},  // above the ladder the doubling goes on
        {1, 0, 8, true, 8, 24576},
    };
    for (const Case& c : cases) {
        fakes::Reset();
        // Requests such as 9 or -1 have no entry in selectStatus and must not index it; the fake
        // answers 9 with selectOutOfRangeStatus.
        if (c.requested >= 0 && c.requested < PCD_LEVEL_COUNT)
            fakes::Pcd().selectStatus[static_cast<size_t>(c.requested)] = c.selectStatus;
        fakes::Pcd().reportedLevel = c.reported;
        ImageDescription d = Marked();
        EXPECT_EQ(Describe(d, c.requested), FLT_SUCCESS) << c.requested;
        EXPECT_EQ(fakes::CountOf("PcdSelectLevel"), c.selectCalled ? 1u : 0u) << c.requested;
        // The cell takes the reported level as it is, even -2, although the size is then that of
        // level 0.
        EXPECT_EQ(CellLevel(), c.cellAfter) << c.requested;
        EXPECT_EQ(d.width, c.width) << c.requested;
        // Every level keeps the 3:2 shape: 6144 * 2 / 3 = 4096, which is 64 << 6.
        EXPECT_EQ(d.height, c.width * 2 / 3) << c.requested;
        EXPECT_EQ(d.imageSize, static_cast<uint32_t>(c.width) * static_cast<uint32_t>(d.height) * 3u);
        EXPECT_EQ(fakes::CountOf("PcdClose"), 1u);
    }
}

// The sides swap for exactly 4 and 7 among these cases, while the perspective follows the bit of
// value 4. So 12 and -1, which have that bit set, give perspective 4 with unswapped sides, and 8,
// which lacks it, gives 1.
TEST_F(DescribeTest, OrientationDecidesSidesAndPerspective) {
    struct Case {
        int32_t orientation;
        int32_t width;
        int32_t height;
        int32_t perspective;
    };
    const Case cases[] = {{0, 768, 512, 1}, {1, 768, 512, 1}, {2, 768, 512, 1}, {3, 768, 512, 1},
                          {4, 512, 768, 4}, {5, 768, 512, 4}, {6, 768, 512, 4}, {7, 512, 768, 4},
                          {12, 768, 512, 4}, {8, 768, 512, 1}, {-1, 768, 512, 4}};
    for (const Case& c : cases) {
        fakes::Reset();
        fakes::Pcd().orientation = c.orientation;
        ImageDescription d = Marked();
        ASSERT_EQ(Describe(d, 3), FLT_SUCCESS);
        EXPECT_EQ(d.width, c.width) << c.orientation;
        EXPECT_EQ(d.height, c.height) << c.orientation;
        EXPECT_EQ(d.viewPerspective, c.perspective) << c.orientation;
        // Swapping the sides does not change their product, so one size fits all cases.
        EXPECT_EQ(d.imageSize, 768u * 512u * 3u) << c.orientation;
    }
}

TEST_F(DescribeTest, FormatCodeDecidesTheDepth) {
    struct Case {
        int32_t format;
        int32_t bits;
    };
    // Of these codes 10 and 13 mean one byte a pixel; the others, 0 and -10 among them, fall back
    // to 24 bits. At level 5 that is 6291456 against 18874368 bytes.
    for (const Case c : {Case{10, 8}, Case{13, 8}, Case{11, 24}, Case{12, 24}, Case{0, 24},
                         Case{24, 24}, Case{-10, 24}}) {
        fakes::Reset();
        fakes::Pcd().formatCode = c.format;
        ImageDescription d = Marked();
        ASSERT_EQ(Describe(d, 5), FLT_SUCCESS);
        EXPECT_EQ(d.bitsPerPixel, c.bits) << c.format;
        EXPECT_EQ(d.imageSize, 3072u * 2048u * static_cast<uint32_t>(c.bits / 8)) << c.format;
    }
}

TEST_F(DescribeTest, HighLevelsFollowTheDoublingWhileTheSizesFit) {
    // Level 9 at 8 bits is the highest whose image size still fits 32 bits.
    fakes::Pcd().reportedLevel = 9;
    fakes::Pcd().formatCode = 10;
    ImageDescription d = Marked();
    ASSERT_EQ(Describe(d, 1), FLT_SUCCESS);
    EXPECT_EQ(d.width, 96 << 9);
    // 49152 * 32768 = 1610612736 still fits; three bytes a pixel, or one level more at one byte,
    // would pass 4294967295.
    EXPECT_EQ(d.imageSize, static_cast<uint32_t>(96u << 9) * (64u << 9));
}

// At level 25 the width alone, 96 << 25 = 3221225472, exceeds a signed 32-bit integer. INT32_MAX
// checks that a level too large to shift by is refused as well.
TEST_F(DescribeTest, LevelsWhoseSizesDoNotFitAreRefusedCleanly) {
    struct Case {
        int32_t reported;
        int32_t format;
    };
    // 24 bits from level 9 on; 8 bits from level 10; the sides from level 25.
    for (const Case c : {Case{9, 24}, Case{10, 10}, Case{25, 10}, Case{30, 24}, Case{INT32_MAX, 10}}) {
        fakes::Reset();
        ImageDescription good = Marked();
        ASSERT_EQ(Describe(good, 1), FLT_SUCCESS);
        // Clears the journal of the first description, so the close counted below belongs to the
        // refused one. The cell keeps level 1 across the reset.
        fakes::Reset();
        fakes::Pcd().reportedLevel = c.reported;
        fakes::Pcd().formatCode = c.format;
        ImageDescription d = Marked();
        EXPECT_EQ(Describe(d, 1), FLT_ERR_READ) << c.reported;
        EXPECT_TRUE(Unchanged(d)) << c.reported;
        EXPECT_EQ(CellLevel(), 1) << c.reported;
        EXPECT_EQ(fakes::CountOf("PcdClose"), 1u);
    }
}

TEST_F(DescribeTest, FailuresLeaveCellAndDescriptionAlone) {
    struct Case {
        const char* name;
        void (*script)();
        // The exact sequence expected: a failed open has no handle to close, while each later
        // failure stops the queries and still ends in PcdClose.
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"open", [] { fakes::Pcd().openStatus = 1; }, {"PcdOpen"}},
        {"format", [] { fakes::Pcd().formatStatus = 3; },
         {"PcdOpen", "PcdSelectLevel", "PcdQueryFormat", "PcdClose"}},
        {"level", [] { fakes::Pcd().queryLevelStatus[1] = 3; },
         {"PcdOpen", "PcdSelectLevel", "PcdQueryFormat", "PcdQueryLevel", "PcdClose"}},
        {"orientation", [] { fakes::Pcd().orientationStatus = 0x8000; },
         {"PcdOpen", "PcdSelectLevel", "PcdQueryFormat", "PcdQueryLevel", "PcdQueryOrientation",
          "PcdClose"}},
    };
    for (const Case& c : cases) {
        fakes::Reset();
        ImageDescription first = Marked();
        // Puts 4 in the cell, which differs from the level 1 requested next, so a level stored too
        // early would show.
        ASSERT_EQ(Describe(first, 4), FLT_SUCCESS);
        fakes::Reset();
        c.script();
        ImageDescription d = Marked();
        // Level 1 is selected successfully here, which is why the level case scripts its failure
        // at index 1 of queryLevelStatus.
        EXPECT_EQ(Describe(d, 1), FLT_ERR_READ) << c.name;
        EXPECT_EQ(PcdCalls(), c.calls) << c.name;
        EXPECT_TRUE(Unchanged(d)) << c.name;
        EXPECT_EQ(CellLevel(), 4) << c.name;
    }
}

TEST_F(DescribeTest, NullPointersAreRefusedBeforeAnyPhotoCdCall) {
    ImageDescription d = Marked();
    EXPECT_EQ(fltInfo(nullptr), FLT_ERR_BAD_ARGUMENT);
    // Value initialisation leaves the other pointers null, so each request lacks just the one
    // member under test.
    InfoRequest noName{};
    noName.description = &d;
    EXPECT_EQ(fltInfo(&noName), FLT_ERR_BAD_ARGUMENT);
    InfoRequest noDescription{};
    noDescription.fileName = "a.pcd";
    EXPECT_EQ(fltInfo(&noDescription), FLT_ERR_BAD_ARGUMENT);
    EXPECT_THAT(PcdCalls(), IsEmpty());
    EXPECT_TRUE(Unchanged(d));
}

}  // namespace
