// --salvage on copies of the sample cut inside 16Base and 4Base: the rows
// that decoded are the intact pack's, the rows named as filled come from
// the level below (close to the intact picture, not grey), the run exits
// 1; without --salvage nothing is written, as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/pcdlib/coded/hires.h"
#include "platform/pcdlib/pcdlib_deep.h"
#include "platform/pcdlib/reader/reader.h"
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
            const RunResult r =
                host({"convert", pack.string(), "--level", asked, "--salvage", "-o", out.string()},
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
            EXPECT_TRUE(std::equal(got.rgb.begin(),
                                   got.rgb.begin() + static_cast<ptrdiff_t>(decoded),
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

// Luma of rows top..bottom-1 of the handle's level, before any colour.
std::vector<uint8_t> lumaRows(PcdImage& image, int32_t width, int32_t top, int32_t bottom) {
    std::vector<uint8_t> ycc(static_cast<size_t>(width) * 3 * static_cast<size_t>(bottom - top));
    const LevelRect rect{static_cast<int16_t>(top), 0, static_cast<int16_t>(bottom),
                         static_cast<int16_t>(width)};
    EXPECT_EQ(pcd::readYcc(image, rect, ycc.data(), 3 * static_cast<ptrdiff_t>(width)), pcd::kOk);
    std::vector<uint8_t> luma(ycc.size() / 3);
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = ycc[3 * i];
    return luma;
}

// In the library: a 4Base cut part way keeps its decoded rows' luma, and
// each row flagged filled holds Base's luma grown by the decoder's rule.
TEST(Salvage, FilledRowsAreTheDecodersPredictionFromTheLevelBelow) {
    ScratchDir dir;
    const std::string sample = readFile(OVPCD_TEST_SAMPLE_PACK);
    const fs::path cut = dir / "CUT4.PCD";
    writeFile(cut, sample.substr(0, sample.size() * 35 / 100));
    PcdHandle handle = nullptr;
    ASSERT_EQ(PcdOpen(cut.c_str(), &handle), pcd::kOk);
    EXPECT_EQ(PcdSelectLevel(handle, 4), pcd::kCorrupt) << "the cut level reads whole";
    std::vector<uint8_t> filled(1024, 9);
    ASSERT_EQ(PcdSelectSalvaged(handle, 4, filled.data()), pcd::kOk);
    const std::vector<uint8_t> salvaged = lumaRows(*handle, 1536, 0, 1024);
    ASSERT_EQ(PcdSelectLevel(handle, 3), pcd::kOk);
    const std::vector<uint8_t> base = lumaRows(*handle, 768, 0, 512);
    PcdClose(handle);

    PcdHandle whole = nullptr;
    ASSERT_EQ(PcdOpen(OVPCD_TEST_SAMPLE_PACK, &whole), pcd::kOk);
    ASSERT_EQ(PcdSelectLevel(whole, 4), pcd::kOk);
    const std::vector<uint8_t> intact = lumaRows(*whole, 1536, 0, 1024);
    PcdClose(whole);

    std::vector<uint8_t> predicted(static_cast<size_t>(1536) * 1024);
    std::copy(base.begin(), base.end(), predicted.end() - static_cast<ptrdiff_t>(base.size()));
    std::vector<uint8_t> rows(1536);
    pcd::hires::upsample2xInPlace(predicted.data(), 768, 512, rows.data());
    int filledRows = 0;
    for (size_t r = 0; r < 1024; ++r) {
        ASSERT_LE(filled[r], 1) << "a 4Base row is its own or filled, row " << r;
        const auto from = static_cast<ptrdiff_t>(r * 1536);
        const std::vector<uint8_t>& want = filled[r] != 0 ? predicted : intact;
        EXPECT_TRUE(std::equal(salvaged.begin() + from, salvaged.begin() + from + 1536,
                               want.begin() + from))
            << "row " << r << (filled[r] != 0 ? " is not the prediction" : " is not its own");
        filledRows += filled[r];
    }
    EXPECT_GT(filledRows, 0);
    EXPECT_LT(filledRows, 1024);
}

}  // namespace
}  // namespace hosttest
