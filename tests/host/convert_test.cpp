// pcdhost end to end on packs that ImageMagick writes: what it converts is
// exactly what the image-pack reader delivers, at every level and in every
// orientation, upright on screen, and the same whether files go in parallel
// or one by one; probe and info say what the pack holds.
#include <algorithm>
#include <array>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/support.h"

namespace hosttest {
namespace {

constexpr int32_t kLevels = 4;  // ImageMagick writes the levels 0 to 3

std::vector<std::string> plasma(int seed, const char* size) {
    return {"-seed", std::to_string(seed), "-size", size, "plasma:fractal"};
}

// Four quadrants of plain colours: red, lime / blue, yellow.
std::vector<std::string> quadrants(int width, int height) {
    const int w = width / 2;
    const int h = height / 2;
    auto rect = [](int x0, int y0, int x1, int y1) {
        return "rectangle " + std::to_string(x0) + "," + std::to_string(y0) + " " +
               std::to_string(x1) + "," + std::to_string(y1);
    };
    return {"-size",
            std::to_string(width) + "x" + std::to_string(height),
            "xc:white",
            "-fill",
            "red",
            "-draw",
            rect(0, 0, w - 1, h - 1),
            "-fill",
            "lime",
            "-draw",
            rect(w, 0, width - 1, h - 1),
            "-fill",
            "blue",
            "-draw",
            rect(0, h, w - 1, height - 1),
            "-fill",
            "yellow",
            "-draw",
            rect(w, h, width - 1, height - 1)};
}

void expectSamePicture(const Image& got, const Image& want, const std::string& what) {
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    ASSERT_EQ(got.rgb.size(), want.rgb.size()) << what;
    const auto mismatch = std::mismatch(got.rgb.begin(), got.rgb.end(), want.rgb.begin());
    if (mismatch.first != got.rgb.end()) {
        const size_t at = static_cast<size_t>(mismatch.first - got.rgb.begin()) / 3;
        FAIL() << what << ": first differing pixel at x " << at % static_cast<size_t>(got.width)
               << ", y " << at / static_cast<size_t>(got.width);
    }
}

struct OrientationCase {
    const char* name;
    bool portrait;   // ImageMagick gets a portrait picture and turns the pack itself
    int patchBits;   // -1: keep what ImageMagick wrote
    int32_t width3;  // the converted size at level 3
    int32_t height3;
};

void PrintTo(const OrientationCase& c, std::ostream* os) {
    *os << c.name;
}

class ConvertOrientation : public ::testing::TestWithParam<OrientationCase> {};

// Every level in one run, as PNG and as PPM: each picture decodes to the
// reader's pixels, rows top first, in R, G, B order.
TEST_P(ConvertOrientation, EveryLevelIsTheReadersPicture) {
    const OrientationCase& c = GetParam();
    ScratchDir dir;
    const fs::path pack = dir / "PICTURE.PCD";
    makePack(pack, plasma(11, c.portrait ? "256x384" : "384x256"));
    if (c.patchBits >= 0) setOrientationBits(pack, c.patchBits);

    for (const char* format : {"png", "ppm"}) {
        const fs::path out = dir / format;
        const RunResult r = host({"convert", pack.string(), "--level", "all", "--format", format,
                                  "--out-dir", out.string()},
                                 dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        std::string expectedOut;
        std::vector<std::string> expectedNames;
        for (int32_t level = 0; level < kLevels; ++level) {
            const std::string name = "PICTURE-L" + std::to_string(level) + "." + format;
            const int32_t w = c.width3 >> (3 - level);
            const int32_t h = c.height3 >> (3 - level);
            expectedOut += pack.string() + ": level " + std::to_string(level) + " (" +
                           std::to_string(w) + "x" + std::to_string(h) + ") -> " +
                           (out / name).string() + "\n";
            expectedNames.push_back(name);
            const Image want = readerPicture(pack, level);
            ASSERT_EQ(want.width, w);
            ASSERT_EQ(want.height, h);
            const Image got =
                std::string(format) == "png" ? readPng(out / name) : readPpm(out / name);
            expectSamePicture(got, want, std::string(c.name) + " " + name);
        }
        // The report goes to standard error: standard output may carry a picture.
        EXPECT_EQ(r.err, expectedOut);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(listDir(out), expectedNames);
    }
}

INSTANTIATE_TEST_SUITE_P(Packs, ConvertOrientation,
                         ::testing::Values(
                             // Read in strips, top row first.
                             OrientationCase{"upright", false, -1, 768, 512},
                             // The rest come as one whole-image block, bottom row first.
                             OrientationCase{"portrait", true, -1, 512, 768},
                             OrientationCase{"halfturn", false, 2, 768, 512},
                             OrientationCase{"clockwise", false, 3, 512, 768}),
                         [](const ::testing::TestParamInfo<OrientationCase>& param) {
                             return std::string(param.param.name);
                         });

// Not the reader's word but the picture's: a landscape and a portrait
// picture both come out the way ImageMagick was given them, at the
// filter's default level (the largest of these packs).
TEST(ConvertUpright, QuadrantsStayWhereTheyWereDrawn) {
    struct Shape {
        const char* name;
        int width;
        int height;
    };
    for (const Shape shape : {Shape{"WIDE", 768, 512}, Shape{"TALL", 512, 768}}) {
        SCOPED_TRACE(shape.name);
        ScratchDir dir;
        const fs::path pack = dir / (std::string(shape.name) + ".PCD");
        makePack(pack, quadrants(shape.width, shape.height));
        const RunResult r = host({"convert", pack.string()}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const Image got = readPng(dir / (std::string(shape.name) + "-L3.png"));
        ASSERT_EQ(got.width, shape.width);
        ASSERT_EQ(got.height, shape.height);
        const int32_t w = got.width / 2;
        const int32_t h = got.height / 2;
        const int32_t m = 24;  // keep clear of the blurred borders
        const std::array<std::array<int32_t, 4>, 4> boxes{{{m, m, w - m, h - m},
                                                           {w + m, m, 2 * w - m, h - m},
                                                           {m, h + m, w - m, 2 * h - m},
                                                           {w + m, h + m, 2 * w - m, 2 * h - m}}};
        const std::array<std::array<double, 3>, 4> colours{
            {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}}};
        // ImageMagick's packs hold these colours brighter than white and
        // outside sRGB (its writer puts white at Y8 = 255 and clips C2), so
        // they come back with their hue but not as the pure colours: each
        // quadrant is told by the drawn colour it lies nearest to.
        for (size_t q = 0; q < 4; ++q) {
            const std::vector<double> mean =
                meanColour(got, boxes[q][0], boxes[q][1], boxes[q][2], boxes[q][3]);
            auto distance = [&mean](const std::array<double, 3>& c) {
                return std::hypot(mean[0] - c[0], mean[1] - c[1], mean[2] - c[2]);
            };
            for (size_t other = 0; other < 4; ++other) {
                if (other == q) continue;
                EXPECT_LT(distance(colours[q]), distance(colours[other]))
                    << "quadrant " << q << " looks like quadrant " << other;
            }
        }
    }
}

TEST(ConvertLevels, MaxIsTheLargestLevelPresent) {
    ScratchDir dir;
    const fs::path pack = dir / "P.PCD";
    makePack(pack, plasma(5, "256x384"));
    const RunResult max =
        host({"convert", pack.string(), "--level", "max", "--out-dir", "max"}, dir.path());
    ASSERT_EQ(max.status, 0) << max.err;
    EXPECT_EQ(listDir(dir / "max"), std::vector<std::string>{"P-L3.png"});
    const RunResult three =
        host({"convert", pack.string(), "--level=3", "-o", "three.png"}, dir.path());
    ASSERT_EQ(three.status, 0) << three.err;
    const std::string bytes = readFile(dir / "max" / "P-L3.png");
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, readFile(dir / "three.png"));

    const RunResult info = host({"info", pack.string(), "--level", "max"}, dir.path());
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find(
                  "level:           3, Base (requested: 3; levels present: 0, 1, 2, 3)\n"),
              std::string::npos)
        << info.out;
}

TEST(Probe, ListsTheLevelsOfEachPackAsDelivered) {
    ScratchDir dir;
    makePack(dir / "A.PCD", plasma(1, "384x256"));
    makePack(dir / "B.PCD", plasma(2, "256x384"));
    const RunResult r = host({"probe", "A.PCD", "B.PCD"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The level list gives the sizes as the pictures come out: the turned
    // pack's levels stand upright, taller than wide.
    EXPECT_EQ(r.out,
              "A.PCD: Photo CD image pack, 4 levels\n"
              "  level 0: 96x64\n  level 1: 192x128\n  level 2: 384x256\n  level 3: 768x512\n"
              "B.PCD: Photo CD image pack, 4 levels, turned 90 degrees counter-clockwise to stand "
              "upright\n"
              "  level 0: 64x96 (turned)\n  level 1: 128x192 (turned)\n"
              "  level 2: 256x384 (turned)\n  level 3: 512x768 (turned)\n");
}

TEST(Info, DescribesThePictureAsItComesAtEachLevel) {
    struct Case {
        const char* source;
        const char* level;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases{
        {"384x256", "1",
         {"level:           1, Base/16 (requested: 1; levels present: 0, 1, 2, 3)",
          "size:            192x128 pixels", "rotation:        none",
          "image size:      73728 bytes", "bits per pixel:  24 (colour)",
          "row order:       top row first (view perspective 1)"}},
        {"256x384", "2",
         {"level:           2, Base/4 (requested: 2; levels present: 0, 1, 2, 3)",
          "size:            256x384 pixels (stored as 384x256)",
          "rotation:        turned 90 degrees counter-clockwise to stand upright",
          "bits per pixel:  24 (colour)", "image size:      294912 bytes",
          "row order:       bottom row first (view perspective 4)"}},
        {"256x384", "",
         {"level:           3, Base (requested: the filter's default; levels present: 0, 1, 2, 3)",
          "size:            512x768 pixels (stored as 768x512)",
          "image size:      1179648 bytes"}},
    };
    ScratchDir dir;
    int n = 0;
    for (const Case& c : cases) {
        const fs::path pack = dir / ("I" + std::to_string(n++) + ".PCD");
        makePack(pack, plasma(n, c.source));
        std::vector<std::string> args{"info", "--verbose", pack.string()};
        if (c.level[0] != 0) {
            args.push_back("--level");
            args.push_back(c.level);
        }
        const RunResult r = host(args, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind("file:            " + pack.string() + "\n", 0), 0u) << r.out;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\nin\n" << r.out;
    }
}

// A progress bar on a terminal, drawn below the report lines and wiped at
// the end; the report itself stays plain lines.
TEST(ConvertProgress, BarOnlyOnATerminal) {
    ScratchDir dir;
    std::vector<std::string> args{"convert", "-j", "2", "--out-dir", "out"};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "T" + std::to_string(i) + ".PCD";
        makePack(dir / name, plasma(40 + i, "192x128"));
        args.push_back(name);
    }
    RunOptions terminal;
    terminal.stderrTerminal = true;
    const RunResult r = host(args, dir.path(), terminal);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("] 1/3 files"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\r[##############################] 3/3 files"), std::string::npos)
        << r.err;
    // Wiped before the closing summary (the terminal turns its newline
    // into CR LF).
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("\r\033\\[K3 written, 0 failed in [0-9.]+ s\r\n$")))
        << "the bar is left on screen: " << r.err;
    EXPECT_EQ(r.out, "");
    // The three report lines sit between the bar's wipes, each whole.
    for (int i = 0; i < 3; ++i) {
        // (the terminal turns each newline into CR LF)
        const std::string line = "\r\033[KT" + std::to_string(i) +
                                 ".PCD: level 3 (768x512) -> out/T" + std::to_string(i) +
                                 "-L3.png\r\n";
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    }
}

// Fifty different packs, landscape and portrait, every level: converted on
// eight threads at once they give the very bytes of a one-by-one run, and
// each picture is the reader's.
TEST(ConvertBatch, FiftyFilesInParallelGiveTheBytesOfOneByOne) {
    ScratchDir dir;
    const fs::path packs = dir / "packs";
    fs::create_directories(packs);
    // One picture, shifted differently for each file; every fifth turned
    // to portrait. One ImageMagick run writes them all.
    std::vector<std::string> args{"-seed", "3", "-size", "192x128", "plasma:fractal"};
    for (int i = 1; i < 50; ++i) {
        args.insert(args.end(), {"(", "-clone", "0", "-roll",
                                 "+" + std::to_string(7 * i) + "+" + std::to_string(5 * i)});
        if (i % 5 == 0) args.insert(args.end(), {"-rotate", "90"});
        args.push_back(")");
    }
    args.insert(args.end(), {"-strip", "+adjoin", "PCD:" + (packs / "F%02d.PCD").string()});
    imagemagick(args);
    std::vector<std::string> files;
    std::vector<std::string> contents;
    for (int i = 0; i < 50; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%02d.PCD", i);
        files.push_back((packs / name).string());
        contents.push_back(readFile(files.back()));
        ASSERT_FALSE(contents.back().empty()) << name;
    }
    std::sort(contents.begin(), contents.end());
    ASSERT_EQ(std::adjacent_find(contents.begin(), contents.end()), contents.end())
        << "two of the packs are the same";

    auto convertAll = [&](const char* jobs, const char* out) {
        std::vector<std::string> a{"convert", "--level", "all", "-j", jobs, "--out-dir", out};
        a.insert(a.end(), files.begin(), files.end());
        return host(a, dir.path());
    };
    const RunResult parallel = convertAll("8", "parallel");
    ASSERT_EQ(parallel.status, 0) << parallel.err;
    // No progress bar when stderr is not a terminal: only the report lines.
    EXPECT_EQ(parallel.err.find('\r'), std::string::npos);
    EXPECT_EQ(parallel.out, "");
    const RunResult sequential = convertAll("1", "sequential");
    ASSERT_EQ(sequential.status, 0) << sequential.err;

    const std::vector<std::string> names = listDir(dir / "parallel");
    ASSERT_EQ(names.size(), 200u);
    ASSERT_EQ(listDir(dir / "sequential"), names);
    for (const std::string& name : names) {
        const std::string bytes = readFile(dir / "parallel" / name);
        ASSERT_EQ(bytes, readFile(dir / "sequential" / name)) << name;
    }
    // Every line of the report, in whatever order the threads finished.
    auto lines = [](const std::string& text) {
        std::vector<std::string> all;
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            all.push_back(text.substr(start, end - start));
        std::sort(all.begin(), all.end());
        return all;
    };
    std::string sequentialOut = sequential.err;
    for (size_t at; (at = sequentialOut.find("sequential/")) != std::string::npos;)
        sequentialOut.replace(at, 11, "parallel/");
    EXPECT_EQ(lines(withoutSummary(parallel.err)), lines(withoutSummary(sequentialOut)));
    for (size_t i = 0; i < files.size(); ++i) {
        for (int32_t level = 0; level < kLevels; ++level) {
            char name[48];
            std::snprintf(name, sizeof name, "F%02zu-L%d.png", i, level);
            expectSamePicture(readPng(dir / "parallel" / name), readerPicture(files[i], level),
                              name);
        }
    }
}

}  // namespace
}  // namespace hosttest
