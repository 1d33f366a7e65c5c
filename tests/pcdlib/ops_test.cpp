// The operations' contracts on a real pack: levels, format, orientation codes,
// the rectangle reads and the whole-image block.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/winmem_diag.h"
#include "platform/pcdlib/container/pack.h"
#include "platform/pcdlib/reader/reader.h"
#include "tests/pcdlib/support.h"

using namespace pcdtest;

namespace {

// Runs the public pack calls against a real pack and checks statuses, pixels and the state left
// behind. The fixture opens a new handle for each test, so each one starts at the default level
// and orientation whatever ran before. Tests set level and orientation first, because these decide
// the picture size that a rectangle is judged against. Whole-picture reads then serve as the
// reference for crops and for the bitmap block. Refused calls are followed by a query, a further
// read or a look at the buffer, to show that they changed nothing.
class Ops : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = packPath("plasma");
        // A fatal failure here makes GoogleTest skip the test body but still run TearDown, so h_
        // may be null there.
        ASSERT_EQ(PcdOpen(path_.c_str(), &h_), 0);
    }
    void TearDown() override {
        if (h_ != nullptr) PcdClose(h_);
    }
    // Starts from -1, which is no level, so a query that wrote nothing cannot pass for a valid
    // answer. EXPECT is used because ASSERT macros need a function returning void.
    int32_t Level() {
        int32_t level = -1;
        EXPECT_EQ(PcdQueryLevel(h_, &level), 0);
        return level;
    }
    // The whole picture through one PcdReadArea: bottom row first.
    std::vector<uint8_t> WholeArea(int32_t w, int32_t h) {
        std::vector<uint8_t> buffer(static_cast<size_t>(w) * h * 3);
        // LevelRect is filled in the order top, left, bottom, right, with bottom and right
        // exclusive, so the height comes before the width.
        const LevelRect all{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
        EXPECT_EQ(PcdReadArea(h_, &all, buffer.data(), 3 * w), 0);
        return buffer;
    }
    // Kept after the open so that a test can open a second handle on the same pack.
    std::string path_;
    PcdHandle h_ = nullptr;
};

// The accepted levels go up and back down and end at 0, and the refused part relies on that: after
// each refusal the handle must still report 0.
TEST_F(Ops, OpensAtBaseAndSelectsOnlyLevelsItHolds) {
    EXPECT_EQ(Level(), 3);
    for (int32_t level : {0, 1, 2, 3, 2, 0}) {
        EXPECT_EQ(PcdSelectLevel(h_, level), 0);
        EXPECT_EQ(Level(), level);
    }
    // Outside the ladder: a bad argument; not stored in the pack: absent. Neither moves the level.
    const struct {
        int32_t level;
        // Levels 4 and 5 lie inside the ladder, so their status must differ from that of -1 and 6,
        // the first values outside it. The two INT32 extremes catch a range check that does
        // arithmetic on the level before comparing.
        PcdStatus status;
    } refused[] = {{-1, pcd::kBadArgument},        {6, pcd::kBadArgument},
                   {INT32_MIN, pcd::kBadArgument}, {INT32_MAX, pcd::kBadArgument},
                   {4, pcd::kLevelAbsent},         {5, pcd::kLevelAbsent}};
    for (const auto& c : refused) {
        EXPECT_EQ(PcdSelectLevel(h_, c.level), c.status) << c.level;
        EXPECT_EQ(Level(), 0) << c.level;
    }
}

TEST_F(Ops, FormatIsTheOne24BitCodeAtEveryLevel) {
    for (int32_t level = 0; level <= 3; ++level) {
        ASSERT_EQ(PcdSelectLevel(h_, level), 0);
        int32_t format = -1;
        ASSERT_EQ(PcdQueryFormat(h_, &format), 0);
        EXPECT_EQ(format, pcd::kFormatBgr24);
        EXPECT_NE(format, 10);
        EXPECT_NE(format, 13);
    }
}

// Relies on the handle still being at its default level 3, 768 by 512 upright. Codes 4 and 7 make
// that 512 by 768.
TEST_F(Ops, OnlyTheFourOrientationCodesApplyAndTwoExchangeTheSize) {
    const struct {
        int32_t code;
        bool exchanges;
    } codes[] = {{0, false}, {4, true}, {5, false}, {7, true}};
    for (const auto& c : codes) {
        ASSERT_EQ(PcdApplyOrientation(h_, c.code), 0);
        // The refused codes come between the accepted one and the reads, so the reads also show
        // that a refusal leaves the orientation alone. With code 4 the last row is 767 to 768; had
        // the picture fallen back to upright, with 512 rows, that read would be refused.
        for (int32_t bad : {-1, 1, 2, 3, 6, 8, 12})
            EXPECT_EQ(PcdApplyOrientation(h_, bad), pcd::kBadArgument);
        const int32_t w = c.exchanges ? 512 : 768;
        const int32_t h = c.exchanges ? 768 : 512;
        std::vector<uint8_t> buffer(static_cast<size_t>(w) * 3);
        const LevelRect lastRow{static_cast<int16_t>(h - 1), 0, static_cast<int16_t>(h),
                                static_cast<int16_t>(w)};
        EXPECT_EQ(PcdReadArea(h_, &lastRow, buffer.data(), 3 * w), 0) << c.code;
        // One column too many, with a stride long enough for it, so only the rectangle is at
        // fault. The buffer is three bytes short of such a row, so the refusal has to come before
        // any pixel is written.
        const LevelRect wider{0, 0, 1, static_cast<int16_t>(w + 1)};
        EXPECT_EQ(PcdReadArea(h_, &wider, buffer.data(), 3 * (w + 1)), pcd::kBadRectangle)
            << c.code;
    }
}

// Any rectangle reads rows top..bottom-1 and columns left..right-1 of the
// picture, buffer row 0 holding row bottom-1; bytes between rows stay as they
// were. Odd edges, single pixels and the last rows and columns included, at
// every level and orientation (upright stored levels stream from the file,
// the others read from planes).
TEST_F(Ops, RectanglesAreCropsWithTheBottomRowFirst) {
    for (int32_t code : {0, 4, 5, 7}) {
        // Applied once for all four levels: the sizes computed below hold only if selecting a
        // level keeps the orientation.
        ASSERT_EQ(PcdApplyOrientation(h_, code), 0);
        for (int32_t level = 0; level <= 3; ++level) {
            ASSERT_EQ(PcdSelectLevel(h_, level), 0);
            const bool exchanged = code == 4 || code == 7;
            const int32_t w = exchanged ? pcd::levelHeight(level) : pcd::levelWidth(level);
            const int32_t h = exchanged ? pcd::levelWidth(level) : pcd::levelHeight(level);
            // The reference comes from the same call as the crops, so this test proves that crops
            // agree with the whole picture, not that the colours themselves are right.
            const std::vector<uint8_t> whole = WholeArea(w, h);
            const int32_t rects[][4] = {// top, left, bottom, right
                                        {0, 0, h, w},         {0, 0, 1, 1},
                                        {h - 1, w - 1, h, w}, {1, 1, 2, 2},
                                        {1, 3, 6, 8},         {2, 1, 9, w},
                                        {h - 3, 0, h, w - 1}, {h / 2, w / 3, h / 2 + 1, w / 3 + 5},
                                        {5, 0, h - 5, 7},     {0, w - 2, h, w}};
            for (const auto& r : rects) {
                SCOPED_TRACE("orientation " + std::to_string(code) + " level " +
                             std::to_string(level) + " rect " + std::to_string(r[0]) + "," +
                             std::to_string(r[1]) + "," + std::to_string(r[2]) + "," +
                             std::to_string(r[3]));
                const LevelRect rect{static_cast<int16_t>(r[0]), static_cast<int16_t>(r[1]),
                                     static_cast<int16_t>(r[2]), static_cast<int16_t>(r[3])};
                const int32_t cols = r[3] - r[1];
                const int32_t rows = r[2] - r[0];
                // Five spare bytes per row make the gaps visible. The rectangle {1, 3, 6, 8} has 5
                // columns and 5 rows, so the stride is 20 and bytes 15 to 19 of a row must keep
                // the fill value.
                const int32_t stride = 3 * cols + 5;
                std::vector<uint8_t> buffer(static_cast<size_t>(stride) * rows, 0xA5);
                ASSERT_EQ(PcdReadArea(h_, &rect, buffer.data(), stride), 0);
                for (int32_t i = 0; i < rows; ++i) {
                    const int32_t row = r[2] - 1 - i;  // picture row in buffer row i
                    // The reference is bottom row first as well, so picture row `row` sits at
                    // buffer row h - 1 - row. For {1, 3, 6, 8} in a picture 512 high, buffer row 0
                    // of the crop is picture row 5, found at row 506 of the reference, starting at
                    // column 3.
                    const uint8_t* want =
                        whole.data() + (static_cast<size_t>(h - 1 - row) * w + r[1]) * 3;
                    const uint8_t* got = buffer.data() + static_cast<size_t>(i) * stride;
                    ASSERT_EQ(std::memcmp(got, want, static_cast<size_t>(cols) * 3), 0)
                        << "buffer row " << i;
                    // Only gaps between two rows are checked; the bytes after the last row are
                    // left out of the comparison.
                    if (i + 1 < rows) {
                        for (int32_t g = 3 * cols; g < stride; ++g) ASSERT_EQ(got[g], 0xA5);
                    }
                }
            }
        }
    }
}

// A rectangle not inside the (turned) picture is refused and nothing is written.
TEST_F(Ops, BadRectanglesWriteNothing) {
    for (int32_t code : {0, 4}) {
        ASSERT_EQ(PcdApplyOrientation(h_, code), 0);
        const int32_t w = code == 4 ? 512 : 768;
        const int32_t h = code == 4 ? 768 : 512;
        // Negative edges, empty and reversed spans, one row or column too many, starts exactly on
        // the far edge, and the limits of int16_t. The sizes follow the orientation, so for code 4
        // the row limit is 768 and the column limit 512.
        const int32_t rects[][4] = {{-1, 0, 4, 8},    {0, -1, 4, 8},    {4, 0, 4, 8},
                                    {5, 0, 4, 8},     {0, 8, 4, 8},     {0, 9, 4, 8},
                                    {0, 0, h + 1, 8}, {0, 0, 4, w + 1}, {h, 0, h + 2, 8},
                                    {0, w, 2, w + 2}, {-5, -5, -1, -1}, {0, 0, 32767, 32767},
                                    {-32768, 0, 2, 2}};
        for (const auto& r : rects) {
            const LevelRect rect{static_cast<int16_t>(r[0]), static_cast<int16_t>(r[1]),
                                 static_cast<int16_t>(r[2]), static_cast<int16_t>(r[3])};
            std::vector<uint8_t> buffer(4096, 0x5A);
            // The stride of 64 is too short for the wide cases: w + 1 columns need 2307 bytes
            // upright. The expected status is still the bad rectangle, so the rectangle must be
            // judged before the stride.
            EXPECT_EQ(PcdReadArea(h_, &rect, buffer.data(), 64), pcd::kBadRectangle)
                << code << ": " << r[0] << "," << r[1] << "," << r[2] << "," << r[3];
            for (uint8_t b : buffer) ASSERT_EQ(b, 0x5A);
            // Starts as a non-null value that is no block, so the null check below proves that the
            // failing call cleared the output itself. The live count shows that no block was left
            // allocated.
            HGLOBAL memory = reinterpret_cast<HGLOBAL>(&buffer);
            const size_t live = OvGlobalLiveBlocks();
            EXPECT_EQ(PcdReadWhole(h_, &rect, &memory), pcd::kBadRectangle);
            EXPECT_EQ(memory, nullptr);
            EXPECT_EQ(OvGlobalLiveBlocks(), live);
        }
    }
    // This rectangle lies inside the picture in either orientation, so each call below has exactly
    // one bad argument.
    const LevelRect one{0, 0, 1, 1};
    uint8_t pixel[3];
    EXPECT_EQ(PcdReadArea(h_, &one, pixel, 2), pcd::kBadArgument);  // stride shorter than a row
    EXPECT_EQ(PcdReadArea(h_, nullptr, pixel, 3), pcd::kBadArgument);
    EXPECT_EQ(PcdReadArea(h_, &one, nullptr, 3), pcd::kBadArgument);
    EXPECT_EQ(PcdReadArea(nullptr, &one, pixel, 3), pcd::kBadArgument);
}

// The whole-image block: a 40-byte bottom-up 24-bit header with no palette,
// then the rows without gaps, bottom row first: the bytes PcdReadArea gives
// for the same rectangle. PcdFreeWhole releases it.
TEST_F(Ops, WholeImageBlockIsABottomUpBitmap) {
    for (int32_t code : {0, 5, 7}) {
        ASSERT_EQ(PcdApplyOrientation(h_, code), 0);
        for (int32_t level = 0; level <= 3; ++level) {
            ASSERT_EQ(PcdSelectLevel(h_, level), 0);
            const int32_t w = code == 7 ? pcd::levelHeight(level) : pcd::levelWidth(level);
            const int32_t h = code == 7 ? pcd::levelWidth(level) : pcd::levelHeight(level);
            const size_t live = OvGlobalLiveBlocks();
            const LevelRect all{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
            HGLOBAL memory = nullptr;
            ASSERT_EQ(PcdReadWhole(h_, &all, &memory), 0);
            ASSERT_NE(memory, nullptr);
            EXPECT_EQ(OvGlobalLiveBlocks(), live + 1);
            // The block must arrive unlocked, so the caller's own GlobalLock and GlobalUnlock
            // below stay balanced before it is freed.
            EXPECT_EQ(OvGlobalLockCount(memory), 0);
            const size_t pixels = static_cast<size_t>(w) * h * 3;
            ASSERT_EQ(GlobalSize(memory), 40 + pixels);
            const auto* block = static_cast<const uint8_t*>(GlobalLock(memory));
            ASSERT_NE(block, nullptr);
            BITMAPINFOHEADER header;
            // Copied into a local header, so the fields are read from a properly aligned object
            // rather than through a cast of the byte pointer.
            std::memcpy(&header, block, sizeof header);
            EXPECT_EQ(header.biSize, 40u);
            EXPECT_EQ(header.biWidth, w);
            EXPECT_EQ(header.biHeight, h);  // positive: bottom-up
            EXPECT_EQ(header.biPlanes, 1);
            EXPECT_EQ(header.biBitCount, 24);
            EXPECT_EQ(header.biCompression, 0u);
            EXPECT_EQ(header.biSizeImage, pixels);
            EXPECT_EQ(header.biClrUsed, 0u);
            const std::vector<uint8_t> area = WholeArea(w, h);
            EXPECT_EQ(std::memcmp(block + 40, area.data(), pixels), 0);
            GlobalUnlock(memory);
            EXPECT_EQ(PcdFreeWhole(memory), 0);
            EXPECT_EQ(OvGlobalLiveBlocks(), live);
        }
    }
    // A part of the picture: rows of exactly its width, still no gaps.
    ASSERT_EQ(PcdApplyOrientation(h_, 0), 0);
    // Seven rows of five columns, chosen because 15 bytes is not a multiple of four. Rows padded
    // to four bytes, as in an ordinary DIB, would give 40 + 7 * 16 = 152 bytes; the block must
    // have 40 + 105 = 145.
    const LevelRect part{3, 1, 10, 6};
    HGLOBAL memory = nullptr;
    ASSERT_EQ(PcdReadWhole(h_, &part, &memory), 0);
    EXPECT_EQ(GlobalSize(memory), 40u + 7 * 5 * 3);
    std::vector<uint8_t> area(7 * 5 * 3);
    ASSERT_EQ(PcdReadArea(h_, &part, area.data(), 15), 0);
    const auto* block = static_cast<const uint8_t*>(GlobalLock(memory));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block + 40, area.data(), area.size()), 0);
    GlobalUnlock(memory);
    PcdFreeWhole(memory);
}

// Changing level and orientation between reads gives what a fresh handle gives.
TEST_F(Ops, ReadsAfterChangesEqualAFreshHandle) {
    // h_ carries its state from step to step. The list changes both values at once, only the level
    // ({3, 4} to {1, 4}) and only the orientation ({1, 4} to {1, 0}), and returns to upright after
    // turned reads, so data kept from an earlier step would show up as a difference.
    const struct {
        int32_t level, code;
    } steps[] = {{3, 0}, {0, 0}, {3, 4}, {1, 4}, {1, 0}, {2, 5}, {3, 0}, {0, 7}, {2, 0}};
    for (const auto& s : steps) {
        ASSERT_EQ(PcdSelectLevel(h_, s.level), 0);
        ASSERT_EQ(PcdApplyOrientation(h_, s.code), 0);
        PcdHandle fresh = nullptr;
        ASSERT_EQ(PcdOpen(path_.c_str(), &fresh), 0);
        ASSERT_EQ(PcdSelectLevel(fresh, s.level), 0);
        ASSERT_EQ(PcdApplyOrientation(fresh, s.code), 0);
        const Picture got = readerBgr(h_);
        const Picture want = readerBgr(fresh);
        PcdClose(fresh);
        EXPECT_EQ(got.px, want.px) << s.level << " " << s.code;
    }
}

// Upright reads of a stored level stream from the file: a strip holds only its
// own row-pair records and the next one, and no whole planes are kept.
TEST_F(Ops, UprightStripsKeepOnlyTheirRecords) {
    ASSERT_EQ(PcdSelectLevel(h_, 3), 0);
    std::vector<uint8_t> buffer(65536);
    // Strips of 28 rows start at even rows, so each begins on a row pair. The last one starts at
    // 504 and is cut to 8 rows. A full strip takes 28 * 2304 = 64512 bytes, which fits the buffer.
    for (int16_t top = 0; top < 512; top += 28) {
        const LevelRect strip{top, 0, static_cast<int16_t>(top + 28 > 512 ? 512 : top + 28), 768};
        ASSERT_EQ(PcdReadArea(h_, &strip, buffer.data(), 768 * 3), 0);
    }
    // 28 rows are 14 row pairs, and the next one makes 15 records of 3 * 768 bytes: 34560 bytes at
    // most, where all 256 pairs of the level would take 589824. These checks look at the handle's
    // internal fields, so a change to how the reader buffers has to be reflected here.
    EXPECT_LE(h_->records.size(), 15u * 3 * 768);
    EXPECT_TRUE(h_->pipe.reads().planes.y.empty());
    EXPECT_TRUE(h_->turnRows.empty());
}

// Needs no fixture, as most of these calls must be refused without any open handle. The other
// pointers passed are valid, so the null one decides the status.
TEST(OpsArguments, NullPointersAreBadArguments) {
    PcdHandle h = nullptr;
    EXPECT_EQ(PcdOpen(nullptr, &h), pcd::kBadArgument);
    // The null output has to be refused as such, not reported as a failure to open the path.
    EXPECT_EQ(PcdOpen("x", nullptr), pcd::kBadArgument);
    int32_t value = 0;
    EXPECT_EQ(PcdClose(nullptr), pcd::kBadArgument);
    EXPECT_EQ(PcdSelectLevel(nullptr, 1), pcd::kBadArgument);
    EXPECT_EQ(PcdQueryLevel(nullptr, &value), pcd::kBadArgument);
    EXPECT_EQ(PcdQueryFormat(nullptr, &value), pcd::kBadArgument);
    EXPECT_EQ(PcdQueryOrientation(nullptr, &value), pcd::kBadArgument);
    EXPECT_EQ(PcdApplyOrientation(nullptr, 0), pcd::kBadArgument);
    EXPECT_EQ(PcdFreeWhole(nullptr), pcd::kBadArgument);
    // The null output checks need a real handle; with a null one, the same status could come from
    // the handle instead.
    const std::string path = packPath("rose");
    ASSERT_EQ(PcdOpen(path.c_str(), &h), 0);
    EXPECT_EQ(PcdQueryLevel(h, nullptr), pcd::kBadArgument);
    EXPECT_EQ(PcdQueryFormat(h, nullptr), pcd::kBadArgument);
    EXPECT_EQ(PcdQueryOrientation(h, nullptr), pcd::kBadArgument);
    const LevelRect all{0, 0, 512, 768};
    EXPECT_EQ(PcdReadWhole(h, &all, nullptr), pcd::kBadArgument);
    PcdClose(h);
}

}  // namespace
