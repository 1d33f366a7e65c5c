// --salvage on copies of the sample cut inside 16Base and 4Base: the rows
// that decoded are the intact pack's, the rows named as filled come from
// the level below (close to the intact picture, not grey), the run exits
// 1; without --salvage nothing is written, as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/host/support.h"

namespace hosttest {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The first row of "rows N-LAST filled" in the report; -1 when absent.
int firstFilledRow(const std::string& err, int lastRow) {
    const std::string tail = "-" + std::to_string(lastRow) + " filled from level ";
    const size_t end = err.find(tail);
    if (end == std::string::npos) return -1;
    const size_t start = err.rfind("rows ", end);
    return start == std::string::npos ? -1 : std::atoi(err.c_str() + start + 5);
}

struct SalvageCase {
    const char* name;
    size_t (*keep)(size_t packBytes);  // the bytes kept
    int level;                         // the level salvaged
    const char* filled;                // how the report names the rows filled
};

TEST(Salvage, ACutLevelKeepsItsDecodedRowsAndFillsTheRestFromTheLevelBelow) {
    // The sample's 16Base rows come luma first: the cut lies among its
    // chroma rows, so that some rows are whole.
    const SalvageCase cases[] = {
        {"cut inside 16Base", [](size_t n) -> size_t { return n - 200000; }, 5,
         " salvaged, the colour of rows "},
        {"cut inside 4Base", [](size_t n) -> size_t { return n * 35 / 100; }, 4,
         " salvaged, rows "}};
    ScratchDir dir;
    const std::string sample = readFile(OVPCD_TEST_SAMPLE_PACK);
    for (const SalvageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path pack = dir / "CUT.PCD";
        writeFile(pack, sample.substr(0, c.keep(sample.size())));
        const Image intact = readerPicture(OVPCD_TEST_SAMPLE_PACK, c.level);
        const int height = 64 << c.level;
        const std::string level = std::to_string(c.level);

        // Without --salvage: refused, nothing written.
        const fs::path plain = dir / "plain.ppm";
        const RunResult refused =
            host({"convert", pack.string(), "--level", level, "-o", plain.string()}, dir.path());
        EXPECT_EQ(refused.status, 1);
        EXPECT_FALSE(fs::exists(plain));

        for (const char* asked : {level.c_str(), "max"}) {
            SCOPED_TRACE(asked);
            const fs::path out = dir / "salvaged.ppm";
            fs::remove(out);
            const RunResult r = host(
                {"convert", pack.string(), "--level", asked, "--salvage", "-o", out.string()},
                dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, pack.string() + ": level " + level + c.filled)) << r.err;
            EXPECT_TRUE(contains(r.err, "(it is declared but damaged: cut at byte ")) << r.err;
            const int first = firstFilledRow(r.err, height - 1);
            ASSERT_GT(first, 0) << r.err;
            const Image got = readPpm(out);
            ASSERT_EQ(got.width, intact.width);
            ASSERT_EQ(got.height, intact.height);
            const size_t rowBytes = static_cast<size_t>(got.width) * 3;
            const size_t decoded = rowBytes * static_cast<size_t>(first);
            EXPECT_TRUE(std::equal(got.rgb.begin(), got.rgb.begin() + static_cast<ptrdiff_t>(decoded),
                                   intact.rgb.begin()))
                << "the rows that decoded are not the intact pack's";
            // Past the rows the prediction touches, the level below shows.
            const size_t from = rowBytes * static_cast<size_t>(first + 2);
            double difference = 0;
            bool same = true;
            for (size_t i = from; i < got.rgb.size(); ++i) {
                difference += std::abs(int{got.rgb[i]} - int{intact.rgb[i]});
                same = same && got.rgb[i] == intact.rgb[i];
            }
            difference /= static_cast<double>(got.rgb.size() - from);
            EXPECT_FALSE(same) << "the filled rows are the intact ones: nothing was filled";
            EXPECT_LT(difference, 6.0) << "the filled rows are not the level below";
        }
    }
}

}  // namespace
}  // namespace hosttest
