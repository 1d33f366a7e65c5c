// Every output format end to end: the file the host writes, read back by
// ImageMagick, holds the pixels the image-pack reader delivers (JPEG close
// to them); 16-bit files hold 16 bits; -o - writes the very bytes of -o FILE
// and nothing else; --version says the build's version.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/support.h"

namespace hosttest {
namespace {

std::vector<std::string> plasma(int seed, const char* size) {
    return {"-seed", std::to_string(seed), "-size", size, "plasma:fractal"};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// ImageMagick's reading of `file`: its format name, and its samples as raw
// R, G, B at `depth` bits (16-bit ones most significant byte first).
struct Seen {
    std::string magick;
    std::string samples;
};

Seen seenByImageMagick(const fs::path& file, int depth) {
    RunOptions options;
    options.workDir = file.parent_path();
    const RunResult name =
        run(OVPCD_TEST_IMAGEMAGICK, {file.string(), "-format", "%m", "info:"}, options);
    EXPECT_EQ(name.status, 0) << name.err;
    const RunResult raw = run(OVPCD_TEST_IMAGEMAGICK,
                              {file.string(), "-depth", std::to_string(depth), "rgb:-"}, options);
    EXPECT_EQ(raw.status, 0) << raw.err;
    return Seen{name.out, raw.out};
}

double psnr(const std::string& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const double d = static_cast<double>(static_cast<uint8_t>(a[i])) - b[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(b.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct FormatCase {
    const char* extension;
    const char* magick;  // ImageMagick's name of the format
    bool lossy;
};

const FormatCase kFormats[] = {
    {"png", "PNG", false},   {"jpg", "JPEG", true}, {"JPEG", "JPEG", true}, {"tif", "TIFF", false},
    {"TIFF", "TIFF", false}, {"ppm", "PPM", false}, {"pam", "PAM", false},
};

// A landscape pack (read in strips, top row first) and a portrait one (one
// block, bottom row first), into every format by the -o extension.
TEST(OutputFormats, EveryFormatHoldsTheDeliveredPixels) {
    ScratchDir dir;
    for (const bool portrait : {false, true}) {
        const fs::path pack = dir / (portrait ? "TALL.PCD" : "WIDE.PCD");
        makePack(pack, plasma(portrait ? 31 : 30, portrait ? "256x384" : "384x256"));
        const Image want = readerPicture(pack, 3);
        for (const FormatCase& f : kFormats) {
            const std::string name = std::string(portrait ? "tall." : "wide.") + f.extension;
            SCOPED_TRACE(name);
            const RunResult r = host({"convert", pack.string(), "-o", name}, dir.path());
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            const Seen seen = seenByImageMagick(dir / name, 8);
            EXPECT_EQ(seen.magick, f.magick);
            const std::string size = std::to_string(want.width) + "x" + std::to_string(want.height);
            RunOptions options;
            options.workDir = dir.path();
            EXPECT_EQ(run(OVPCD_TEST_IMAGEMAGICK, {name, "-format", "%wx%h", "info:"}, options).out,
                      size);
            if (f.lossy) {
                EXPECT_GE(psnr(seen.samples, want.rgb), 40.0) << "at the default quality 92";
            } else {
                EXPECT_TRUE(seen.samples == std::string(want.rgb.begin(), want.rgb.end()))
                    << "not the delivered pixels";
            }
        }
    }
}

// --quality sets JPEG's quality: a lower one makes a smaller, coarser file.
TEST(OutputFormats, JpegQualityAndSampling) {
    ScratchDir dir;
    const fs::path pack = dir / "P.PCD";
    makePack(pack, plasma(32, "384x256"));
    const Image want = readerPicture(pack, 3);
    ASSERT_EQ(host({"convert", "P.PCD", "-o", "q92.jpg"}, dir.path()).status, 0);
    ASSERT_EQ(host({"convert", "P.PCD", "-o", "q30.jpg", "--quality", "30"}, dir.path()).status, 0);
    RunOptions options;
    options.workDir = dir.path();
    // 4:4:4 by default: the chroma is not subsampled a second time.
    EXPECT_EQ(run(OVPCD_TEST_IMAGEMAGICK,
                  {"q92.jpg", "-format", "%[jpeg:sampling-factor]", "info:"}, options)
                  .out,
              "1x1,1x1,1x1");
    EXPECT_EQ(run(OVPCD_TEST_IMAGEMAGICK, {"q92.jpg", "-format", "%Q", "info:"}, options).out,
              "92");
    EXPECT_EQ(run(OVPCD_TEST_IMAGEMAGICK, {"q30.jpg", "-format", "%Q", "info:"}, options).out,
              "30");
    EXPECT_LT(fs::file_size(dir / "q30.jpg"), fs::file_size(dir / "q92.jpg"));
    EXPECT_LT(psnr(seenByImageMagick(dir / "q30.jpg", 8).samples, want.rgb),
              psnr(seenByImageMagick(dir / "q92.jpg", 8).samples, want.rgb));
}

// --depth 16 in every format that has it: the same samples in each, and
// 16 bits of them (low bytes that are not copies of the high ones).
TEST(OutputFormats, SixteenBitFilesCarrySixteenBits) {
    ScratchDir dir;
    const fs::path pack = dir / "P.PCD";
    makePack(pack, plasma(33, "384x256"));
    std::string first;
    for (const char* extension : {"png", "tif", "ppm", "pam"}) {
        SCOPED_TRACE(extension);
        const std::string name = std::string("deep.") + extension;
        const RunResult r = host({"convert", "P.PCD", "--depth", "16", "-o", name}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
        RunOptions options;
        options.workDir = dir.path();
        EXPECT_EQ(run(OVPCD_TEST_IMAGEMAGICK, {name, "-format", "%z", "info:"}, options).out, "16");
        const Seen seen = seenByImageMagick(dir / name, 16);
        ASSERT_EQ(seen.samples.size(), size_t{768} * 512 * 3 * 2);
        // An 8-bit value widened (v * 257) has its low byte equal to its high
        // one: samples of 16 bits have low bytes of their own.
        std::set<int> lowBytes;
        size_t ownLowByte = 0;
        for (size_t i = 0; i + 1 < seen.samples.size(); i += 2) {
            lowBytes.insert(static_cast<uint8_t>(seen.samples[i + 1]));
            if (seen.samples[i] != seen.samples[i + 1]) ++ownLowByte;
        }
        EXPECT_GT(lowBytes.size(), 200u);
        EXPECT_GT(ownLowByte, seen.samples.size() / 2 / 10) << "8-bit values widened";
        if (first.empty())
            first = seen.samples;
        else
            EXPECT_TRUE(seen.samples == first) << "not the samples of the PNG";
    }
}

// -o - gives exactly the bytes -o FILE writes, in every format; standard
// output carries nothing else; the line about it goes to standard error,
// or nowhere with -q.
TEST(StandardOutput, PipedPictureIsTheFilesBytes) {
    ScratchDir dir;
    makePack(dir / "P.PCD", plasma(34, "384x256"));
    for (const char* format : {"png", "jpeg", "tiff", "ppm", "pam"}) {
        SCOPED_TRACE(format);
        const std::string file = std::string("file.") + format;
        const RunResult written =
            host({"convert", "P.PCD", "--level", "2", "-o", file}, dir.path());
        ASSERT_EQ(written.status, 0) << written.err;
        const RunResult piped =
            host({"convert", "P.PCD", "--level", "2", "--format", format, "-o", "-"}, dir.path());
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_TRUE(piped.out == readFile(dir / file)) << "not the bytes of -o " << file;
        EXPECT_EQ(piped.err, "P.PCD: level 2 (384x256) -> standard output\n");
        const RunResult quiet = host(
            {"convert", "-q", "P.PCD", "--level", "2", "--format", format, "-o", "-"}, dir.path());
        ASSERT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_EQ(quiet.err, "");
        EXPECT_TRUE(quiet.out == piped.out);
    }
    // Without --format, PNG.
    const RunResult plain = host({"convert", "P.PCD", "--level", "2", "-o", "-"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(plain.out == readFile(dir / "file.png"));
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"P.PCD", "file.jpeg", "file.pam",
                                                             "file.png", "file.ppm", "file.tiff"}));
}

// -q keeps the failures.
TEST(Quiet, FailuresAreStillSaid) {
    ScratchDir dir;
    makePack(dir / "P.PCD", plasma(35, "384x256"));
    writeFile(dir / "BAD.PCD", "not a pack at all");
    const RunResult r =
        host({"convert", "-q", "-j1", "P.PCD", "BAD.PCD", "--out-dir", "out"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "BAD.PCD: ")) << r.err;
    EXPECT_FALSE(contains(r.err, "P.PCD: level")) << r.err;
    EXPECT_EQ(listDir(dir / "out"), std::vector<std::string>{"P-L3.png"});
}

TEST(Version, IsTheProjectsVersion) {
    ScratchDir dir;
    const RunResult r = host({"--version"}, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("pcdhost ") + OVPCD_TEST_VERSION + "\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace hosttest
