// Copies of the six-level sample pack cut short, as from a damaged disc,
// through pcdhost: probe lists exactly the levels the cut file still holds
// whole, `convert --level N` gives each of them with the intact pack's
// pixels, and the first level past the cut is refused, leaving no picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/support.h"

namespace hosttest {
namespace {

std::vector<uint8_t> samplePack() {
    const std::string bytes = readFile(OVPCD_TEST_SAMPLE_PACK);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The first bit of the last place in bytes [from, to) where the 40 bits of
// pattern start, at any bit position; 0 when there is none.
uint64_t lastBitPattern(const std::vector<uint8_t>& bytes, uint64_t from, uint64_t to,
                        uint64_t pattern) {
    uint64_t found = 0;
    uint64_t window = 0;
    constexpr uint64_t kMask = (uint64_t{1} << 40) - 1;
    for (uint64_t bit = from * 8; bit < to * 8; ++bit) {
        window = ((window << 1) | ((bytes[bit / 8] >> (7 - bit % 8)) & 1u)) & kMask;
        if (bit + 1 >= from * 8 + 40 && window == pattern) found = bit + 1 - 40;
    }
    return found;
}

// Where the sample's coded levels end, found in its bytes: each ends with a
// sync (0xFFFFFE) and a row header naming the level's height, 1024 (0x0800
// with the header's unused low bit) or 2048 (0x1000). The 4Base part ends
// before the stop sector at 0xE03; the 16Base rows start 14 sectors after it.
struct Ends {
    uint64_t marker4Bit = 0;  // the first bit of the 4Base end marker
    uint64_t marker16Bit = 0;  // the first bit of the 16Base end marker
    uint64_t rows16 = 0;  // the first byte of the 16Base rows
};

const Ends& ends() {
    static const Ends found = [] {
        const std::vector<uint8_t> pack = samplePack();
        const uint64_t stop = (uint64_t{pack[0xE03]} << 8) | pack[0xE04];
        Ends e;
        e.marker4Bit = lastBitPattern(pack, 389 * 2048, stop * 2048, 0xFFFFFE0800);
        e.rows16 = (stop + 14) * 2048;
        e.marker16Bit = lastBitPattern(pack, e.rows16, pack.size(), 0xFFFFFE1000);
        return e;
    }();
    return found;
}

struct Cut {
    const char* name;
    uint64_t (*at)(uint64_t packBytes);
    int highest;  // the largest level left whole; -1: none
};

void PrintTo(const Cut& c, std::ostream* os) {
    *os << c.name;
}

uint64_t byteOf(uint64_t bit) {
    return (bit + 7) / 8;
}

const Cut kCuts[] = {
    {"inside_base16", [](uint64_t) -> uint64_t { return 30000; }, -1},
    {"at_base4_start", [](uint64_t) -> uint64_t { return 47104; }, 1},
    {"inside_base", [](uint64_t) -> uint64_t { return 400000; }, 2},
    {"inside_4base_rows",
     [](uint64_t) -> uint64_t { return (389 * 2048 + ends().marker4Bit / 8) / 2; }, 3},
    // The rows whole, the end marker's last byte lost.
    {"in_4base_end_marker", [](uint64_t) -> uint64_t { return byteOf(ends().marker4Bit + 40) - 1; },
     4},
    {"inside_16base_rows",
     [](uint64_t) -> uint64_t { return (ends().rows16 + ends().marker16Bit / 8) / 2; }, 4},
    {"last_16base_row_byte_lost",
     [](uint64_t) -> uint64_t { return byteOf(ends().marker16Bit) - 1; }, 4},
    {"one_byte_short", [](uint64_t n) -> uint64_t { return n - 1; }, 5},
};

class DamagedPacks : public ::testing::TestWithParam<Cut> {};

TEST_P(DamagedPacks, ProbeListsTheWholeLevelsAndEachConvertsToTheIntactPixels) {
    const Cut& c = GetParam();
    ASSERT_GT(ends().marker4Bit, 0u) << "no 4Base end marker found in the sample";
    ASSERT_GT(ends().marker16Bit, ends().marker4Bit) << "no 16Base end marker found in the sample";
    ScratchDir dir;
    const std::vector<uint8_t> whole = samplePack();
    const uint64_t at = c.at(whole.size());
    ASSERT_LT(at, whole.size());
    SCOPED_TRACE("cut at byte " + std::to_string(at));
    const fs::path intact = dir / "INTACT.PCD";
    const fs::path cut = dir / "CUT.PCD";
    writeFile(intact, std::string(whole.begin(), whole.end()));
    writeFile(cut, std::string(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(at)));

    const RunResult probe = host({"probe", cut.string()}, dir.path());
    if (c.highest < 0) {
        EXPECT_EQ(probe.status, 1);
        EXPECT_NE(probe.err.find("[FLT_ERR_READ]"), std::string::npos) << probe.err;
        return;
    }
    // The header declares 16Base: each level past the cut is listed as
    // declared but damaged, where the file ends, and fails the probe.
    const std::string cutAt = "cut at byte " + std::to_string(at);
    EXPECT_EQ(probe.status, c.highest < 5 ? 1 : 0) << probe.err;
    std::string listed =
        cut.string() + ": Photo CD image pack, " + std::to_string(c.highest + 1) + " levels\n";
    for (int level = 0; level <= 5; ++level) {
        listed += "  level " + std::to_string(level) + ": " + std::to_string(96 << level) + "x" +
                  std::to_string(64 << level) +
                  (level > c.highest ? ", declared but damaged: " + cutAt : std::string()) + "\n";
    }
    EXPECT_EQ(probe.out, listed);
    if (c.highest < 5) {
        EXPECT_NE(probe.err.find(cut.string() + ": level 5 (16Base, 3072x2048) is declared but "
                                                "damaged: " + cutAt),
                  std::string::npos)
            << probe.err;
    }

    for (int level = 0; level <= c.highest + 1 && level <= 5; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        const fs::path out = dir / ("L" + std::to_string(level) + ".ppm");
        const RunResult r = host({"convert", cut.string(), "--level", std::to_string(level),
                                  "--format", "ppm", "-o", out.string()},
                                 dir.path());
        if (level > c.highest) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(cut.string() + ": level " + std::to_string(level)),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("is declared but damaged: " + cutAt + "; levels present: "),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("; --level max writes level " + std::to_string(c.highest) +
                                 ", the largest whole level"),
                      std::string::npos)
                << r.err;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const Image got = readPpm(out);
        const Image want = readerPicture(intact, level);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_TRUE(got.rgb == want.rgb) << "not the intact pack's picture";
    }
}

// Sets the 16 bits of a row header that start at `bit`.
void writeHeader(std::vector<uint8_t>& bytes, uint64_t bit, uint16_t header) {
    for (unsigned i = 0; i < 16; ++i) {
        const auto mask = static_cast<uint8_t>(0x80u >> ((bit + i) % 8));
        uint8_t& b = bytes[static_cast<size_t>((bit + i) / 8)];
        b = ((header >> (15 - i)) & 1u) != 0 ? static_cast<uint8_t>(b | mask)
                                              : static_cast<uint8_t>(b & ~mask);
    }
}

// An end marker whose row number was damaged, every row before it intact:
// the picture is all there, and 16Base converts to the intact pack's bytes.
TEST(DamagedEndMarker, EveryRowIntactConvertsTo16BaseAsTheIntactPack) {
    ASSERT_GT(ends().marker4Bit, 0u);
    ASSERT_GT(ends().marker16Bit, ends().marker4Bit);
    struct Case {
        const char* name;
        bool of4Base;
        uint16_t header;  // plane in bits 15-14, the row number in bits 13-1
    };
    const Case cases[] = {
        {"16Base marker, a row past the height", false, 3000 << 1},
        {"16Base marker, plane 1", false, (1u << 14) | (2048u << 1)},
        {"16Base marker, the largest row number", false, 0x1FFF << 1},
        {"4Base marker, a row past the height", true, 3000 << 1},
        {"4Base marker, plane 1", true, (1u << 14) | (1024u << 1)},
    };
    ScratchDir dir;
    const std::vector<uint8_t> whole = samplePack();
    const fs::path intact = dir / "INTACT.PCD";
    writeFile(intact, std::string(whole.begin(), whole.end()));
    const Image want = readerPicture(intact, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> pack = whole;
        writeHeader(pack, (c.of4Base ? ends().marker4Bit : ends().marker16Bit) + 24, c.header);
        const fs::path damaged = dir / "MARKER.PCD";
        writeFile(damaged, std::string(pack.begin(), pack.end()));
        const fs::path out = dir / "L5.ppm";
        fs::remove(out);
        const RunResult r = host(
            {"convert", damaged.string(), "--level", "5", "--format", "ppm", "-o", out.string()},
            dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const Image got = readPpm(out);
        EXPECT_EQ(got.width, want.width);
        EXPECT_TRUE(got.rgb == want.rgb) << "not the intact pack's picture";
    }
}

INSTANTIATE_TEST_SUITE_P(Sample, DamagedPacks, ::testing::ValuesIn(kCuts),
                         [](const ::testing::TestParamInfo<Cut>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
}  // namespace hosttest
