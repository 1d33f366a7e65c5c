// fltGetRes and fltEnumDimensions: the signature test on real files through
// the kernel's file calls, and the level scan against the Photo CD fakes.
#include <gmock/gmock.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/filter/support.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

namespace fs = std::filesystem;

// Each test sets up the fake library's statuses, runs one or both operations, then checks the
// result, the output arrays and the journal of calls the fakes recorded. Signature tests write
// real files into a directory of their own, while tests of enumeration alone can pass a name with
// no file behind it. Output arrays start with marker values such as 7, 9 or -1, so an untouched
// entry differs from one written as 0 or 1. The journal is shared by all calls, so tests reset the
// fakes between cases and take their counts before another operation adds to them.
class ScanTest : public FilterTest {
protected:
    // The base set-up must run first: it attaches the module if needed and leaves the fakes reset.
    // The process id and test name in the directory name keep concurrent runs and other tests from
    // sharing files.
    void SetUp() override {
        FilterTest::SetUp();
        dir_ = (fs::temp_directory_path() /
                ("ovpcd-scan-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                   .string();
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path path = fs::path(dir_) / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the filter opens the path. Binary mode keeps the bytes exact.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
    // A file with the lead-in and the signature, padded out beyond it.
    static std::string Signed(const std::string& letters = "PCD_", size_t leadIn = 8) {
        // The resize pads with zeros so that the letters start exactly at SIGNATURE_OFFSET,
        // whatever the lead-in length up to that offset.
        std::string bytes(leadIn, '\xFF');
        bytes.resize(SIGNATURE_OFFSET, '\0');
        bytes += letters;
        bytes += "IPI";
        return bytes;
    }
    std::string dir_;
};

int32_t GetRes(const std::string& name, std::array<int32_t, 6>& flags) {
    // The request only borrows both pointers; name and flags belong to the caller and outlive the
    // call.
    LevelScanRequest request{name.c_str(), flags.data()};
    return fltGetRes(&request);
}

TEST_F(ScanTest, SignatureVerdictsOnRealFiles) {
    std::string badLeadIn = Signed();
    // Index 5 lies within the eight lead-in bytes, so this file must be refused before the second
    // seek.
    badLeadIn[5] = '\xFE';
    std::string shortTail(8, '\xFF');
    shortTail.resize(SIGNATURE_OFFSET, '\0');
    // Only three bytes follow the offset, so the four-byte signature read comes up short.
    shortTail += "PCD";
    struct Case {
        std::string name;
        std::string path;
        int32_t result;
        // True when the lead-in was accepted, which is the only way to the second seek.
        bool seeksTo2048;
        bool reachesLibrary;
    };
    fs::create_directories(dir_ + "/a-directory");
    // A short read means different things by position: seven bytes fail the first read and give
    // FLT_ERR_READ, while eight good bytes with nothing at the signature offset give
    // FLT_ERR_FORMAT. The directory is expected to open and then fail on reading, so it still
    // needs a close.
    const Case cases[] = {
        {"missing", dir_ + "/no-such-file.pcd", FLT_ERR_OPEN, false, false},
        {"directory", dir_ + "/a-directory", FLT_ERR_READ, false, false},
        {"empty", Write("empty", ""), FLT_ERR_READ, false, false},
        {"seven bytes", Write("seven", std::string(7, '\xFF')), FLT_ERR_READ, false, false},
        {"lead-in only", Write("leadin", std::string(8, '\xFF')), FLT_ERR_FORMAT, true, false},
        {"short at 2048", Write("short", shortTail), FLT_ERR_FORMAT, true, false},
        {"lead-in byte off", Write("off", badLeadIn), FLT_ERR_FORMAT, false, false},
        {"lower case", Write("lower", Signed("pcd_")), FLT_ERR_FORMAT, true, false},
        {"hyphen", Write("hyphen", Signed("PCD-")), FLT_ERR_FORMAT, true, false},
        {"good", Write("good", Signed()), FLT_SUCCESS, true, true},
    };
    for (const Case& c : cases) {
        fakes::Reset();
        std::array<int32_t, 6> flags{7, 7, 7, 7, 7, 7};
        EXPECT_EQ(GetRes(c.path, flags), c.result) << c.name;
        const auto opens = fakes::CallsNamed("KernFileOpen");
        ASSERT_EQ(opens.size(), 1u) << c.name;
        EXPECT_THAT(opens[0].args, ElementsAre(0x8000, 0x100)) << c.name;
        EXPECT_STREQ(static_cast<const char*>(opens[0].pointer), c.path.c_str());
        // Every kernel handle that opened is closed exactly once.
        const size_t closes = fakes::CountOf("KernFileClose");
        EXPECT_EQ(closes, c.result == FLT_ERR_OPEN ? 0u : 1u) << c.name;
        bool seek2048 = false;
        for (const auto& seek : fakes::CallsNamed("KernFileSeek"))
            if (seek.args[1] == SIGNATURE_OFFSET) seek2048 = true;
        EXPECT_EQ(seek2048, c.seeksTo2048) << c.name;
        EXPECT_EQ(fakes::CountOf("PcdOpen"), c.reachesLibrary ? 1u : 0u) << c.name;
        // A refused file must leave the caller's flags alone, not clear them.
        if (c.result != FLT_SUCCESS) {
            EXPECT_THAT(flags, ElementsAre(7, 7, 7, 7, 7, 7)) << c.name;
        }
    }
}

TEST_F(ScanTest, KernelCallsRunInOrderAndCloseBeforeTheLibraryOpens) {
    std::array<int32_t, 6> flags{};
    ASSERT_EQ(GetRes(Write("good", Signed()), flags), FLT_SUCCESS);
    // Library calls after PcdOpen are left out of the list, so this pins only the signature test
    // and the hand-over to the library.
    EXPECT_THAT(fakes::Names({"Kern", "PcdOpen"}),
                ElementsAre("KernFileOpen", "KernFileSeek", "KernFileRead", "KernFileSeek",
                            "KernFileRead", "KernFileClose", "PcdOpen"));
    const auto seeks = fakes::CallsNamed("KernFileSeek");
    // The first argument is compared with itself, so any value passes; the position and the last
    // argument are what is pinned.
    EXPECT_THAT(seeks[0].args, ElementsAre(seeks[0].args[0], 0, 0));
    EXPECT_THAT(seeks[1].args, ElementsAre(seeks[1].args[0], 2048, 0));
    const auto reads = fakes::CallsNamed("KernFileRead");
    EXPECT_EQ(reads[0].args[1], 8);
    // Four bytes cover the letters alone, so the "IPI" that Signed appends plays no part in the
    // verdict.
    EXPECT_EQ(reads[1].args[1], 4);
}

struct Presence {
    const char* name;
    // Indexed by level, with 0 for success; empty braces in the table therefore make all six
    // succeed.
    std::array<PcdStatus, 6> select;
    std::array<PcdStatus, 6> query;
    // When set, the level the fake library reports in place of the one selected. The last table
    // row reports 0 while only level 3 can be selected, and still expects flag 3 and 768 by 512:
    // the level asked for decides.
    std::optional<int32_t> reported;
    std::array<int32_t, 6> flags;
    // Packed without gaps, in ascending level order. When the query fails at level 2, 768 by 512
    // moves up to index 2, although its level is 3.
    std::vector<Dimension> sizes;
};

const Presence kPresence[] = {
    {"levels 0-4",
     {0, 0, 0, 0, 0, 4},
     {},
     std::nullopt,
     {1, 1, 1, 1, 1, 0},
     {{96, 64}, {192, 128}, {384, 256}, {768, 512}, {1536, 1024}}},
    {"levels 1-5",
     {4, 0, 0, 0, 0, 0},
     {},
     std::nullopt,
     {0, 1, 1, 1, 1, 1},
     {{192, 128}, {384, 256}, {768, 512}, {1536, 1024}, {3072, 2048}}},
    {"query fails at 2",
     {},
     {0, 0, 3, 0, 0, 0},
     std::nullopt,
     {1, 1, 0, 1, 1, 1},
     {{96, 64}, {192, 128}, {768, 512}, {1536, 1024}, {3072, 2048}}},
    {"reports another level", {4, 4, 4, 0, 4, 4}, {}, 0, {0, 0, 0, 1, 0, 0}, {{768, 512}}},
};

bool SameSizes(const std::vector<Dimension>& want, const Dimension* got, size_t n) {
    // Comparing the lengths first keeps the loop inside want; got must hold at least n entries.
    if (want.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (want[i].width != got[i].width || want[i].height != got[i].height) return false;
    return true;
}

TEST_F(ScanTest, PresenceRulesFlagsAndSizes) {
    const std::string good = Write("good", Signed());
    for (const Presence& p : kPresence) {
        fakes::Reset();
        fakes::Pcd().selectStatus = p.select;
        fakes::Pcd().queryLevelStatus = p.query;
        fakes::Pcd().reportedLevel = p.reported;
        fakes::Pcd().orientation = 4;  // never asked: sizes stay as stored
        std::array<int32_t, 6> flags{9, 9, 9, 9, 9, 9};
        EXPECT_EQ(GetRes(good, flags), FLT_SUCCESS) << p.name;
        EXPECT_THAT(flags, ElementsAreArray(p.flags)) << p.name;
        // Six probes in ascending order; a query only after a good selection.
        std::vector<int64_t> probed;
        for (const auto& s : fakes::CallsNamed("PcdSelectLevel")) probed.push_back(s.args[0]);
        EXPECT_THAT(probed, ElementsAre(0, 1, 2, 3, 4, 5)) << p.name;
        // Counts successful selections, not present levels: with the query failing at 2, six
        // queries are expected but only five flags are set.
        size_t selected = 0;
        for (PcdStatus s : p.select) selected += s == 0 ? 1 : 0;
        EXPECT_EQ(fakes::CountOf("PcdQueryLevel"), selected) << p.name;
        EXPECT_EQ(fakes::CountOf("PcdQueryOrientation"), 0u);
        EXPECT_EQ(fakes::CountOf("PcdClose"), 1u);

        // The journal must hold only the enumeration's calls for the checks below, so the fakes
        // are reset and given the same statuses again.
        fakes::Reset();
        fakes::Pcd().selectStatus = p.select;
        fakes::Pcd().queryLevelStatus = p.query;
        fakes::Pcd().reportedLevel = p.reported;
        fakes::Pcd().orientation = 4;
        Dimension sizes[6];
        for (Dimension& s : sizes) s = {-1, -1};
        int32_t count = -1;
        DimensionListRequest list{"any.pcd", sizes, &count};
        EXPECT_EQ(fltEnumDimensions(&list), FLT_SUCCESS) << p.name;
        EXPECT_EQ(count, static_cast<int32_t>(p.sizes.size())) << p.name;
        EXPECT_TRUE(SameSizes(p.sizes, sizes, p.sizes.size())) << p.name;
        // Entries beyond the count must keep their -1 marker.
        for (size_t i = p.sizes.size(); i < 6; ++i) EXPECT_EQ(sizes[i].width, -1);
        // Enumeration makes no signature test, which is why "any.pcd" need not exist.
        EXPECT_EQ(fakes::CountOf("KernFileOpen"), 0u);
    }
}

TEST_F(ScanTest, NullDimensionsOnlyCounts) {
    int32_t count = -1;
    DimensionListRequest list{"any.pcd", nullptr, &count};
    EXPECT_EQ(fltEnumDimensions(&list), FLT_SUCCESS);
    EXPECT_EQ(count, 6);
}

// A null handle from a successful open is still an open file: the scan
// uses it and closes it, once per open.
TEST_F(ScanTest, ANullHandleFromASuccessfulOpenIsClosed) {
    fakes::Pcd().openGivesNullHandle = true;
    std::array<int32_t, 6> flags{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(GetRes(Write("good", Signed()), flags), FLT_SUCCESS);
    EXPECT_THAT(flags, ElementsAre(1, 1, 1, 1, 1, 1));
    EXPECT_EQ(fakes::CountOf("PcdOpen"), 1u);
    EXPECT_EQ(fakes::CountOf("PcdClose"), 1u);
}

TEST_F(ScanTest, NoLevelPresent) {
    fakes::Pcd().selectStatus = {4, 4, 4, 4, 4, 4};
    std::array<int32_t, 6> flags{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(GetRes(Write("good", Signed()), flags), FLT_ERR_READ);
    // Unlike a refused signature, a completed scan that finds nothing does write the flags, all as
    // 0, and still returns an error.
    EXPECT_THAT(flags, ElementsAre(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(fakes::CountOf("PcdClose"), 1u);

    int32_t count = 42;
    Dimension sizes[6] = {};
    DimensionListRequest list{"any.pcd", sizes, &count};
    EXPECT_EQ(fltEnumDimensions(&list), FLT_ERR_READ);
    // The statuses set above still apply here; on failure the count keeps its old value and is not
    // set to 0.
    EXPECT_EQ(count, 42);
}

TEST_F(ScanTest, LibraryFailuresWriteNothing) {
    const std::string good = Write("good", Signed());
    // The first pass fails the open, so there is nothing to close. The second fails the format
    // call on an open file, which must then be closed once. Neither may get as far as selecting a
    // level.
    for (int which = 0; which < 2; ++which) {
        fakes::Reset();
        if (which == 0)
            fakes::Pcd().openStatus = 1;
        else
            fakes::Pcd().formatStatus = 2;
        std::array<int32_t, 6> flags{9, 9, 9, 9, 9, 9};
        EXPECT_EQ(GetRes(good, flags), FLT_ERR_READ);
        EXPECT_THAT(flags, ElementsAre(9, 9, 9, 9, 9, 9));
        EXPECT_EQ(fakes::CountOf("PcdSelectLevel"), 0u);
        EXPECT_EQ(fakes::CountOf("PcdClose"), which == 0 ? 0u : 1u);

        int32_t count = 42;
        Dimension sizes[6] = {};
        DimensionListRequest list{good.c_str(), sizes, &count};
        EXPECT_EQ(fltEnumDimensions(&list), FLT_ERR_READ);
        EXPECT_EQ(count, 42);
        EXPECT_EQ(sizes[0].width, 0);
    }
}

TEST_F(ScanTest, UnsignedFileTheLibraryOpensIsListedButRefused) {
    // No byte matches the lead-in, yet the fake library opens it, so the two operations must
    // differ: enumeration lists six levels and fltGetRes refuses.
    const std::string unsigned_ = Write("plain", std::string(4096, 'x'));
    int32_t count = 0;
    DimensionListRequest list{unsigned_.c_str(), nullptr, &count};
    EXPECT_EQ(fltEnumDimensions(&list), FLT_SUCCESS);
    EXPECT_EQ(count, 6);
    std::array<int32_t, 6> flags{9, 9, 9, 9, 9, 9};
    EXPECT_EQ(GetRes(unsigned_, flags), FLT_ERR_FORMAT);
    EXPECT_THAT(flags, ElementsAre(9, 9, 9, 9, 9, 9));
}

TEST_F(ScanTest, NullPointersAreRefusedBeforeAnyCall) {
    std::array<int32_t, 6> flags{};
    int32_t count = 3;
    LevelScanRequest noName{nullptr, flags.data()};
    LevelScanRequest noFlags{"a.pcd", nullptr};
    // Null dimensions are allowed when only counting, so the missing name alone causes this
    // refusal.
    DimensionListRequest listNoName{nullptr, nullptr, &count};
    DimensionListRequest listNoCount{"a.pcd", nullptr, nullptr};
    EXPECT_EQ(fltGetRes(nullptr), FLT_ERR_BAD_ARGUMENT);
    EXPECT_EQ(fltGetRes(&noName), FLT_ERR_BAD_ARGUMENT);
    EXPECT_EQ(fltGetRes(&noFlags), FLT_ERR_BAD_ARGUMENT);
    EXPECT_EQ(fltEnumDimensions(nullptr), FLT_ERR_BAD_ARGUMENT);
    EXPECT_EQ(fltEnumDimensions(&listNoName), FLT_ERR_BAD_ARGUMENT);
    EXPECT_EQ(fltEnumDimensions(&listNoCount), FLT_ERR_BAD_ARGUMENT);
    // Set-up resets the fakes after attaching, so an empty journal shows that no recorded kernel
    // or library call came before the refusals.
    EXPECT_THAT(fakes::Journal(), IsEmpty());
    EXPECT_EQ(count, 3);
}

TEST_F(ScanTest, NeitherOperationTouchesTheLevelState) {
    // Both values are stored before the reset, so that any calls made by the lookup itself do not
    // count against the operations.
    ovpcd::LookUpLevelCell().store(2);
    ovpcd::fallbackLevel.store(1);
    fakes::Reset();
    std::array<int32_t, 6> flags{};
    GetRes(Write("good", Signed()), flags);
    int32_t count = 0;
    DimensionListRequest list{"any.pcd", nullptr, &count};
    fltEnumDimensions(&list);
    EXPECT_EQ(fakes::CountOf("KernSlotGet"), 0u);
    EXPECT_EQ(fakes::CountOf("KernCellAlloc"), 0u);
    // Looked up again only after the counts are taken, for the same reason.
    EXPECT_EQ(ovpcd::LookUpLevelCell().load(), 2);
    EXPECT_EQ(ovpcd::fallbackLevel.load(), 1);
    // This variable outlives the test, so it is put back to 0 for the tests that follow.
    ovpcd::fallbackLevel.store(0);
}

}  // namespace
