// The client against the real filter and the stand-ins, on the sample pack
// and copies of it turned or cut: the pictures it hands over are the
// reader's own, upright and top row first, in the caller's buffer as the
// caller laid it out, on any number of threads at once.
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pcdlib/pcdlib_deep.h"
#include "platform/pcdlib/reader/reader.h"
#include "tests/client/client_support.h"
#include "tests/host/support.h"

namespace clienttest {
namespace {

using hosttest::ScratchDir;

// The sample pack's copy in a scratch folder, turned by `orientationBits`
// (as the header counts them) or cut to `keep` bytes.
std::string samplePack(const ScratchDir& dir, const std::string& name, int orientationBits = 0,
                       size_t keep = 0) {
    const std::string path = (dir / name).string();
    std::string bytes = hosttest::readFile(OVPCD_TEST_SAMPLE_PACK);
    if (keep != 0) bytes.resize(keep);
    hosttest::writeFile(path, bytes);
    if (orientationBits != 0) hosttest::setOrientationBits(path, orientationBits);
    return path;
}

// The reader's own 16-bit picture at `level`, turned as the pack asks, rows
// top first; empty when it cannot be read.
std::vector<uint8_t> reader16(const std::string& pack, int32_t level, int32_t& width,
                              int32_t& height) {
    PcdHandle handle = nullptr;
    if (PcdOpen(pack.c_str(), &handle) != 0) return {};
    int32_t orientation = 0;
    std::vector<uint8_t> out;
    if (PcdSelectLevel(handle, level) == 0 && PcdQueryOrientation(handle, &orientation) == 0 &&
        PcdApplyOrientation(handle, orientation) == 0) {
        pcd::pictureSize(*handle, width, height);
        const size_t stride = static_cast<size_t>(width) * 6;
        std::vector<uint8_t> whole(stride * static_cast<size_t>(height));
        const LevelRect rect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
        if (PcdReadArea16(handle, &rect, reinterpret_cast<uint16_t*>(whole.data()),
                          static_cast<int32_t>(stride)) == 0) {
            // Buffer row 0 is the bottom row.
            for (int32_t y = height - 1; y >= 0; --y)
                out.insert(out.end(), whole.begin() + static_cast<ptrdiff_t>(y * stride),
                           whole.begin() + static_cast<ptrdiff_t>((y + 1) * stride));
        }
    }
    PcdClose(handle);
    return out;
}

class Reading : public ::testing::Test {
protected:
    void SetUp() override {
        filter_ = openFilter(OVPCD_TEST_FILTER);
        ASSERT_NE(filter_, nullptr);
    }
    const OvcFilter* filter() const { return filter_.get(); }

    ScratchDir dir_;

private:
    Filter filter_;
};

// Every orientation the header can ask for, at levels with stored and
// Huffman-coded data: both reads give the reader's picture, turned upright
// (a quarter turn exchanges the sides), the rows handed on in order.
TEST_F(Reading, EachTurnComesOutUprightTopFirstThroughBothReads) {
    struct Case {
        int bits;
        int32_t level;
    };
    for (const Case c : {Case{0, 2}, Case{1, 2}, Case{2, 1}, Case{3, 3}, Case{1, 4}}) {
        SCOPED_TRACE("orientation bits " + std::to_string(c.bits) + ", level " +
                     std::to_string(c.level));
        const std::string pack = samplePack(dir_, "T" + std::to_string(c.bits) + ".PCD", c.bits);
        const hosttest::Image want = hosttest::readerPicture(pack, c.level);
        const Dimension stored = ovpcd::PCD_LEVEL_LADDER[c.level];
        const bool quarter = c.bits == 1 || c.bits == 3;
        EXPECT_EQ(want.width, quarter ? stored.height : stored.width);

        OvcLevelInfo info{};
        ASSERT_EQ(ovcDescribeLevel(filter(), pack.c_str(), c.level, &info, nullptr), OVC_OK);
        EXPECT_EQ(info.level, c.level);
        EXPECT_EQ(info.width, want.width);
        EXPECT_EQ(info.height, want.height);
        EXPECT_EQ(info.storedWidth, stored.width);
        EXPECT_EQ(info.storedHeight, stored.height);
        EXPECT_EQ(info.exchanged, quarter ? 1 : 0);

        const Read rows = readRows(filter(), pack, c.level, 8);
        ASSERT_EQ(rows.result, OVC_OK) << rows.message;
        EXPECT_TRUE(rows.samples == want.rgb);
        ASSERT_EQ(rows.rowOrder.size(), static_cast<size_t>(want.height));
        for (size_t y = 0; y < rows.rowOrder.size(); ++y)
            ASSERT_EQ(rows.rowOrder[y], static_cast<int32_t>(y));
        EXPECT_EQ(rows.progressCalls, want.height);

        const Read buffer = readLevel(filter(), pack, c.level, 8);
        ASSERT_EQ(buffer.result, OVC_OK) << buffer.message;
        EXPECT_TRUE(buffer.samples == want.rgb);
    }
}

// A stride beyond the row: each row at its place, every byte between the
// rows as the caller left it, at both depths.
TEST_F(Reading, AWideStrideIsHonouredAndItsPaddingLeftAlone) {
    constexpr uint8_t kGuard = 0xA5;
    const std::string pack = samplePack(dir_, "TURNED.PCD", 3);
    for (const int32_t depth : {8, 16}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const Read compact = readLevel(filter(), pack, 1, depth);
        ASSERT_EQ(compact.result, OVC_OK) << compact.message;
        const size_t rowBytes = compact.rowBytes();
        const size_t stride = rowBytes + 14;
        std::vector<uint8_t> wide(stride * static_cast<size_t>(compact.height) + 8, kGuard);
        const OvcImage image{wide.data(), stride, compact.width, compact.height, depth};
        OvcError error;
        ASSERT_EQ(ovcReadLevel(filter(), pack.c_str(), 1, &image, nullptr, nullptr, &error), OVC_OK)
            << error.message;
        for (int32_t y = 0; y < compact.height; ++y) {
            const uint8_t* row = wide.data() + static_cast<size_t>(y) * stride;
            ASSERT_EQ(std::memcmp(row, compact.samples.data() + static_cast<size_t>(y) * rowBytes,
                                  rowBytes),
                      0)
                << "row " << y;
            for (size_t i = rowBytes; i < stride; ++i) ASSERT_EQ(row[i], kGuard) << "row " << y;
        }
        for (size_t i = stride * static_cast<size_t>(compact.height); i < wide.size(); ++i)
            ASSERT_EQ(wide[i], kGuard);
    }
}

// The 16-bit read is the library's own, turned upright, through both reads.
TEST_F(Reading, SixteenBitsAreTheLibrarysTurnedUpright) {
    const std::string pack = samplePack(dir_, "DEEP.PCD", 1);
    int32_t width = 0;
    int32_t height = 0;
    const std::vector<uint8_t> want = reader16(pack, 2, width, height);
    ASSERT_FALSE(want.empty());
    EXPECT_GT(height, width);
    for (const Read& read : {readRows(filter(), pack, 2, 16), readLevel(filter(), pack, 2, 16)}) {
        ASSERT_EQ(read.result, OVC_OK) << read.message;
        EXPECT_EQ(read.width, width);
        EXPECT_EQ(read.height, height);
        EXPECT_TRUE(read.samples == want);
    }
}

// A level cut off: the 16-bit read fails naming the library's call and its
// status by name, as the library gave it; a level 16-bit cannot name fails
// too.
TEST_F(Reading, ASixteenBitFailureNamesTheLibrarysStatus) {
    // Into the Base data (sector 96 on): levels 0 to 2 stay whole.
    const std::string pack = samplePack(dir_, "CUT.PCD", 0, 96 * 2048 + 100000);
    PcdHandle handle = nullptr;
    ASSERT_EQ(PcdOpen(pack.c_str(), &handle), 0);
    const PcdStatus status = PcdSelectLevel(handle, 3);
    PcdClose(handle);
    ASSERT_NE(status, 0);
    ASSERT_NE(pcdStatusName(status), nullptr);

    const Read read = readRows(filter(), pack, 3, 16);
    EXPECT_EQ(read.result, OVC_ERR_DEEP_READ);
    EXPECT_EQ(read.message, std::string("PcdSelectLevel failed [") + pcdStatusName(status) + "]");
    EXPECT_TRUE(read.rowOrder.empty());

    const Read noLevel = readRows(filter(), pack, PCD_LEVEL_DEFAULT, 16);
    EXPECT_EQ(noLevel.result, OVC_ERR_BAD_ARGUMENT);
    EXPECT_EQ(noLevel.message, "no level -1");
}

// The levels as shown, and those the header claims that the cut lost.
TEST_F(Reading, LevelsAreListedAsShownAndTheCutOnesAsDamaged) {
    struct Case {
        const char* name;
        int bits;
        size_t keep;
        std::vector<int32_t> present;
    };
    const std::vector<Case> cases = {
        {"WHOLE.PCD", 0, 0, {1, 1, 1, 1, 1, 1}},
        {"PORTRAIT.PCD", 3, 0, {1, 1, 1, 1, 1, 1}},
        {"CUT.PCD", 0, 96 * 2048 + 100000, {1, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pack = samplePack(dir_, c.name, c.bits, c.keep);
        OvcPackHeader header;
        ASSERT_EQ(ovcReadPackHeader(pack.c_str(), &header, nullptr), OVC_OK);
        ASSERT_EQ(header.highestLevel, 5);
        OvcPackLevels levels;
        OvcError error;
        ASSERT_EQ(ovcListLevels(filter(), pack.c_str(), &levels, &error), OVC_OK) << error.message;
        const bool quarter = c.bits == 1 || c.bits == 3;
        EXPECT_EQ(levels.exchanged, quarter ? 1 : 0);
        EXPECT_EQ(levels.turn, c.bits);
        // The pack opens at Base while it holds it.
        if (c.keep == 0) {
            EXPECT_EQ(levels.defaultLevel, 3);
        }
        int32_t count = 0;
        for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
            SCOPED_TRACE(level);
            const Dimension ladder = ovpcd::PCD_LEVEL_LADDER[level];
            const bool present = c.present[static_cast<size_t>(level)] != 0;
            count += present;
            EXPECT_EQ(levels.present[level], present ? 1 : 0);
            EXPECT_EQ(levels.damaged[level], present ? 0 : 1);
            EXPECT_EQ(levels.stored[level].width, present ? ladder.width : 0);
            EXPECT_EQ(levels.shown[level].width, !present  ? 0
                                                 : quarter ? ladder.height
                                                           : ladder.width);
            EXPECT_EQ(levels.shown[level].height, !present  ? 0
                                                  : quarter ? ladder.width
                                                            : ladder.height);
        }
        EXPECT_EQ(levels.count, count);
        OvcLevelScan scan;
        ASSERT_EQ(ovcScanLevels(filter(), pack.c_str(), &scan, nullptr), OVC_OK);
        for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level)
            EXPECT_EQ(scan.present[level], levels.present[level]);
    }
}

// A scan that fails says why in words a person can act on, naming the
// filter's code.
TEST_F(Reading, AFailedScanSaysWhatTheFileIs) {
    hosttest::writeFile(dir_ / "SHORT.PCD", std::string(5, '\xFF'));
    hosttest::writeFile(dir_ / "ZEROS.PCD", std::string(4096, '\0'));
    std::filesystem::create_directory(dir_ / "FOLDER.PCD");
    struct Case {
        const char* name;
        int32_t code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"MISSING.PCD", FLT_ERR_OPEN, "no such file [FLT_ERR_OPEN]"},
        {"FOLDER.PCD", FLT_ERR_OPEN, "is a folder, not a file [FLT_ERR_OPEN]"},
        {"SHORT.PCD", FLT_ERR_READ,
         "not a Photo CD image pack (too short for the Photo CD signature) [FLT_ERR_READ]"},
        {"ZEROS.PCD", FLT_ERR_FORMAT,
         "not a Photo CD image pack (no Photo CD signature) [FLT_ERR_FORMAT]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir_ / c.name).string();
        OvcLevelScan scan;
        scan.present[0] = 7;
        OvcError error;
        EXPECT_EQ(ovcScanLevels(filter(), file.c_str(), &scan, &error), c.code);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(std::string(error.message), c.message);
        EXPECT_EQ(scan.present[0], 0);
        OvcPackLevels levels;
        EXPECT_EQ(ovcListLevels(filter(), file.c_str(), &levels, &error), c.code);
        EXPECT_EQ(std::string(error.message), c.message);
    }
}

// The filter keeps the described level per thread: two threads reading
// two levels of one pack at once each get their own, every time.
TEST_F(Reading, TwoThreadsReadingTwoLevelsOfOnePackAtOnceGetTheirOwn) {
    const std::string pack = samplePack(dir_, "SHARED.PCD", 1);
    const hosttest::Image small = hosttest::readerPicture(pack, 1);
    const hosttest::Image large = hosttest::readerPicture(pack, 2);
    constexpr int kRounds = 12;
    auto work = [&](int32_t level, const hosttest::Image& want, int& mismatches) {
        for (int round = 0; round < kRounds; ++round) {
            const Read read = round % 2 == 0 ? readLevel(filter(), pack, level, 8)
                                             : readRows(filter(), pack, level, 8);
            if (read.result != OVC_OK || read.width != want.width || read.height != want.height ||
                read.samples != want.rgb)
                ++mismatches;
        }
    };
    int smallMismatches = 0;
    int largeMismatches = 0;
    std::thread first(work, 1, std::cref(small), std::ref(smallMismatches));
    std::thread second(work, 2, std::cref(large), std::ref(largeMismatches));
    first.join();
    second.join();
    EXPECT_EQ(smallMismatches, 0);
    EXPECT_EQ(largeMismatches, 0);
}

}  // namespace
}  // namespace clienttest
