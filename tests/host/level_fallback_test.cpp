// --level max and all on a pack whose largest level is listed but does not
// decode (its 16Base data damaged): max writes the next level down that
// decodes, says so on standard error and still reports the failure; all
// writes every level that decodes.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/support.h"

namespace hosttest {
namespace {

constexpr size_t kSectorBytes = 2048;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Byte offset of the first 16Base row: 14 sectors after the 4Base stop
// sector, which the header keeps big-endian at 0xE03.
size_t data16Offset(const std::string& pack) {
    const size_t stop =
        static_cast<uint8_t>(pack[0xE03]) * 256u + static_cast<uint8_t>(pack[0xE04]);
    return (stop + 14) * kSectorBytes;
}

struct Damage {
    const char* name;
    std::string (*apply)(std::string pack);
    bool alwaysListed;  // every sector is still there, so level 5 stays listed
};

void PrintTo(const Damage& d, std::ostream* os) {
    *os << d.name;
}

const std::vector<Damage>& damages() {
    static const std::vector<Damage> cases{
        // Cut halfway through the 16Base rows.
        {"cut_in_16base",
         [](std::string pack) {
             pack.resize((data16Offset(pack) + pack.size()) / 2);
             return pack;
         },
         false},
        // 64 KiB of row syncs with nothing valid after them, halfway through
        // the 16Base rows.
        {"false_syncs_in_16base",
         [](std::string pack) {
             const size_t at = (data16Offset(pack) + pack.size()) / 2;
             for (size_t i = 0; i < 65536; ++i) pack[at + i] = "\xff\xff\xfe"[i % 3];
             return pack;
         },
         true},
    };
    return cases;
}

class DamagedLargestLevel : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedLargestLevel, MaxFallsBackAndAllWritesTheRest) {
    const Damage& d = GetParam();
    ScratchDir dir;
    const std::string intact = readFile(OVPCD_TEST_SAMPLE_PACK);
    ASSERT_GT(intact.size(), data16Offset(intact) + 2 * 65536);
    const fs::path pack = dir / "HURT.PCD";
    writeFile(pack, d.apply(intact));
    const Image level4 = readerPicture(OVPCD_TEST_SAMPLE_PACK, 4);

    const RunResult probe = host({"probe", pack.string()}, dir.path());
    ASSERT_EQ(probe.status, 0) << probe.err;
    ASSERT_TRUE(contains(probe.out, "  level 4: 1536x1024\n")) << probe.out;
    const bool listed = contains(probe.out, "  level 5: 3072x2048\n");
    if (d.alwaysListed) {
        ASSERT_TRUE(listed) << probe.out;
    }
    SCOPED_TRACE(listed ? "level 5 listed" : "level 5 not listed");

    const RunResult max =
        host({"convert", pack.string(), "--level", "max", "--format", "ppm", "--out-dir", "max"},
             dir.path());
    EXPECT_EQ(listDir(dir / "max"), std::vector<std::string>{"HURT-L4.ppm"});
    EXPECT_EQ(max.out, pack.string() + ": level 4 (1536x1024) -> max/HURT-L4.ppm\n");
    const Image got = readPpm(dir / "max" / "HURT-L4.ppm");
    EXPECT_EQ(got.width, level4.width);
    EXPECT_EQ(got.height, level4.height);
    EXPECT_TRUE(got.rgb == level4.rgb) << "not the intact pack's level 4";
    if (listed) {
        EXPECT_EQ(max.status, 1);
        EXPECT_EQ(max.err, pack.string() +
                               ": level 5 failed, level 4 written instead: the image pack could "
                               "not be read at this level (damaged or truncated file?) "
                               "[FLT_ERR_READ]\n");
    } else {
        EXPECT_EQ(max.status, 0);
        EXPECT_EQ(max.err, "");
    }

    const RunResult all =
        host({"convert", pack.string(), "--level", "all", "--format", "ppm", "--out-dir", "all"},
             dir.path());
    EXPECT_EQ(listDir(dir / "all"),
              (std::vector<std::string>{"HURT-L0.ppm", "HURT-L1.ppm", "HURT-L2.ppm", "HURT-L3.ppm",
                                        "HURT-L4.ppm"}));
    EXPECT_EQ(all.status, listed ? 1 : 0) << all.err;
    EXPECT_EQ(contains(all.err, pack.string() + ": ") && contains(all.err, "[FLT_ERR_READ]"),
              listed)
        << all.err;
    EXPECT_EQ(readFile(dir / "all" / "HURT-L4.ppm"), readFile(dir / "max" / "HURT-L4.ppm"));
}

INSTANTIATE_TEST_SUITE_P(Packs, DamagedLargestLevel, ::testing::ValuesIn(damages()),
                         [](const ::testing::TestParamInfo<Damage>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace hosttest
