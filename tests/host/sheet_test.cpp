// pcdhost sheet: every pack's level-1 picture, upright, in a grid on
// white, with its name under it; a pack that fails gets a grey cell that
// says so, and the exit status says it too.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/bitmap_font.h"
#include "tests/host/support.h"

namespace hosttest {
namespace {

// The layout the sheet promises: 192x192 picture areas, 8 pixels apart
// and from the edges, a label band of 24 rows under each.
constexpr int32_t kBox = 192;
constexpr int32_t kGap = 8;
constexpr int32_t kCellHeight = kBox + 24;

int32_t cellX(int column) {
    return kGap + column * (kBox + kGap);
}
int32_t cellY(int row) {
    return kGap + row * (kCellHeight + kGap);
}

Image crop(const Image& image, int32_t x0, int32_t y0, int32_t width, int32_t height) {
    Image part;
    part.width = width;
    part.height = height;
    for (int32_t y = y0; y < y0 + height; ++y) {
        const auto* row = image.rgb.data() + (static_cast<size_t>(y) * image.width + x0) * 3;
        part.rgb.insert(part.rgb.end(), row, row + static_cast<size_t>(width) * 3);
    }
    return part;
}

// The label band of a cell.
Image labelOf(const Image& sheet, int column, int row) {
    return crop(sheet, cellX(column), cellY(row) + kBox, kBox, kCellHeight - kBox);
}

size_t darkPixels(const Image& image) {
    size_t n = 0;
    for (size_t i = 0; i + 2 < image.rgb.size(); i += 3)
        n += image.rgb[i] < 128 && image.rgb[i + 1] < 128 && image.rgb[i + 2] < 128;
    return n;
}

// Where a picture of that size sits in its cell: centred.
Image pictureIn(const Image& sheet, int column, int row, int32_t width, int32_t height) {
    return crop(sheet, cellX(column) + (kBox - width) / 2, cellY(row) + (kBox - height) / 2, width,
                height);
}

TEST(Sheet, EveryPackUprightInItsCellWithItsNameUnderIt) {
    ScratchDir dir;
    makePack(dir / "WIDE.PCD", {"-seed", "71", "-size", "384x256", "plasma:fractal"});
    makePack(dir / "TALL.PCD", {"-seed", "72", "-size", "256x384", "plasma:fractal"});
    fs::copy_file(OVPCD_TEST_SAMPLE_PACK, dir / "SAMPLE.PCD");
    const RunResult r =
        host({"sheet", "WIDE.PCD", "TALL.PCD", "SAMPLE.PCD", "-o", "sheet.png"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Image sheet = readPng(dir / "sheet.png");
    // Three cells on one row.
    ASSERT_EQ(sheet.width, 3 * kBox + 4 * kGap);
    ASSERT_EQ(sheet.height, kCellHeight + 2 * kGap);
    const char* packs[] = {"WIDE.PCD", "TALL.PCD", "SAMPLE.PCD"};
    for (int column = 0; column < 3; ++column) {
        SCOPED_TRACE(packs[column]);
        const Image want = readerPicture(dir / packs[column], 1);
        ASSERT_EQ(std::max(want.width, want.height), 192);
        ASSERT_EQ(std::min(want.width, want.height), 128);
        EXPECT_TRUE(pictureIn(sheet, column, 0, want.width, want.height).rgb == want.rgb);
        EXPECT_GT(darkPixels(labelOf(sheet, column, 0)), 20u) << "no name under the picture";
    }
    // The portrait one stands upright, so its cell is white left and right.
    EXPECT_EQ(darkPixels(crop(sheet, cellX(1), cellY(0), 32, kBox)), 0u);
    const Image white = crop(sheet, cellX(1), cellY(0), 32, kBox);
    EXPECT_TRUE(
        std::all_of(white.rgb.begin(), white.rgb.end(), [](uint8_t v) { return v == 255; }));
    // Different names, different labels.
    EXPECT_FALSE(labelOf(sheet, 0, 0).rgb == labelOf(sheet, 1, 0).rgb);
}

// A pack that fails has a grey cell with its name and "failed" under it;
// the others are drawn, the sheet is written, the status is 1. Cells go
// in rows of --columns; the same name gives the same label.
TEST(Sheet, AFailedPackHasAGreyCellAndTheStatusSaysSo) {
    ScratchDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    makePack(dir / "a/X.PCD", {"-seed", "73", "-size", "384x256", "plasma:fractal"});
    makePack(dir / "b/X.PCD", {"-seed", "74", "-size", "384x256", "plasma:fractal"});
    writeFile(dir / "BROKEN.PCD", std::string(5000, 'x'));
    const RunResult r =
        host({"sheet", "--columns", "2", "a/X.PCD", "BROKEN.PCD", "b/X.PCD", "-o", "sheet.png"},
             dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("BROKEN.PCD: "), std::string::npos) << r.err;
    const Image sheet = readPng(dir / "sheet.png");
    ASSERT_EQ(sheet.width, 2 * kBox + 3 * kGap);
    ASSERT_EQ(sheet.height, 2 * kCellHeight + 3 * kGap);
    EXPECT_TRUE(pictureIn(sheet, 0, 0, 192, 128).rgb == readerPicture(dir / "a/X.PCD", 1).rgb);
    EXPECT_TRUE(pictureIn(sheet, 0, 1, 192, 128).rgb == readerPicture(dir / "b/X.PCD", 1).rgb);
    const Image grey = pictureIn(sheet, 1, 0, 192, 128);
    EXPECT_TRUE(std::all_of(grey.rgb.begin(), grey.rgb.end(), [](uint8_t v) { return v == 200; }));
    EXPECT_EQ(labelOf(sheet, 0, 0).rgb, labelOf(sheet, 0, 1).rgb);
    // Two lines under the failed one: its name and "failed".
    const Image failedLabel = labelOf(sheet, 1, 0);
    EXPECT_GT(darkPixels(crop(failedLabel, 0, 0, kBox, 12)), 20u);
    size_t reddish = 0;
    for (size_t i = 0; i < failedLabel.rgb.size(); i += 3)
        reddish += failedLabel.rgb[i] > 100 && failedLabel.rgb[i + 1] < 60;
    EXPECT_GT(reddish, 20u) << "no \"failed\" under the grey cell";
    // The fourth cell is empty: white.
    const Image empty = crop(sheet, cellX(1), cellY(1), kBox, kCellHeight);
    EXPECT_TRUE(
        std::all_of(empty.rgb.begin(), empty.rgb.end(), [](uint8_t v) { return v == 255; }));
}

TEST(Sheet, TakesADiscAndRefusesWhatMakesNoSense) {
    ScratchDir dir;
    fs::create_directories(dir / "disc/PHOTO_CD/IMAGES");
    makePack(dir / "disc/PHOTO_CD/IMAGES/IMG0001.PCD",
             {"-seed", "75", "-size", "384x256", "plasma:fractal"});
    makePack(dir / "disc/PHOTO_CD/IMAGES/IMG0002.PCD",
             {"-seed", "76", "-size", "384x256", "plasma:fractal"});
    const RunResult r = host({"sheet", "disc", "-o", "index.png"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const Image sheet = readPng(dir / "index.png");
    EXPECT_EQ(sheet.width, 2 * kBox + 3 * kGap);
    EXPECT_TRUE(pictureIn(sheet, 1, 0, 192, 128).rgb ==
                readerPicture(dir / "disc/PHOTO_CD/IMAGES/IMG0002.PCD", 1).rgb);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"sheet", "disc"},
          std::vector<std::string>{"sheet", "disc", "-o", "index.gif"},
          std::vector<std::string>{"sheet", "disc", "-o", "x.png", "--level", "3"},
          std::vector<std::string>{"sheet", "disc", "-o", "x.png", "--columns", "0"},
          std::vector<std::string>{"convert", "disc", "--columns", "3"}}) {
        const RunResult refused = host(args, dir.path());
        EXPECT_EQ(refused.status, 2) << args.back() << ": " << refused.err;
    }
    EXPECT_FALSE(fs::exists(dir / "x.png"));
    EXPECT_FALSE(fs::exists(dir / "index.gif"));
}

// The font draws every character it has differently from every other, and
// only the space is blank; no glyph reaches past its five columns.
TEST(SheetFont, EveryGlyphIsItsOwn) {
    const auto& glyphs = pcdhost::kGlyphs;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const char c = static_cast<char>(' ' + i);
        const bool blank =
            std::all_of(glyphs[i].begin(), glyphs[i].end(), [](uint8_t row) { return row == 0; });
        EXPECT_EQ(blank, c == ' ') << c;
        for (const uint8_t row : glyphs[i]) EXPECT_LT(row, 1u << pcdhost::kGlyphWidth) << c;
        for (size_t j = i + 1; j < glyphs.size(); ++j)
            EXPECT_NE(glyphs[i], glyphs[j]) << c << " and " << static_cast<char>(' ' + j);
    }
    EXPECT_EQ(&pcdhost::glyphOf('\n'), &pcdhost::glyphOf('?'));
    EXPECT_EQ(&pcdhost::glyphOf('\x80'), &pcdhost::glyphOf('?'));
}

// A disc folder as a scratched disc's copy leaves it: a pack cut inside
// its header and one cut inside its pictures are cells marked failed, as
// when they are named one by one, and the status is 1.
TEST(Sheet, CutPacksOfADiscFolderHaveTheirFailedCells) {
    ScratchDir dir;
    const fs::path images = dir / "disc/PHOTO_CD/IMAGES";
    fs::create_directories(images);
    makePack(images / "IMG0001.PCD", {"-seed", "75", "-size", "384x256", "plasma:fractal"});
    const std::string whole = readFile(images / "IMG0001.PCD");
    writeFile(images / "IMG0002.PCD", whole.substr(0, 1500));
    writeFile(images / "IMG0003.PCD", whole.substr(0, 30000));
    const RunResult r = host({"sheet", "disc", "-o", "sheet.png"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    for (const char* cut : {"IMG0002.PCD: ", "IMG0003.PCD: "})
        EXPECT_NE(r.err.find(cut), std::string::npos) << r.err;
    const Image sheet = readPng(dir / "sheet.png");
    ASSERT_EQ(sheet.width, 3 * kBox + 4 * kGap);
    EXPECT_TRUE(pictureIn(sheet, 0, 0, 192, 128).rgb == readerPicture(images / "IMG0001.PCD", 1).rgb);
    for (const int column : {1, 2}) {
        const Image grey = pictureIn(sheet, column, 0, 192, 128);
        EXPECT_TRUE(std::all_of(grey.rgb.begin(), grey.rgb.end(), [](uint8_t v) { return v == 200; }))
            << "cell " << column;
    }
}

}  // namespace
}  // namespace hosttest
