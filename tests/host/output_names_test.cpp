// Disc after disc into one folder, as an archivist converts a box of them:
// a picture that is there is never replaced unasked (kept, named, exit 1),
// --overwrite replaces it, -n keeps it without failing, and --name gives
// every disc its own names, checked before anything is written. convert
// writes the largest level by default.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/support.h"

namespace hosttest {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::vector<std::string> plasma(int seed) {
    return {"-seed", std::to_string(seed), "-size", "384x256", "plasma:fractal"};
}

void expectReaderPicture(const fs::path& png, const fs::path& pack, int32_t level) {
    const Image got = readPng(png);
    const Image want = readerPicture(pack, level);
    ASSERT_EQ(got.width, want.width) << png;
    ASSERT_EQ(got.height, want.height) << png;
    EXPECT_TRUE(got.rgb == want.rgb) << png << " is not the picture of " << pack;
}

// Two discs as a drive gives them, one after the other: the same names,
// other pictures; the first also holds a second pack.
struct TwoDiscs {
    explicit TwoDiscs(const ScratchDir& dir) {
        fs::create_directories(dir / "disc1/PHOTO_CD/IMAGES");
        fs::create_directories(dir / "disc2/PHOTO_CD/IMAGES");
        makePack(dir / "disc1/PHOTO_CD/IMAGES/IMG0001.PCD", plasma(71));
        makePack(dir / "disc1/PHOTO_CD/IMAGES/IMG0002.PCD", plasma(72));
        makePack(dir / "disc2/PHOTO_CD/IMAGES/IMG0001.PCD", plasma(73));
    }
};

TEST(DiscAfterDisc, TheSecondDiscKeepsTheFirstDiscsPicturesAndSaysSo) {
    ScratchDir dir;
    TwoDiscs discs(dir);
    const RunResult first = host({"convert", "disc1", "--out-dir", "OUT"}, dir.path());
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string before = readFile(dir / "OUT/IMG0001-L3.png");

    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "-q" : "");
        std::vector<std::string> args{"convert", "disc2", "--out-dir", "OUT"};
        if (quiet) args.push_back("-q");
        const RunResult second = host(args, dir.path());
        EXPECT_EQ(second.status, 1) << second.err;
        EXPECT_TRUE(contains(second.err, "OUT/IMG0001-L3.png exists, kept")) << second.err;
        EXPECT_EQ(readFile(dir / "OUT/IMG0001-L3.png"), before);
    }

    const RunResult skipping = host({"convert", "-n", "disc2", "--out-dir", "OUT"}, dir.path());
    EXPECT_EQ(skipping.status, 0) << skipping.err;
    EXPECT_TRUE(contains(skipping.err, "0 written, 1 skipped (present)")) << skipping.err;
    EXPECT_EQ(readFile(dir / "OUT/IMG0001-L3.png"), before);

    const RunResult replacing =
        host({"convert", "--overwrite", "disc2", "--out-dir", "OUT"}, dir.path());
    EXPECT_EQ(replacing.status, 0) << replacing.err;
    expectReaderPicture(dir / "OUT/IMG0001-L3.png", dir / "disc2/PHOTO_CD/IMAGES/IMG0001.PCD", 3);

    // -o names one existing file: kept the same way.
    const std::string replaced = readFile(dir / "OUT/IMG0001-L3.png");
    const RunResult named = host(
        {"convert", "disc1/PHOTO_CD/IMAGES/IMG0001.PCD", "-o", "OUT/IMG0001-L3.png"}, dir.path());
    EXPECT_EQ(named.status, 1) << named.err;
    EXPECT_EQ(readFile(dir / "OUT/IMG0001-L3.png"), replaced);

    const RunResult both = host({"convert", "--overwrite", "-n", "disc2"}, dir.path());
    EXPECT_EQ(both.status, 2) << both.err;
}

TEST(DiscAfterDisc, NamedByTheirDiscBothDiscsPicturesAreThere) {
    ScratchDir dir;
    TwoDiscs discs(dir);
    for (const char* disc : {"disc1", "disc2"}) {
        const RunResult r = host(
            {"convert", disc, "--out-dir", "OUT", "--name", "{disc}/{stem}-{level}"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(listDir(dir / "OUT"), (std::vector<std::string>{"disc1", "disc2"}));
    EXPECT_EQ(listDir(dir / "OUT/disc1"),
              (std::vector<std::string>{"IMG0001-3.png", "IMG0002-3.png"}));
    expectReaderPicture(dir / "OUT/disc1/IMG0001-3.png", dir / "disc1/PHOTO_CD/IMAGES/IMG0001.PCD",
                        3);
    expectReaderPicture(dir / "OUT/disc2/IMG0001-3.png", dir / "disc2/PHOTO_CD/IMAGES/IMG0001.PCD",
                        3);
}

TEST(DiscAfterDisc, EveryPlaceholderTakesItsValue) {
    ScratchDir dir;
    TwoDiscs discs(dir);
    const RunResult r = host({"convert", "disc1", "--level", "all", "--format", "ppm", "--out-dir",
                              "OUT", "--name", "{disc}-{n}/{stem}_{size}_L{level}.{ext}"},
                             dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listDir(dir / "OUT"), (std::vector<std::string>{"disc1-0001", "disc1-0002"}));
    EXPECT_EQ(listDir(dir / "OUT/disc1-0002"),
              (std::vector<std::string>{"IMG0002_192x128_L1.ppm", "IMG0002_384x256_L2.ppm",
                                        "IMG0002_768x512_L3.ppm", "IMG0002_96x64_L0.ppm"}));
}

// A template that would write outside the output folder, or that makes
// no sense for these inputs, is refused before anything is written.
TEST(DiscAfterDisc, ATemplateThatCannotWorkIsRefusedBeforeAnythingIsWritten) {
    ScratchDir dir;
    TwoDiscs discs(dir);
    writeFile(dir / "LOOSE.PCD", readFile(dir / "disc1/PHOTO_CD/IMAGES/IMG0001.PCD"));
    const struct {
        std::vector<std::string> operands;
        std::string name;
        std::string said;
    } cases[] = {
        {{"disc1"}, "../{stem}", "would lead out of the folder"},
        {{"disc1"}, "a/../../{stem}", "would lead out of the folder"},
        {{"disc1"}, "/tmp/{stem}", "an absolute path"},
        {{"disc1"}, "a//{stem}", "an empty folder name"},
        {{"disc1"}, "{disc}/", "the file's own name is missing"},
        {{"disc1"}, "{level}/{stem}", "belong in the file's own name"},
        {{"disc1"}, "{stem}-{colour}", "unknown placeholder {colour}"},
        {{"disc1"}, "{stem", "without its '}'"},
        {{"disc1"}, "{disc}", "would get the same output name"},
        {{"disc1", "disc2"}, "{stem}-{level}", "would get the same output name"},
        {{"LOOSE.PCD"}, "{disc}-{stem}", "on no disc"},
        {{"LOOSE.PCD"}, "{n}", "ends in no number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"convert", "--out-dir", "OUT", "--name", c.name};
        args.insert(args.end(), c.operands.begin(), c.operands.end());
        const RunResult r = host(args, dir.path());
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
        EXPECT_FALSE(fs::exists(dir / "OUT")) << "written before the template was checked";
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "IMG0001-L3.png"));
    }
    const RunResult all =
        host({"convert", "disc1", "--level", "all", "--name", "{disc}/{stem}"}, dir.path());
    EXPECT_EQ(all.status, 2) << all.err;
    EXPECT_TRUE(contains(all.err, "put {level} or {size}")) << all.err;
}

// The full picture unless asked otherwise: the sample holds all six
// levels, and --level base gives the picture of the old default.
TEST(DefaultLevel, ConvertWritesTheLargestLevelAndBaseOnRequest) {
    ScratchDir dir;
    const RunResult largest = host({"convert", OVPCD_TEST_SAMPLE_PACK}, dir.path());
    ASSERT_EQ(largest.status, 0) << largest.err;
    EXPECT_TRUE(contains(largest.err, "level 5 (3072x2048)")) << largest.err;
    expectReaderPicture(dir / "IMG0001-L5.png", OVPCD_TEST_SAMPLE_PACK, 5);

    const RunResult base = host({"convert", OVPCD_TEST_SAMPLE_PACK, "--level", "base"}, dir.path());
    ASSERT_EQ(base.status, 0) << base.err;
    expectReaderPicture(dir / "IMG0001-L3.png", OVPCD_TEST_SAMPLE_PACK, 3);
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"IMG0001-L3.png", "IMG0001-L5.png"}));
}

// As the tools before it: the last of two or more operands is the output
// when it has an output extension and is no pack and no folder.
TEST(OutputOperand, TheLastOperandWithAnOutputExtensionIsTheOutput) {
    ScratchDir dir;
    makePack(dir / "A.PCD", plasma(91));
    makePack(dir / "B.PCD", plasma(92));
    const RunResult png = host({"convert", "A.PCD", "picture.png"}, dir.path());
    ASSERT_EQ(png.status, 0) << png.err;
    expectReaderPicture(dir / "picture.png", dir / "A.PCD", 3);
    const RunResult ppm = host({"convert", "A.PCD", "small.ppm", "--level", "1"}, dir.path());
    ASSERT_EQ(ppm.status, 0) << ppm.err;
    EXPECT_EQ(readPpm(dir / "small.ppm").rgb, readerPicture(dir / "A.PCD", 1).rgb);
    // Already there: kept as any output is.
    const RunResult again = host({"convert", "B.PCD", "picture.png"}, dir.path());
    EXPECT_EQ(again.status, 1) << again.err;
    expectReaderPicture(dir / "picture.png", dir / "A.PCD", 3);
    EXPECT_EQ(listDir(dir.path()),
              (std::vector<std::string>{"A.PCD", "B.PCD", "picture.png", "small.ppm"}));

    // Two inputs and an output: one output names one picture.
    const RunResult two = host({"convert", "A.PCD", "B.PCD", "both.png"}, dir.path());
    EXPECT_EQ(two.status, 2) << two.err;
    EXPECT_TRUE(contains(two.err, "the last operand both.png is taken as the output file"))
        << two.err;

    // A pack named like a picture, and a disc folder named so, are inputs.
    fs::copy_file(dir / "B.PCD", dir / "packed.png");
    fs::create_directories(dir / "disc.png/PHOTO_CD/IMAGES");
    fs::copy_file(dir / "B.PCD", dir / "disc.png/PHOTO_CD/IMAGES/IMG0009.PCD");
    const RunResult inputs =
        host({"convert", "A.PCD", "packed.png", "disc.png", "--out-dir", "out"}, dir.path());
    ASSERT_EQ(inputs.status, 0) << inputs.err;
    EXPECT_EQ(listDir(dir / "out"),
              (std::vector<std::string>{"A-L3.png", "disc.png", "packed-L3.png"}));
}

}  // namespace
}  // namespace hosttest
