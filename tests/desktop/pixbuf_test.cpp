// The loader as GTK programs meet it: GdkPixbuf through a private loader
// cache loads the sample at full size and at the sizes programs ask for,
// from a file or in chunks, with the host's pixels at the level chosen;
// the header's scan fields come as options; damaged and cut packs give an
// error or their largest whole level, never a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/desktop/pixbuf_support.h"
#include "tests/packwriter/header.h"

namespace desktoptest {
namespace {

using hosttest::Image;
using hosttest::ScratchDir;

const fs::path kSample = OVPCD_TEST_SAMPLE_PACK;

std::string sampleBytes() {
    return hosttest::readFile(kSample);
}

void expectSamePicture(const Image& got, const Image& want) {
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_TRUE(got.rgb == want.rgb) << "the pixels differ from the host's";
}

TEST(PixbufLoader, AFileLoadsAtTheLargestLevelInTheHostsColours) {
    ScratchDir dir;
    const Load load = fromFile(kSample);
    ASSERT_TRUE(load.pixbuf) << load.message;
    EXPECT_EQ(option(load.pixbuf.get(), "ovpcd::level"), "5");
    expectSamePicture(pixelsOf(load.pixbuf.get()), hostPicture(kSample, 5, dir.path()));
}

struct SizeCase {
    int width, height;  // asked for
    int level;          // the smallest level at least as large as the fitted size
};

// The fitted size: the picture scaled to lie inside the box, as
// gdk_pixbuf_new_from_file_at_size keeps the aspect.
TEST(PixbufLoader, ASizeAskedDecodesTheSmallestLevelAtLeastThatLarge) {
    const SizeCase cases[] = {
        {96, 96, 0},   {128, 128, 1},   {200, 200, 2},   {384, 384, 2},
        {400, 300, 3}, {1000, 1000, 4}, {2000, 2000, 5},
    };
    ScratchDir dir;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const Load load = fromFileAtSize(kSample, c.width, c.height);
        ASSERT_TRUE(load.pixbuf) << load.message;
        GdkPixbuf* pixbuf = load.pixbuf.get();
        const int width = gdk_pixbuf_get_width(pixbuf);
        const int height = gdk_pixbuf_get_height(pixbuf);
        EXPECT_EQ(width, c.width);
        EXPECT_LE(std::abs(height * 3 - width * 2), 3) << "the aspect is not kept";
        EXPECT_EQ(option(pixbuf, "ovpcd::level"), std::to_string(c.level));
        // The level the module chose, scaled by gdk-pixbuf: a larger level
        // scaled down would give other bytes.
        const Image level = hostPicture(kSample, c.level, dir.path());
        const Image want =
            width == level.width ? level : scaledAsTheLoaderDoes(level, width, height);
        expectSamePicture(pixelsOf(pixbuf), want);
    }
}

// A turned pack is upright, its sides exchanged, at every size: the size
// told before the level scan comes from the header's turn.
TEST(PixbufLoader, ATurnedPackIsUprightAtEverySize) {
    ScratchDir dir;
    const fs::path pack = dir / "TURNED.PCD";
    hosttest::writeFile(pack, sampleBytes());
    hosttest::setOrientationBits(pack, 1);
    for (const bool chunks : {false, true}) {
        SCOPED_TRACE(chunks ? "in chunks" : "from the file");
        const Load small =
            chunks ? fromChunks(pack, 4096, 85, 128) : fromFileAtSize(pack, 128, 128);
        ASSERT_TRUE(small.pixbuf) << small.message;
        EXPECT_EQ(option(small.pixbuf.get(), "ovpcd::level"), "1");
        const Image level = hostPicture(pack, 1, dir.path());
        ASSERT_EQ(level.width, 128);
        expectSamePicture(pixelsOf(small.pixbuf.get()), scaledAsTheLoaderDoes(level, 85, 128));
        const Load full = chunks ? fromChunks(pack, 4096) : fromFile(pack);
        ASSERT_TRUE(full.pixbuf) << full.message;
        expectSamePicture(pixelsOf(full.pixbuf.get()), hostPicture(pack, 5, dir.path()));
    }
}

TEST(PixbufLoader, ChunksGiveTheSamePicturesAsTheFile) {
    ScratchDir dir;
    const Load whole = fromFile(kSample);
    ASSERT_TRUE(whole.pixbuf) << whole.message;
    const Load atSize = fromFileAtSize(kSample, 200, 200);
    ASSERT_TRUE(atSize.pixbuf) << atSize.message;
    for (const size_t chunk : {size_t{1000}, size_t{4096}, size_t{65536}}) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        const Load full = fromChunks(kSample, chunk);
        ASSERT_TRUE(full.pixbuf) << full.message;
        expectSamePicture(pixelsOf(full.pixbuf.get()), pixelsOf(whole.pixbuf.get()));
        const Load small = fromChunks(kSample, chunk, 200, 133);
        ASSERT_TRUE(small.pixbuf) << small.message;
        EXPECT_EQ(option(small.pixbuf.get(), "ovpcd::level"), "2");
        expectSamePicture(pixelsOf(small.pixbuf.get()), pixelsOf(atSize.pixbuf.get()));
        // A level past Base needs the whole pack kept.
        const Load large = fromChunks(kSample, chunk, 1000, 667);
        ASSERT_TRUE(large.pixbuf) << large.message;
        EXPECT_EQ(option(large.pixbuf.get(), "ovpcd::level"), "4");
        expectSamePicture(pixelsOf(large.pixbuf.get()),
                          scaledAsTheLoaderDoes(hostPicture(kSample, 4, dir.path()), 1000, 667));
    }
}

// The test's MIME database holds the type's magic: a pack without its
// extension is still a pack.
TEST(PixbufLoader, APackIsKnownByItsSignatureWithoutItsExtension) {
    ScratchDir dir;
    const fs::path unnamed = dir / "picture";
    hosttest::writeFile(unnamed, sampleBytes());
    const Load full = fromFile(unnamed);
    ASSERT_TRUE(full.pixbuf) << full.message;
    EXPECT_EQ(option(full.pixbuf.get(), "ovpcd::level"), "5");
    const Load load = fromFileAtSize(unnamed, 128, 128);
    ASSERT_TRUE(load.pixbuf) << load.message;
    EXPECT_EQ(option(load.pixbuf.get(), "ovpcd::level"), "1");
}

TEST(PixbufLoader, TheHeadersScanFieldsAreOptions) {
    struct Case {
        const char* what;
        packwriter::HeaderFields fields;
        const char* scanner;
        const char* scanTime;
        const char* copyright;
    };
    const Case cases[] = {
        {"all set",
         {1766566800u, std::nullopt, uint8_t{1}, "ACME Imaging", "FS-9", std::nullopt, uint8_t{1},
          "RIGHTS.TXT"},
         "ACME Imaging FS-9",
         "2025-12-24T09:00:00Z",
         "restricted, see RIGHTS.TXT"},
        {"copyright unspecified, no time",
         {std::nullopt, std::nullopt, uint8_t{0}, "ACME", "", std::nullopt, uint8_t{0xFF}, ""},
         "ACME",
         "",
         ""},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = sampleBytes();
        std::vector<uint8_t> data(bytes.begin(), bytes.end());
        std::string error;
        ASSERT_TRUE(packwriter::writeHeaderFields(data, c.fields, &error)) << error;
        const fs::path pack = dir / "FIELDS.PCD";
        hosttest::writeFile(pack, std::string(data.begin(), data.end()));
        const Load load = fromFileAtSize(pack, 96, 96);
        ASSERT_TRUE(load.pixbuf) << load.message;
        EXPECT_EQ(option(load.pixbuf.get(), "ovpcd::scanner"), c.scanner);
        EXPECT_EQ(option(load.pixbuf.get(), "ovpcd::scan-time"), c.scanTime);
        EXPECT_EQ(option(load.pixbuf.get(), "ovpcd::copyright"), c.copyright);
    }
}

// Where the sample's levels lie: 4Base from sector 389 to the stop sector
// the header gives, 16Base from 14 sectors past it to the end.
struct Layout {
    size_t rows4 = 389 * 2048;
    size_t stop4 = 0;
    size_t size = 0;
};

Layout sampleLayout(const std::string& bytes) {
    Layout layout;
    const auto byte = [&](size_t at) {
        return static_cast<size_t>(static_cast<uint8_t>(bytes[at]));
    };
    layout.stop4 = ((byte(0xE03) << 8) | byte(0xE04)) * 2048;
    layout.size = bytes.size();
    return layout;
}

struct Damage {
    const char* what;
    size_t (*cutAt)(const Layout&);  // null: not cut
    size_t damageFrom, damageTo;     // bytes set to 0x5A; equal: none
    int level;                       // the level a plain load gives; -1: an error
};

TEST(PixbufLoader, DamagedAndCutPacksGiveAnErrorOrTheirLargestWholeLevel) {
    const Damage cases[] = {
        {"empty", [](const Layout&) -> size_t { return 0; }, 0, 0, -1},
        {"cut in the header", [](const Layout&) -> size_t { return 3000; }, 0, 0, -1},
        {"cut inside Base/16", [](const Layout&) -> size_t { return 30000; }, 0, 0, -1},
        {"cut inside Base", [](const Layout&) -> size_t { return 400000; }, 0, 0, 2},
        {"cut inside 4Base", [](const Layout& l) { return (l.rows4 + l.stop4) / 2; }, 0, 0, 3},
        {"cut inside 16Base", [](const Layout& l) { return (l.stop4 + 14 * 2048 + l.size) / 2; }, 0,
         0, 4},
        {"no signature", nullptr, 0, 8, -1},
        {"no header signature", nullptr, 2048, 2055, -1},
    };
    ScratchDir dir;
    const std::string whole = sampleBytes();
    const Layout layout = sampleLayout(whole);
    for (const Damage& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.cutAt != nullptr ? whole.substr(0, c.cutAt(layout)) : whole;
        for (size_t at = c.damageFrom; at < c.damageTo; ++at) bytes[at] = 0x5A;
        const fs::path pack = dir / "DAMAGED.PCD";
        hosttest::writeFile(pack, bytes);
        for (const bool chunks : {false, true}) {
            SCOPED_TRACE(chunks ? "in chunks" : "from the file");
            const Load load = chunks ? fromChunks(pack, 4096) : fromFile(pack);
            if (c.level < 0) {
                EXPECT_FALSE(load.pixbuf);
                EXPECT_EQ(load.errorDomain, "gdk-pixbuf-error-quark");
                EXPECT_FALSE(load.message.empty());
                continue;
            }
            ASSERT_TRUE(load.pixbuf) << load.message;
            EXPECT_EQ(option(load.pixbuf.get(), "ovpcd::level"), std::to_string(c.level));
            // In chunks gdk-pixbuf is told the header's size before the level
            // scan finds the largest level cut, and scales the whole one to it.
            const Image level = hostPicture(kSample, c.level, dir.path());
            expectSamePicture(pixelsOf(load.pixbuf.get()),
                              chunks ? scaledAsTheLoaderDoes(level, 3072, 2048) : level);
        }
        // A size larger than what is left takes the largest whole level.
        const Load large = fromFileAtSize(pack, 3072, 3072);
        EXPECT_EQ(static_cast<bool>(large.pixbuf), c.level >= 0) << large.message;
        if (large.pixbuf) {
            EXPECT_EQ(option(large.pixbuf.get(), "ovpcd::level"), std::to_string(c.level));
        }
    }
}

// The sentence is the project's own: the host says the same of the pack.
TEST(PixbufLoader, TheErrorIsTheClientsSentence) {
    ScratchDir dir;
    const fs::path pack = dir / "CUT.PCD";
    hosttest::writeFile(pack, sampleBytes().substr(0, 30000));
    const Load load = fromFile(pack);
    ASSERT_FALSE(load.pixbuf);
    EXPECT_EQ(load.errorCode, GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
    const hosttest::RunResult probe = hosttest::host({"probe", pack.string()}, dir.path());
    // The host puts the file name first; gdk-pixbuf puts its own words first.
    const std::string named = pack.string() + ": ";
    ASSERT_EQ(probe.err.rfind(named, 0), 0u) << probe.err;
    const std::string sentence =
        probe.err.substr(named.size(), probe.err.find('\n') - named.size());
    ASSERT_GE(load.message.size(), sentence.size());
    EXPECT_EQ(load.message.substr(load.message.size() - sentence.size()), sentence)
        << "the loader says \"" << load.message << "\", the host: " << probe.err;
    EXPECT_NE(load.message.find("[FLT_ERR_READ]"), std::string::npos) << load.message;
}

}  // namespace
}  // namespace desktoptest
