// What plug-ins take from the client: the filter found from a folder
// deeper than a program's, and the level that answers a size request.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "client/ovpcd_client.h"

namespace clienttest {
namespace {

namespace fs = std::filesystem;

// Present levels of a landscape pack with every level up to `highest`,
// or a portrait one (shown sizes exchanged).
OvcPackLevels ladderUpTo(int32_t highest, bool portrait, int32_t lowestMissing = -1) {
    static const Dimension kLadder[] = {{96, 64},   {192, 128},   {384, 256},
                                        {768, 512}, {1536, 1024}, {3072, 2048}};
    OvcPackLevels levels{};
    for (int32_t level = 0; level <= highest; ++level) {
        if (level == lowestMissing) continue;
        levels.present[level] = 1;
        levels.stored[level] = kLadder[level];
        levels.shown[level] =
            portrait ? Dimension{kLadder[level].height, kLadder[level].width} : kLadder[level];
        ++levels.count;
    }
    return levels;
}

TEST(LevelAtLeast, PicksTheSmallestLevelThatCoversBothSides) {
    struct Case {
        int32_t highest;
        bool portrait;
        int32_t missing;
        int32_t width;
        int32_t height;
        int32_t want;
    } const cases[] = {
        {5, false, -1, 200, 200, 2},    // 384 x 256: the first with both sides >= 200
        {5, false, -1, 96, 64, 0},      // exactly a level's size
        {5, false, -1, 97, 64, 1},      // one pixel more: the next level
        {5, false, -1, 0, 0, 0},        // nothing asked: the smallest
        {5, false, -1, -5, 300, 3},     // only the height counts
        {5, false, -1, 5000, 5000, 5},  // larger than any: the largest
        {3, false, -1, 1000, 10, 3},    // the largest the pack holds
        {5, false, 2, 200, 200, 3},     // a missing level is skipped
        {5, true, -1, 200, 300, 2},     // portrait: 256 x 384 as shown
        {5, true, -1, 300, 200, 3},     // portrait: 256 wide is too narrow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const OvcPackLevels levels = ladderUpTo(c.highest, c.portrait, c.missing);
        EXPECT_EQ(ovcLevelAtLeast(&levels, c.width, c.height), c.want);
    }
}

TEST(LevelAtLeast, NoLevelsGiveNone) {
    const OvcPackLevels none{};
    EXPECT_EQ(ovcLevelAtLeast(&none, 1, 1), -1);
    EXPECT_EQ(ovcLevelAtLeast(nullptr, 1, 1), -1);
}

class FindFrom : public ::testing::Test {
protected:
    void SetUp() override {
        const char* given = std::getenv("OVPCD_FILTER");
        if (given != nullptr) saved_ = given, hadFilter_ = true;
        unsetenv("OVPCD_FILTER");
        root_ =
            fs::temp_directory_path() /
            ("ovpcd-findfrom-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "lib/kind/plug-ins/one");
        fs::create_directories(root_ / "build/filter");
    }
    void TearDown() override {
        if (hadFilter_) setenv("OVPCD_FILTER", saved_.c_str(), 1);
        fs::remove_all(root_);
    }
    static void touch(const fs::path& file) { std::ofstream(file) << "x"; }
    std::string find(const char* const* candidates, size_t count) const {
        const std::string folder = (root_ / "lib/kind/plug-ins/one").string();
        const size_t length = ovcFindFilterFrom(folder.c_str(), candidates, count, nullptr, 0);
        std::string path(length + 1, '\0');
        EXPECT_EQ(ovcFindFilterFrom(folder.c_str(), candidates, count, path.data(), path.size()),
                  length);
        path.resize(length);
        return path;
    }
    fs::path root_;

private:
    std::string saved_;
    bool hadFilter_ = false;
};

TEST_F(FindFrom, TakesTheFirstCandidateThatExists) {
    const char* const candidates[] = {"../../../libovpcd.so.1",
                                      "../../../../build/filter/libovpcd.so"};
    // Neither: beside the plug-in, for the error to name.
    EXPECT_EQ(find(candidates, 2), (root_ / "lib/kind/plug-ins/one/libovpcd.so").string());
    touch(root_ / "build/filter/libovpcd.so");
    EXPECT_EQ(find(candidates, 2), (root_ / "build/filter/libovpcd.so").string());
    touch(root_ / "lib/libovpcd.so.1");
    EXPECT_EQ(find(candidates, 2), (root_ / "lib/libovpcd.so.1").string());
    // Only the count given is looked at.
    fs::remove(root_ / "lib/libovpcd.so.1");
    EXPECT_EQ(find(candidates, 1), (root_ / "lib/kind/plug-ins/one/libovpcd.so").string());
}

TEST_F(FindFrom, TheEnvironmentComesFirstAndAShortBufferGetsOnlyTheLength) {
    touch(root_ / "lib/libovpcd.so.1");
    const char* const candidates[] = {"../../../libovpcd.so.1"};
    setenv("OVPCD_FILTER", "/elsewhere/libovpcd.so", 1);
    EXPECT_EQ(find(candidates, 1), "/elsewhere/libovpcd.so");
    unsetenv("OVPCD_FILTER");
    const std::string want = (root_ / "lib/libovpcd.so.1").string();
    char small[4] = {'a', 'b', 'c', 0};
    const std::string folder = (root_ / "lib/kind/plug-ins/one").string();
    EXPECT_EQ(ovcFindFilterFrom(folder.c_str(), candidates, 1, small, sizeof small), want.size());
    EXPECT_STREQ(small, "abc");
}

}  // namespace
}  // namespace clienttest
