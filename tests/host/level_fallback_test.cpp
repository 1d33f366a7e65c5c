// --level max and all when a listed level does not decode: max writes the
// largest level that does, says so on standard error and still reports the
// failure; all writes every level that decodes. Through a test filter that
// fails the levels it is told to, and through the real filter on a pack
// whose 16Base data is damaged.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/support.h"

namespace hosttest {
namespace {

constexpr size_t kSectorBytes = 2048;
const std::string kReadFailure =
    "the image pack could not be read at this level (damaged or truncated file?) [FLT_ERR_READ]";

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

// The scan finds the damaged level and says why; max must give level 4
// and say that it did, and why.
struct Damage {
    const char* name;
    std::string (*apply)(std::string pack);
    std::string (*reason)(const std::string& damaged);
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
         [](const std::string& damaged) {
             return "cut at byte " + std::to_string(damaged.size());
         }},
        // 64 KiB of row syncs with nothing valid after them, halfway through
        // the 16Base rows.
        {"false_syncs_in_16base",
         [](std::string pack) {
             const size_t at = (data16Offset(pack) + pack.size()) / 2;
             for (size_t i = 0; i < 65536; ++i) pack[at + i] = "\xff\xff\xfe"[i % 3];
             return pack;
         },
         [](const std::string&) -> std::string {
             return "rows missing (its row stream is damaged)";
         }},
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
    const std::string damaged = d.apply(intact);
    writeFile(pack, damaged);
    const Image level4 = readerPicture(OVPCD_TEST_SAMPLE_PACK, 4);
    const std::string lost =
        "level 5 (16Base, 3072x2048) is declared but damaged: " + d.reason(damaged) +
        "; levels present: 0, 1, 2, 3, 4";

    // The header declares 16Base: the damaged level is listed with its
    // reason, and fails the probe.
    const RunResult probe = host({"probe", pack.string()}, dir.path());
    EXPECT_EQ(probe.status, 1);
    EXPECT_TRUE(contains(probe.out, "  level 4: 1536x1024\n")) << probe.out;
    EXPECT_TRUE(contains(probe.out,
                         "  level 5: 3072x2048, declared but damaged: " + d.reason(damaged) + "\n"))
        << probe.out;
    EXPECT_EQ(probe.err, pack.string() + ": " + lost + "\n");

    const RunResult max =
        host({"convert", pack.string(), "--level", "max", "--format", "ppm", "--out-dir", "max"},
             dir.path());
    EXPECT_EQ(listDir(dir / "max"), std::vector<std::string>{"HURT-L4.ppm"});
    // The report line comes first on standard error; the fallback follows,
    // saying which level was written and why.
    const std::string reported = pack.string() + ": level 4 (1536x1024) -> max/HURT-L4.ppm\n";
    EXPECT_EQ(max.out, "");
    ASSERT_EQ(max.err.rfind(reported, 0), 0u) << max.err;
    const Image got = readPpm(dir / "max" / "HURT-L4.ppm");
    EXPECT_EQ(got.width, level4.width);
    EXPECT_EQ(got.height, level4.height);
    EXPECT_TRUE(got.rgb == level4.rgb) << "not the intact pack's level 4";
    EXPECT_EQ(max.status, 1);
    EXPECT_EQ(max.err.substr(reported.size()),
              pack.string() + ": level 5 failed, level 4 written instead: " + lost + "\n");

    const RunResult all =
        host({"convert", pack.string(), "--level", "all", "--format", "ppm", "--out-dir", "all"},
             dir.path());
    EXPECT_EQ(listDir(dir / "all"),
              (std::vector<std::string>{"HURT-L0.ppm", "HURT-L1.ppm", "HURT-L2.ppm", "HURT-L3.ppm",
                                        "HURT-L4.ppm"}));
    EXPECT_EQ(all.status, 1) << all.err;
    EXPECT_TRUE(contains(all.err, pack.string() + ": " + lost + "\n")) << all.err;
    EXPECT_EQ(readFile(dir / "all" / "HURT-L4.ppm"), readFile(dir / "max" / "HURT-L4.ppm"));
}

INSTANTIATE_TEST_SUITE_P(Packs, DamagedLargestLevel, ::testing::ValuesIn(damages()),
                         [](const ::testing::TestParamInfo<Damage>& param) {
                             return std::string(param.param.name);
                         });

struct FailingCase {
    const char* file;  // the test filter fails the levels its name lists
    const char* level;
    std::vector<int> written;
    std::string err;  // after the file's name
};

void PrintTo(const FailingCase& c, std::ostream* os) {
    *os << c.file << " --level " << c.level;
}

class FailingLevels : public ::testing::TestWithParam<FailingCase> {};

TEST_P(FailingLevels, EveryLevelThatDecodesIsWritten) {
    const FailingCase& c = GetParam();
    ScratchDir dir;
    writeFile(dir / c.file, "any");  // the test filter reads no file
    const RunResult r = host({"--filter", OVPCD_TEST_FAILING_LEVELS_FILTER, "convert", c.file,
                              "--level", c.level, "--format", "ppm", "--out-dir", "out", "-j1"},
                             dir.path());
    const std::string stem = fs::path(c.file).stem().string();
    std::vector<std::string> names;
    std::string out;
    for (const int level : c.written) {
        const std::string name = stem + "-L" + std::to_string(level) + ".ppm";
        names.push_back(name);
        const Image image = readPpm(dir / "out" / name);
        const int32_t width = 96 << level;
        const int32_t height = 64 << level;
        EXPECT_EQ(image.width, width) << name;
        EXPECT_EQ(image.height, height) << name;
        EXPECT_TRUE(image.rgb ==
                    std::vector<uint8_t>(image.rgb.size(), static_cast<uint8_t>(20 * level)))
            << name << " is not the picture of level " << level;
        out += std::string(c.file) + ": level " + std::to_string(level) + " (" +
               std::to_string(width) + "x" + std::to_string(height) + ") -> out/" + name + "\n";
    }
    EXPECT_EQ(listDir(dir / "out"), names);
    // Standard error holds the report lines, in order, and the failure.
    std::string reports, failures;
    for (size_t start = 0, end; (end = r.err.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = r.err.substr(start, end + 1 - start);
        (contains(line, ") -> out/") ? reports : failures) += line;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(reports, out);
    EXPECT_EQ(failures, c.err.empty() ? std::string() : c.file + (": " + c.err) + "\n");
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Filter, FailingLevels,
    ::testing::Values(
        FailingCase{"WHOLE.PCD", "max", {5}, ""},
        FailingCase{
            "FAIL5.PCD", "max", {4}, "level 5 failed, level 4 written instead: " + kReadFailure},
        FailingCase{
            "FAIL45.PCD", "max", {3}, "level 5 failed, level 3 written instead: " + kReadFailure},
        FailingCase{"FAILALL.PCD", "max", {}, kReadFailure},
        // The cause is the filter's, as its code says it.
        FailingCase{"NOMEM5.PCD",
                    "max",
                    {4},
                    "level 5 failed, level 4 written instead: not enough memory to load the "
                    "picture [FLT_ERR_NO_MEMORY]"},
        // A failed level in the middle keeps none of the others back.
        FailingCase{"FAIL4.PCD", "all", {0, 1, 2, 3, 5}, kReadFailure},
        FailingCase{"FAIL4.PCD", "max", {5}, ""}),
    [](const ::testing::TestParamInfo<FailingCase>& param) {
        return fs::path(param.param.file).stem().string() + "_" + param.param.level;
    });

// Outputs already there are left as they are and counted one by one,
// whichever levels are asked for: each is said where its picture would
// have been written, and the summary counts the pictures.
struct PresentCase {
    const char* file;
    const char* level;
    const char* option;
    std::vector<int> present;  // levels whose output is there before the run
    std::vector<int> written;
    std::string summary;
    int status;
};

void PrintTo(const PresentCase& c, std::ostream* os) {
    *os << c.file << " --level " << c.level << " " << c.option;
}

class PresentOutputs : public ::testing::TestWithParam<PresentCase> {};

TEST_P(PresentOutputs, AreKeptAndCountedPictureByPicture) {
    const PresentCase& c = GetParam();
    ScratchDir dir;
    writeFile(dir / c.file, "any");
    fs::create_directories(dir / "out");
    const std::string stem = fs::path(c.file).stem().string();
    auto name = [&](int level) { return stem + "-L" + std::to_string(level) + ".ppm"; };
    for (const int level : c.present) writeFile(dir / "out" / name(level), "older");
    const RunResult r =
        host({"--filter", OVPCD_TEST_FAILING_LEVELS_FILTER, "convert", c.file, "--level", c.level,
              c.option, "--format", "ppm", "--out-dir", "out", "-j1"},
             dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    // -n is --skip-existing.
    const std::string note = " exists, skipped (--skip-existing)\n";
    size_t said = 0;  // the lines come in the order of the levels
    for (const int level : c.present) {
        EXPECT_EQ(readFile(dir / "out" / name(level)), "older") << name(level);
        const std::string line = std::string(c.file) + ": level " + std::to_string(level) +
                                 ": out/" + name(level) + note;
        const size_t at = r.err.find(line);
        ASSERT_NE(at, std::string::npos) << line << r.err;
        EXPECT_GE(at, said) << line << r.err;
        said = at;
    }
    for (const int level : c.written)
        EXPECT_EQ(readPpm(dir / "out" / name(level)).width, 96 << level);
    EXPECT_EQ(listDir(dir / "out").size(), c.present.size() + c.written.size());
    std::string summary;
    withoutSummary(r.err, &summary);
    EXPECT_EQ(summary, c.summary + ", " + std::to_string(c.status) + " failed") << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Filter, PresentOutputs,
    ::testing::Values(
        PresentCase{
            "WHOLE.PCD", "all", "-n", {1, 3}, {0, 2, 4, 5}, "4 written, 2 skipped (present)", 0},
        PresentCase{"WHOLE.PCD",
                    "all",
                    "--skip-existing",
                    {0, 1, 2, 3, 4, 5},
                    {},
                    "0 written, 6 skipped (present)",
                    0},
        // A level that fails keeps neither the kept nor the written ones
        // from being counted.
        PresentCase{
            "FAIL4.PCD", "all", "-n", {5}, {0, 1, 2, 3}, "4 written, 1 skipped (present)", 1},
        PresentCase{
            "WHOLE.PCD", "max", "--skip-existing", {5}, {}, "0 written, 1 skipped (present)", 0},
        PresentCase{"WHOLE.PCD", "2", "-n", {2}, {}, "0 written, 1 skipped (present)", 0},
        PresentCase{"FROM2.PCD", "min", "-n", {2}, {}, "0 written, 1 skipped (present)", 0}),
    [](const ::testing::TestParamInfo<PresentCase>& param) {
        std::string name = fs::path(param.param.file).stem().string() + "_" + param.param.level;
        return name + (std::string(param.param.option) == "-n" ? "_no_clobber" : "_skip_existing");
    });

}  // namespace
}  // namespace hosttest
