// The fuzz targets' ground: the small pack must be a sound six-level pack
// (else every damaged copy tests less than it seems), and an edit script's
// damage must be exactly what it says and be undone exactly (else inputs
// would change meaning from one run to the next).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "filter/ovpcd.h"
#include "services/pcdlib.h"
#include "tests/fuzz/fuzz_pack.h"

namespace {

using fuzzpack::DamagedFile;
using fuzzpack::Patch;

std::vector<uint8_t> contents(const DamagedFile& f) {
    std::vector<uint8_t> bytes;
    const int fd = ::open(f.path().c_str(), O_RDONLY);
    if (fd < 0) return bytes;
    uint8_t buffer[1 << 16];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    ::close(fd);
    return bytes;
}

TEST(FuzzPack, EveryLevelOfTheIntactPackReads) {
    DamagedFile f(fuzzpack::makePack());
    PcdHandle h = nullptr;
    ASSERT_EQ(PcdOpen(f.path().c_str(), &h), PCD_STATUS_OK);
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        SCOPED_TRACE(level);
        ASSERT_EQ(PcdSelectLevel(h, level), PCD_STATUS_OK);
        const int32_t width = ovpcd::PCD_LEVEL_LADDER[level].width;
        const int32_t height = ovpcd::PCD_LEVEL_LADDER[level].height;
        std::vector<uint8_t> rows(static_cast<size_t>(width) * 3 * 2);
        const LevelRect r{static_cast<int16_t>(height - 2), 0, static_cast<int16_t>(height),
                          static_cast<int16_t>(width)};
        EXPECT_EQ(PcdReadArea(h, &r, rows.data(), 3 * width), PCD_STATUS_OK);
    }
    PcdClose(h);
}

TEST(FuzzPack, DamageIsAsScriptedAndUndoneExactly) {
    DamagedFile f(fuzzpack::makePack());
    const std::vector<uint8_t>& intact = f.pack().bytes;
    const fuzzpack::Span table4 = f.pack().regions[fuzzpack::kTable4].front();
    const fuzzpack::Span rows16 = f.pack().regions[fuzzpack::kRows16].front();
    const uint64_t signature = f.pack().regions[fuzzpack::kSignature].front().start;
    struct Case {
        const char* what;
        std::vector<uint8_t> script;
        uint64_t length;  // of the damaged copy
        uint64_t keep;  // bytes of the pack still there
        uint64_t patchAt;  // a patched byte inside it, or ~0
        uint8_t value;
    };
    const uint64_t none = ~uint64_t{0};
    auto grown = [&](uint8_t growth) {
        std::vector<uint8_t> s = fuzzpack::scriptHead(3, fuzzpack::kRows16, 10, {});
        s[6] = growth;
        return s;
    };
    const Case cases[] = {
        {"no damage", fuzzpack::scriptHead(0, fuzzpack::kWhole, 0, {}), intact.size(),
         intact.size(), none, 0},
        {"a patch in the 4Base table",
         fuzzpack::scriptHead(0, fuzzpack::kWhole, 0, {{fuzzpack::kTable4, 5, 0xAB}}),
         intact.size(), intact.size(), table4.start + 5, 0xAB},
        {"a place beyond the region wraps inside it",
         fuzzpack::scriptHead(0, fuzzpack::kWhole, 0, {{fuzzpack::kSignature, 16 + 3, 0x51}}),
         intact.size(), intact.size(), signature + 3, 0x51},
        {"a cut inside the 16Base rows and a patch before it",
         fuzzpack::scriptHead(1, fuzzpack::kRows16, 100, {{fuzzpack::kTable4, 0, 0x07}}),
         rows16.start + 100, rows16.start + 100, table4.start, 0x07},
        {"a cut near the end", fuzzpack::scriptHead(2, fuzzpack::kWhole, 4096 + 9, {}),
         intact.size() - 10, intact.size() - 10, none, 0},
        {"a cut and growth with zeros", grown(3),
         rows16.start + 10 + 4 * (fuzzpack::maxGrowth() / 256), rows16.start + 10, none, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The target's own bytes follow the script untouched.
        std::vector<uint8_t> input = c.script;
        input.push_back(0xEE);
        EXPECT_EQ(f.damage(input.data(), input.size()), c.script.size());
        EXPECT_EQ(f.length(), c.length);
        const std::vector<uint8_t> damaged = contents(f);
        ASSERT_EQ(damaged.size(), c.length);
        // Bytes up to the cut are the pack's (or the patch), the rest zeros.
        const uint64_t common = std::min<uint64_t>(c.length, c.keep);
        for (uint64_t i = 0; i < common; ++i) {
            const uint8_t want = i == c.patchAt ? c.value : intact[i];
            if (damaged[i] != want) {
                ADD_FAILURE() << "byte " << i << " is " << int{damaged[i]} << ", not " << int{want};
                break;
            }
        }
        for (uint64_t i = common; i < c.length; i += 4096)
            ASSERT_EQ(damaged[i], 0) << "grown byte " << i;
        f.restore();
        EXPECT_EQ(f.length(), intact.size());
        EXPECT_TRUE(contents(f) == intact);
    }
}

}  // namespace
