// Packs cut short, as copies from damaged discs are: a six-level pack from the
// test-pack writer and ImageMagick's own Base-level pack, each cut inside
// every level, at each level's first and last byte, and in the padding after
// its data. For every cut the reader offers exactly the levels that are whole,
// each with the intact pack's pixels; and every level that ImageMagick or
// FFmpeg decodes from the cut file without a word, giving what it gives for
// the intact pack, the reader delivers too. A Huffman-coded level is whole
// once every row is in: its end marker may be cut.
#include <memory>
#include <optional>

#include "services/pcdlib.h"
#include "tests/hires/hires_common.h"

namespace {

using namespace hirestest;

enum class Pack { kSixLevels, kImageMagick };

struct CutCase {
    const char* name;
    Pack pack;
    // Where the file ends, from the pack's layout.
    uint64_t (*at)(const packwriter::Layout& layout, uint64_t packBytes);
    int32_t highest;  // the largest level left whole; -1: none (the open fails)
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

// The packs and their layout, made once per process.
struct Packs {
    std::vector<uint8_t> six;
    packwriter::Layout layout;
    std::string sixPath, imageMagickPath;
};

const Packs& packs() {
    static const Packs made = [] {
        Packs p;
        p.six = makePack({}, &p.layout);
        p.sixPath = save("intact6.pcd", p.six);
        p.imageMagickPath = save("intact3.pcd", source().pack);
        return p;
    }();
    return made;
}

// The picture at a level through the library's own read, B, G, R, bottom row
// first; empty when the pack does not open or the level is refused.
std::vector<uint8_t> readerPicture(const std::string& file, int32_t level,
                                   PcdStatus* selected = nullptr) {
    PcdHandle handle = nullptr;
    std::vector<uint8_t> out;
    if (PcdOpen(file.c_str(), &handle) != 0) return out;
    const PcdStatus s = PcdSelectLevel(handle, level);
    if (selected != nullptr) *selected = s;
    if (s == 0) {
        const int32_t w = pcd::levelWidth(level), h = pcd::levelHeight(level);
        out.resize(size_t{3} * static_cast<size_t>(w) * static_cast<size_t>(h));
        const LevelRect all{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
        if (PcdReadArea(handle, &all, out.data(), 3 * w) != 0) {
            ADD_FAILURE() << "level " << level << " offered but not read";
            out.clear();
        }
    }
    PcdClose(handle);
    return out;
}

// What an independent reader makes of a file at one level: its output bytes
// when it exits with status 0 and says nothing, else nothing.
struct Oracle {
    const char* name;
    int32_t level;
    std::vector<std::string> (*argv)(const std::string& pack, const std::string& out);
};

std::optional<std::vector<uint8_t>> runOracle(const Oracle& o, const std::string& pack) {
    const std::string out = pack + "." + o.name + std::to_string(o.level);
    std::remove(out.c_str());
    const int status = packwriter::run(o.argv(pack, out), out + ".log");
    std::vector<uint8_t> log, bytes;
    packbits::readFile(out + ".log", log);
    if (status != 0 || !log.empty() || !packbits::readFile(out, bytes) || bytes.empty())
        return std::nullopt;
    return bytes;
}

std::vector<std::string> imageMagickArgs(int32_t level, const std::string& pack,
                                         const std::string& out) {
    return {HIRES_IMAGEMAGICK, "pcds:" + pack + "[" + std::to_string(level) + "]", "-depth", "8",
            "ppm:" + out};
}

std::vector<std::string> ffmpegArgs(int32_t level, const std::string& pack,
                                    const std::string& out) {
    return {HIRES_FFMPEG, "-v", "error", "-y",       "-lowres",  std::to_string(5 - level),
            "-i",         pack, "-f",    "rawvideo", "-pix_fmt", "yuv420p",
            out};
}

// ImageMagick's [1] .. [5] are levels 1 to 5; FFmpeg's -lowres 0 .. 3 are
// levels 5 down to 2.
const Oracle kOracles[] = {
    {"im", 1, [](const std::string& p, const std::string& o) { return imageMagickArgs(1, p, o); }},
    {"im", 2, [](const std::string& p, const std::string& o) { return imageMagickArgs(2, p, o); }},
    {"im", 3, [](const std::string& p, const std::string& o) { return imageMagickArgs(3, p, o); }},
    {"im", 4, [](const std::string& p, const std::string& o) { return imageMagickArgs(4, p, o); }},
    {"im", 5, [](const std::string& p, const std::string& o) { return imageMagickArgs(5, p, o); }},
    {"ff", 2, [](const std::string& p, const std::string& o) { return ffmpegArgs(2, p, o); }},
    {"ff", 3, [](const std::string& p, const std::string& o) { return ffmpegArgs(3, p, o); }},
    {"ff", 4, [](const std::string& p, const std::string& o) { return ffmpegArgs(4, p, o); }},
    {"ff", 5, [](const std::string& p, const std::string& o) { return ffmpegArgs(5, p, o); }},
};

class Cuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cuts, OfferExactlyTheWholeLevelsWithTheIntactPixels) {
    const CutCase& c = GetParam();
    const Packs& p = packs();
    const std::vector<uint8_t>& whole = c.pack == Pack::kSixLevels ? p.six : source().pack;
    const std::string& intact = c.pack == Pack::kSixLevels ? p.sixPath : p.imageMagickPath;
    const uint64_t at = c.at(p.layout, whole.size());
    ASSERT_LE(at, whole.size());
    const std::string file =
        save(std::string(c.name) + ".pcd",
             std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(at)));
    SCOPED_TRACE(::testing::Message() << "cut at byte " << at);

    PcdHandle handle = nullptr;
    const PcdStatus opened = PcdOpen(file.c_str(), &handle);
    if (c.highest < 0) {
        EXPECT_EQ(opened, pcd::kCorrupt);
    } else {
        ASSERT_EQ(opened, 0);
        PcdClose(handle);
    }

    // The levels the library offers, as the filter's probe asks for them.
    std::vector<uint8_t> offered(pcd::kLevelCount, 0);
    for (int32_t level = 0; level < pcd::kLevelCount && c.highest >= 0; ++level) {
        PcdStatus selected = 0;
        const std::vector<uint8_t> got = readerPicture(file, level, &selected);
        offered[static_cast<size_t>(level)] = selected == 0;
        if (level <= c.highest) {
            EXPECT_EQ(selected, 0) << "level " << level;
            EXPECT_TRUE(got == readerPicture(intact, level))
                << "level " << level << " differs from the intact pack's";
        } else {
            // Cut, or never there (ImageMagick's pack claims no coded level).
            const bool claimed = c.pack == Pack::kSixLevels || level <= 3;
            EXPECT_EQ(selected, claimed ? pcd::kCorrupt : pcd::kLevelAbsent) << "level " << level;
        }
    }

    // Whatever another reader decodes from the cut file as from the whole one,
    // the library offers too (its pixels were compared above).
    // Only levels the intact pack holds: a reader's picture of a level the
    // pack never had is its own invention.
    const int32_t intactHighest = c.pack == Pack::kSixLevels ? 5 : 3;
    for (const Oracle& o : kOracles) {
        if (o.level > intactHighest) continue;
        if (std::string(o.name) == "ff" ? HIRES_FFMPEG[0] == '\0' : HIRES_IMAGEMAGICK[0] == '\0')
            continue;
        const std::optional<std::vector<uint8_t>> fromCut = runOracle(o, file);
        if (!fromCut) continue;
        const std::optional<std::vector<uint8_t>> fromIntact = runOracle(o, intact);
        if (!fromIntact || *fromCut != *fromIntact) continue;  // its guess, not the picture
        EXPECT_TRUE(offered[static_cast<size_t>(o.level)] != 0)
            << o.name << " decodes level " << o.level
            << " from the cut file; the library does not offer it";
    }
}

// Where the rows end: the 40-bit end marker follows them (no padding here).
uint64_t rows4(const packwriter::Layout& l) {
    return (l.end4Bit - 40 + 7) / 8;
}
uint64_t rows16(const packwriter::Layout& l) {
    return (l.end16Bit - 40 + 7) / 8;
}
uint64_t end4(const packwriter::Layout& l) {
    return (l.end4Bit + 7) / 8;
}
uint64_t end16(const packwriter::Layout& l) {
    return (l.end16Bit + 7) / 8;
}

// Byte offsets of the stored levels: Base/16 8192..45056, Base/4
// 47104..194560, Base 196608..786432.
#define AT(expr)                                              \
    [](const packwriter::Layout& l, uint64_t n) -> uint64_t { \
        (void)l;                                              \
        (void)n;                                              \
        return (expr);                                        \
    }

INSTANTIATE_TEST_SUITE_P(
    Hires, Cuts,
    ::testing::Values(
        CutCase{"six_inside_header", Pack::kSixLevels, AT(3000), -1},
        CutCase{"six_base16_first_byte_missing", Pack::kSixLevels, AT(8192), -1},
        CutCase{"six_base16_first_byte", Pack::kSixLevels, AT(8193), -1},
        CutCase{"six_inside_base16", Pack::kSixLevels, AT(30000), -1},
        CutCase{"six_base16_last_byte_missing", Pack::kSixLevels, AT(45055), -1},
        CutCase{"six_base16_last_byte", Pack::kSixLevels, AT(45056), 1},
        CutCase{"six_base4_first_byte", Pack::kSixLevels, AT(47105), 1},
        CutCase{"six_inside_base4", Pack::kSixLevels, AT(120000), 1},
        CutCase{"six_base4_last_byte_missing", Pack::kSixLevels, AT(194559), 1},
        CutCase{"six_base4_last_byte", Pack::kSixLevels, AT(194560), 2},
        CutCase{"six_base_first_byte", Pack::kSixLevels, AT(196609), 2},
        CutCase{"six_inside_base", Pack::kSixLevels, AT(400000), 2},
        CutCase{"six_base_last_byte_missing", Pack::kSixLevels, AT(786431), 2},
        CutCase{"six_base_last_byte", Pack::kSixLevels, AT(786432), 3},
        CutCase{"six_inside_4base_table", Pack::kSixLevels, AT(l.table4Offset + 3), 3},
        CutCase{"six_4base_first_row_byte", Pack::kSixLevels, AT(l.data4Offset + 1), 3},
        CutCase{"six_inside_4base", Pack::kSixLevels, AT((l.data4Offset + end4(l)) / 2), 3},
        CutCase{"six_4base_last_row_byte_missing", Pack::kSixLevels, AT(rows4(l) - 1), 3},
        CutCase{"six_4base_last_row_byte", Pack::kSixLevels, AT(rows4(l)), 4},
        CutCase{"six_4base_last_byte_missing", Pack::kSixLevels, AT(end4(l) - 1), 4},
        CutCase{"six_4base_last_byte", Pack::kSixLevels, AT(end4(l)), 4},
        CutCase{"six_inside_4base_padding", Pack::kSixLevels,
                AT((end4(l) + l.stopSector * packbits::kSector) / 2), 4},
        CutCase{"six_inside_16base_tables", Pack::kSixLevels, AT(l.tables16Offset + 5), 4},
        CutCase{"six_16base_first_row_byte", Pack::kSixLevels, AT(l.data16Offset + 1), 4},
        CutCase{"six_inside_16base", Pack::kSixLevels, AT((l.data16Offset + end16(l)) / 2), 4},
        CutCase{"six_16base_last_row_byte_missing", Pack::kSixLevels, AT(rows16(l) - 1), 4},
        CutCase{"six_16base_last_row_byte", Pack::kSixLevels, AT(rows16(l)), 5},
        CutCase{"six_16base_last_byte_missing", Pack::kSixLevels, AT(end16(l) - 1), 5},
        CutCase{"six_16base_last_byte", Pack::kSixLevels, AT(end16(l)), 5},
        CutCase{"six_inside_16base_padding", Pack::kSixLevels, AT((end16(l) + n) / 2), 5},
        CutCase{"six_one_byte_short", Pack::kSixLevels, AT(n - 1), 5},
        CutCase{"six_whole", Pack::kSixLevels, AT(n), 5},
        CutCase{"im_base16_last_byte_missing", Pack::kImageMagick, AT(45055), -1},
        CutCase{"im_base16_last_byte", Pack::kImageMagick, AT(45056), 1},
        CutCase{"im_base4_boundary", Pack::kImageMagick, AT(47104), 1},
        CutCase{"im_inside_base4", Pack::kImageMagick, AT(100000), 1},
        CutCase{"im_base4_last_byte", Pack::kImageMagick, AT(194560), 2},
        CutCase{"im_inside_base", Pack::kImageMagick, AT(400000), 2},
        CutCase{"im_base_last_byte_missing", Pack::kImageMagick, AT(786431), 2},
        CutCase{"im_base_last_byte", Pack::kImageMagick, AT(786432), 3},
        CutCase{"im_inside_padding", Pack::kImageMagick, AT(787000), 3},
        CutCase{"im_whole", Pack::kImageMagick, AT(n), 3}),
    [](const ::testing::TestParamInfo<CutCase>& p) { return std::string(p.param.name); });

}  // namespace
