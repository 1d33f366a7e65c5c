// The loader's entry paths over every damaged pack the fuzz targets hold:
// their seeds and the inputs that once broke them, each an edit script that
// cuts, patches or grows a small six-level pack. Inside other people's
// programs nothing may crash: each load gives a picture of one of the
// pack's levels or a GdkPixbufError with a sentence.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filter/ovpcd.h"
#include "tests/desktop/pixbuf_support.h"
#include "tests/fuzz/fuzz_pack.h"

namespace desktoptest {
namespace {

using hosttest::ScratchDir;

std::vector<fs::path> damagedInputs() {
    const fs::path fuzz = fs::path(OVPCD_TEST_FUZZ_HOME);
    std::vector<fs::path> inputs;
    // hires_rows feeds the row decoder alone: its inputs are no edit scripts.
    for (const char* target : {"filter", "pcdlib_avail", "pcdlib_level", "pcdlib_ops"}) {
        for (const fs::path& folder : {fuzz / "corpus" / target, fuzz / "regressions" / target}) {
            if (!fs::is_directory(folder)) continue;
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        }
    }
    return inputs;
}

bool ladderSized(GdkPixbuf* pixbuf, int level) {
    if (level < 0 || level >= PCD_LEVEL_COUNT) return false;
    const Dimension d = ovpcd::PCD_LEVEL_LADDER[static_cast<size_t>(level)];
    const int w = gdk_pixbuf_get_width(pixbuf);
    const int h = gdk_pixbuf_get_height(pixbuf);
    return (w == d.width && h == d.height) || (w == d.height && h == d.width);
}

void expectPictureOrError(const Load& load, bool exactLevel) {
    if (!load.pixbuf) {
        EXPECT_EQ(load.errorDomain, "gdk-pixbuf-error-quark") << load.message;
        EXPECT_FALSE(load.message.empty());
        return;
    }
    const std::string level = option(load.pixbuf.get(), "ovpcd::level");
    ASSERT_FALSE(level.empty()) << "a picture that names no level";
    // A file load gives the level it names at its own size; a load at a
    // size or in chunks may be scaled by gdk-pixbuf to what was asked.
    if (exactLevel) {
        EXPECT_TRUE(ladderSized(load.pixbuf.get(), std::stoi(level))) << level;
    }
}

TEST(PixbufLoaderDamaged, EveryDamagedPackOfTheFuzzCorpusGivesAPictureOrAnError) {
    const std::vector<fs::path> inputs = damagedInputs();
    ASSERT_GE(inputs.size(), 20u) << "the fuzz corpus is not where it was";
    // Files grown with zeros are kept as small as the fuzz runs keep them.
    setenv("OVPCD_FUZZ_MAX_GROWTH", "65536", 0);
    fuzzpack::DamagedFile damaged(fuzzpack::makePack());
    ScratchDir dir;
    const fs::path pack = dir / "DAMAGED.PCD";
    int pictures = 0;
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        std::ifstream in(input, std::ios::binary);
        const std::vector<uint8_t> script((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
        damaged.damage(script.data(), script.size());
        std::ifstream copy(damaged.path(), std::ios::binary);
        hosttest::writeFile(pack, std::string((std::istreambuf_iterator<char>(copy)),
                                              std::istreambuf_iterator<char>()));
        damaged.restore();
        const Load whole = fromFile(pack);
        expectPictureOrError(whole, true);
        if (whole.pixbuf) ++pictures;
        expectPictureOrError(fromFileAtSize(pack, 200, 200), false);
        for (const size_t chunk : {size_t{777}, size_t{65536}}) {
            SCOPED_TRACE("chunks of " + std::to_string(chunk));
            expectPictureOrError(fromChunks(pack, chunk), false);
        }
    }
    // The corpus holds intact and cut packs that still have whole levels.
    EXPECT_GT(pictures, 0);
}

}  // namespace
}  // namespace desktoptest
