// Whole packs from the test-pack writer through the reader: layouts that real
// files may differ in, damaged packs, which levels a pack offers, that a level
// is decoded at its first read and once per handle, and turned reads.
#include <sys/stat.h>
#include <unistd.h>

#include "services/pcdlib.h"
#include "tests/hires/hires_common.h"

namespace {

using namespace hirestest;

// The planes the writer says a reader must produce, shared by the tests of
// one process (the default pack's expectation does not depend on layout).
const packwriter::Expected& expected() {
    static const packwriter::Expected e = [] {
        packwriter::Expected out;
        makePack({}, nullptr, &out);
        return out;
    }();
    return e;
}

void expect16Base(const std::string& file) {
    pcd::YccPlanes planes;
    ASSERT_EQ(decode(file, 5, &planes), pcd::kOk);
    ASSERT_EQ(planes.width, packwriter::kW16);
    ASSERT_EQ(planes.height, packwriter::kH16);
    expectPlanes(planes, expected().y16, expected().c1_16, expected().c2_16, packwriter::kW16);
}

struct LayoutCase {
    const char* name;
    packwriter::Options options;
    int stopField;  // -1: as written; else 0xE03 is overwritten with it
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class Layouts : public ::testing::TestWithParam<LayoutCase> {};

// Ascending order without padding is what the writer does by default; the
// reader must not rely on either, nor on 0xE03 being set or sane.
TEST_P(Layouts, DecodeToTheSamePlanes) {
    const LayoutCase& c = GetParam();
    packwriter::Layout layout;
    std::vector<uint8_t> pack = makePack(c.options, &layout);
    if (c.stopField >= 0) {
        pack[0xE03] = static_cast<uint8_t>(c.stopField >> 8);
        pack[0xE04] = static_cast<uint8_t>(c.stopField & 0xFF);
    }
    const std::string file = save(std::string(c.name) + ".pcd", pack);
    pcd::YccPlanes planes;
    ASSERT_EQ(decode(file, 4, &planes), pcd::kOk);
    expectPlanes(planes, expected().y4, expected().c1_4, expected().c2_4, packwriter::kW4);
    expect16Base(file);
}

packwriter::Options with(void (*change)(packwriter::Options&)) {
    packwriter::Options o;
    change(o);
    return o;
}

INSTANTIATE_TEST_SUITE_P(
    Hires, Layouts,
    ::testing::Values(
        LayoutCase{"reversed", with([](packwriter::Options& o) { o.reverse = true; }), -1},
        LayoutCase{"interleaved", with([](packwriter::Options& o) { o.interleave = true; }), -1},
        LayoutCase{"padded", with([](packwriter::Options& o) { o.pad = true; }), -1},
        LayoutCase{"padded_reversed", with([](packwriter::Options& o) {
                       o.pad = true;
                       o.reverse = true;
                   }),
                   -1},
        // 16Base three sectors after the first boundary: only 0xE03 finds it.
        LayoutCase{"stop_field_later", with([](packwriter::Options& o) { o.stopShift = 3; }), -1},
        // No 0xE03: the first boundary after the 4Base end marker.
        LayoutCase{"stop_field_zero",
                   with([](packwriter::Options& o) { o.writeStopSector = false; }), -1},
        // 0xE03 pointing into the 4Base rows is not plausible: the boundary wins.
        LayoutCase{"stop_field_inside_4base", packwriter::Options{}, 400}),
    [](const ::testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

// A last sector cut short after the end marker is padding lost, the level
// still whole; so is a cut inside the end marker, once every row is in. One
// byte of the last row lost is a cut.
TEST(HiresDecode, PartialLastSectorAfterTheRowsIsWhole) {
    packwriter::Layout layout;
    std::vector<uint8_t> pack = makePack({}, &layout);
    const uint64_t endByte = (layout.end16Bit + 7) / 8;
    const uint64_t rowsEndByte = (layout.end16Bit - 40 + 7) / 8;  // the end marker is 40 bits
    ASSERT_GT(pack.size() - endByte, 0u);
    for (const uint64_t keep : {endByte + 1, endByte, endByte - 1, rowsEndByte}) {
        SCOPED_TRACE(::testing::Message() << "file of " << keep << " bytes");
        pack.resize(static_cast<size_t>(keep));
        ASSERT_NE(pack.size() % packbits::kSector, 0u);
        expect16Base(save("partial.pcd", pack));
    }
    pack.resize(static_cast<size_t>(rowsEndByte - 1));
    EXPECT_EQ(decode(save("partial.pcd", pack), 5), pcd::kCorrupt);
    EXPECT_EQ(decode(path("partial.pcd"), 4), pcd::kOk);
    // A whole pack with part of another sector after it still decodes.
    pack = makePack({});
    pack.resize(pack.size() + 1000, 0xFF);
    expect16Base(save("overlong.pcd", pack));
}

// Cut at points through every part of the 16Base pack: a level is offered
// and decodes exactly when every byte of its rows is in the file (its end
// marker may be cut); otherwise its status is kCorrupt, never a crash or a
// read past the file.
TEST(HiresDecode, CutAnywhereIsANamedStatus) {
    packwriter::Layout layout;
    const std::vector<uint8_t> pack = makePack({}, &layout);
    const uint64_t end4 = (layout.end4Bit + 7) / 8;
    const uint64_t end16 = (layout.end16Bit + 7) / 8;
    // The rows end where the 40-bit end marker starts (no padding here).
    const uint64_t rows4 = (layout.end4Bit - 40 + 7) / 8;
    const uint64_t rows16 = (layout.end16Bit - 40 + 7) / 8;
    const uint64_t cuts[] = {
        385 * packbits::kSector,  // before the 4Base table
        layout.table4Offset + 3,  // inside the table
        layout.data4Offset + 1,  // inside the first sync
        layout.data4Offset + (end4 - layout.data4Offset) / 2,
        end4 - 1,  // inside the 4Base end marker
        end4,  // right after it, sector not whole
        layout.tables16Offset,  // before the 16Base tables
        layout.tables16Offset + 5,
        layout.data16Offset + 7,
        layout.data16Offset + (pack.size() - layout.data16Offset) / 3,
        rows16 - 1,
        rows16,
        end16 - 1,  // inside the 16Base end marker
        end16,
        pack.size() - 1,  // padding after it
    };
    for (const uint64_t n : cuts) {
        SCOPED_TRACE(::testing::Message() << "cut at " << n);
        const std::string file =
            save("cut.pcd",
                 std::vector<uint8_t>(pack.begin(), pack.begin() + static_cast<ptrdiff_t>(n)));
        pcd::Status selected = pcd::kOk;
        EXPECT_EQ(decode(file, 4, nullptr, &selected), n >= rows4 ? pcd::kOk : pcd::kCorrupt);
        EXPECT_EQ(selected, n >= rows4 ? pcd::kOk : pcd::kCorrupt);
        EXPECT_EQ(decode(file, 5, nullptr, &selected), n >= rows16 ? pcd::kOk : pcd::kCorrupt);
        EXPECT_EQ(selected, n >= rows16 ? pcd::kOk : pcd::kCorrupt);
    }
}

struct DamageCase {
    const char* name;
    int level;  // the level whose data is damaged
    void (*damage)(std::vector<uint8_t>& pack, const packwriter::Layout& layout);
};

// The bit where the header of a row starts.
uint64_t headerBit(const packwriter::Layout& layout, int level, unsigned plane, unsigned row) {
    for (const packbits::RowRecord& r : layout.rows) {
        if (r.level == level && r.plane == plane && r.row == row) return r.syncBit + 24;
    }
    ADD_FAILURE() << "no row " << row << " of plane " << plane << " at level " << level;
    return 0;
}

void copyCode(std::vector<uint8_t>& pack, uint64_t tableOffset, int from, int to) {
    // Entry i at tableOffset + 1 + 4i: the code of `to` becomes that of `from`.
    const size_t a = static_cast<size_t>(tableOffset) + 1 + 4 * static_cast<size_t>(from);
    const size_t b = static_cast<size_t>(tableOffset) + 1 + 4 * static_cast<size_t>(to);
    for (int k = 0; k < 3; ++k) pack[b + static_cast<size_t>(k)] = pack[a + static_cast<size_t>(k)];
}

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class Damage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(Damage, IsCorruptAtThatLevelOnly) {
    const DamageCase& c = GetParam();
    packwriter::Layout layout;
    std::vector<uint8_t> pack = makePack({}, &layout);
    c.damage(pack, layout);
    const std::string file = save(std::string(c.name) + ".pcd", pack);
    // Damaged rows or tables are found by the select, which walks the rows,
    // so a level that is offered can be read.
    pcd::Status selected = pcd::kOk;
    EXPECT_EQ(decode(file, 5, nullptr, &selected), pcd::kCorrupt);
    EXPECT_EQ(selected, pcd::kCorrupt);
    EXPECT_EQ(decode(file, 4, nullptr, &selected), c.level == 4 ? pcd::kCorrupt : pcd::kOk);
    EXPECT_EQ(selected, c.level == 4 ? pcd::kCorrupt : pcd::kOk);
}

INSTANTIATE_TEST_SUITE_P(
    Hires, Damage,
    ::testing::Values(
        DamageCase{"overlapping_code_4base", 4,
                   [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                       copyCode(p, l.table4Offset, 0, 1);
                   }},
        DamageCase{"overlong_code_4base", 4,
                   [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                       p[l.table4Offset + 1] = 16;
                   }},
        // The C1 table, second of the three.
        DamageCase{"overlapping_code_16base_c1", 5,
                   [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                       copyCode(p, l.tables16Offset + l.tableBytes[1].size(), 2, 3);
                   }},
        DamageCase{"overlong_code_16base_c2", 5,
                   [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                       p[l.tables16Offset + l.tableBytes[1].size() + l.tableBytes[2].size() + 1] =
                           20;
                   }},
        DamageCase{"plane_1_header_4base", 4,
                   [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                       packwriter::putBits(p, headerBit(l, 4, 0, 100), (1u << 14) | (100u << 1),
                                           16);
                   }},
        DamageCase{"plane_1_header_16base", 5,
                   [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                       packwriter::putBits(p, headerBit(l, 5, 0, 3), (1u << 14) | (3u << 1), 16);
                   }},
        DamageCase{"row_past_height_4base", 4,
                   [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                       packwriter::putBits(p, headerBit(l, 4, 0, 7), 1500u << 1, 16);
                   }},
        DamageCase{"row_past_height_16base_chroma", 5,
                   [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                       packwriter::putBits(p, headerBit(l, 5, 3, 2), (3u << 14) | (4000u << 1), 16);
                   }},
        DamageCase{"stop_sector_past_the_end", 5,
                   [](std::vector<uint8_t>& p, const packwriter::Layout&) {
                       p[0xE03] = p[0xE04] = 0xFF;
                   }}),
    [](const ::testing::TestParamInfo<DamageCase>& p) { return std::string(p.param.name); });

TEST(HiresDecode, SelectLevelSucceedsOnlyForLevelsThePackHolds) {
    struct Case {
        const char* name;
        std::vector<uint8_t> pack;
        pcd::Status level4, level5;
    };
    std::vector<uint8_t> imageMagick = source().pack;
    std::vector<uint8_t> claims16 = imageMagick;
    claims16[0xE02] = static_cast<uint8_t>(claims16[0xE02] | 0x08);
    packwriter::Options only4;
    only4.level = 4;
    packwriter::Options says4;  // 16Base data there, but the attribute bits say 4Base
    says4.attributeLevel = 1;
    packwriter::Options says16;  // 4Base data only, but the attribute bits say 16Base
    says16.level = 4;
    says16.attributeLevel = 2;
    std::vector<uint8_t> stopPastEnd = makePack({});
    stopPastEnd[0xE03] = stopPastEnd[0xE04] = 0xFF;
    // Rows that cannot decode at either level: the select refuses both.
    packwriter::Layout layout;
    std::vector<uint8_t> badRows = makePack({}, &layout);
    packwriter::putBits(badRows, headerBit(layout, 4, 0, 100), (1u << 14) | (100u << 1), 16);
    const Case cases[] = {
        {"levels 0-3 only", imageMagick, pcd::kLevelAbsent, pcd::kLevelAbsent},
        {"bits say 16Base, no data", claims16, pcd::kCorrupt, pcd::kCorrupt},
        {"4Base only", makePack(only4), pcd::kOk, pcd::kLevelAbsent},
        {"16Base present, bits say 4Base", makePack(says4), pcd::kOk, pcd::kLevelAbsent},
        {"bits say 16Base, file ends after 4Base", makePack(says16), pcd::kOk, pcd::kCorrupt},
        {"16Base, stop sector past the end", stopPastEnd, pcd::kOk, pcd::kCorrupt},
        {"16Base, 4Base rows damaged", badRows, pcd::kCorrupt, pcd::kCorrupt},
        {"16Base", makePack({}), pcd::kOk, pcd::kOk},
    };
    for (const Case& c : cases) {
        const std::string file = save("levels.pcd", c.pack);
        PcdHandle handle = nullptr;
        const PcdStatus opened = PcdOpen(file.c_str(), &handle);
        if (opened != 0) {
            // Refusing at once a pack too short for the levels it claims is as good.
            EXPECT_EQ(opened, pcd::kCorrupt) << c.name;
            EXPECT_TRUE(c.level4 == pcd::kCorrupt && c.level5 == pcd::kCorrupt) << c.name;
            continue;
        }
        EXPECT_EQ(PcdSelectLevel(handle, 4), c.level4) << c.name;
        EXPECT_EQ(PcdSelectLevel(handle, 5), c.level5) << c.name;
        // A failed select leaves the level as the last good select made it.
        int32_t level = -1;
        ASSERT_EQ(PcdQueryLevel(handle, &level), 0);
        EXPECT_EQ(level, c.level5 == pcd::kOk ? 5 : c.level4 == pcd::kOk ? 4 : 3) << c.name;
        PcdClose(handle);
    }
}

// A level is decoded at its first read, once: later reads and selects of it
// do not go back to the file. Shown by emptying the file on disk under the
// handle.
TEST(HiresDecode, ALevelIsDecodedAtItsFirstReadOncePerHandle) {
    const std::string file = save("once.pcd", makePack({}));
    const int w = packwriter::kW16, h = packwriter::kH16, rows = 8;
    std::vector<uint8_t> before(static_cast<size_t>(3 * w * rows)), after(before.size());
    const LevelRect bottom{static_cast<int16_t>(h - rows), 0, static_cast<int16_t>(h),
                           static_cast<int16_t>(w)};

    // The select alone has read nothing: emptied before the read, the read fails.
    PcdHandle handle = nullptr;
    ASSERT_EQ(PcdOpen(file.c_str(), &handle), 0);
    ASSERT_EQ(PcdSelectLevel(handle, 5), 0);
    ASSERT_EQ(::truncate(file.c_str(), 0), 0);
    EXPECT_EQ(PcdReadArea(handle, &bottom, before.data(), 3 * w), pcd::kCorrupt);
    PcdClose(handle);
    save("once.pcd", makePack({}));

    ASSERT_EQ(PcdOpen(file.c_str(), &handle), 0);
    ASSERT_EQ(PcdSelectLevel(handle, 5), 0);
    ASSERT_EQ(PcdReadArea(handle, &bottom, before.data(), 3 * w), 0);
    ASSERT_EQ(::truncate(file.c_str(), 0), 0);
    EXPECT_EQ(PcdSelectLevel(handle, 5), 0);
    EXPECT_EQ(PcdReadArea(handle, &bottom, after.data(), 3 * w), 0);
    EXPECT_EQ(before, after);
    // Another level has to go back to the file, which is now empty; its
    // select still goes by the header the handle read at open.
    EXPECT_EQ(PcdSelectLevel(handle, 4), 0);
    const LevelRect corner{0, 0, 1, 1};
    EXPECT_EQ(PcdReadArea(handle, &corner, after.data(), 3), pcd::kCorrupt);
    PcdClose(handle);
}

// A level damaged after its select fails at its first read, and later selects
// and reads of it answer the same without reading again: they fail even once
// the file is whole.
TEST(HiresDecode, AFailedDecodeIsTheReadsStatusAndStays) {
    packwriter::Layout layout;
    const std::vector<uint8_t> good = makePack({}, &layout);
    std::vector<uint8_t> bad = good;
    packwriter::putBits(bad, headerBit(layout, 5, 0, 3), (1u << 14) | (3u << 1), 16);
    const std::string file = save("fails.pcd", good);
    PcdHandle handle = nullptr;
    ASSERT_EQ(PcdOpen(file.c_str(), &handle), 0);
    ASSERT_EQ(PcdSelectLevel(handle, 5), 0);
    save("fails.pcd", bad);
    const LevelRect corner{0, 0, 1, 1};
    uint8_t bgr[3];
    EXPECT_EQ(PcdReadArea(handle, &corner, bgr, 3), pcd::kCorrupt);
    HGLOBAL memory = nullptr;
    EXPECT_EQ(PcdReadWhole(handle, &corner, &memory), pcd::kCorrupt);
    EXPECT_EQ(memory, nullptr);
    save("fails.pcd", good);
    EXPECT_EQ(PcdReadArea(handle, &corner, bgr, 3), pcd::kCorrupt);
    EXPECT_EQ(PcdSelectLevel(handle, 5), pcd::kCorrupt);
    // The other levels read, 4Base included.
    for (const int32_t level : {4, 3, 0}) {
        ASSERT_EQ(PcdSelectLevel(handle, level), 0);
        EXPECT_EQ(PcdReadArea(handle, &corner, bgr, 3), 0) << level;
    }
    PcdClose(handle);
    // A fresh handle on the repaired file decodes it.
    EXPECT_EQ(decode(file, 5), pcd::kOk);
}

// What the filter does to learn a pack's sizes: every level selected and
// queried, nothing read. With the 4Base rows damaged (so that neither 4Base
// nor 16Base decodes), exactly those two selects fail, no planes are made,
// and the level stays the last one offered.
TEST(HiresDecode, ProbingFindsDamagedLevelsAndDecodesNothing) {
    packwriter::Layout layout;
    std::vector<uint8_t> pack = makePack({}, &layout);
    packwriter::putBits(pack, headerBit(layout, 4, 0, 7), 1500u << 1, 16);
    const std::string file = save("probe.pcd", pack);
    PcdHandle handle = nullptr;
    ASSERT_EQ(PcdOpen(file.c_str(), &handle), 0);
    for (int32_t level = 0; level < pcd::kLevelCount; ++level) {
        EXPECT_EQ(PcdSelectLevel(handle, level), level <= 3 ? pcd::kOk : pcd::kCorrupt) << level;
        int32_t now = -1;
        EXPECT_EQ(PcdQueryLevel(handle, &now), 0);
        EXPECT_EQ(now, std::min(level, 3));
    }
    EXPECT_TRUE(handle->pipe.reads().planes.y.empty());
    const LevelRect corner{0, 0, 1, 1};
    uint8_t bgr[3];
    EXPECT_EQ(PcdReadArea(handle, &corner, bgr, 3), 0);
    PcdClose(handle);
}

// Turned reads of the Huffman-coded levels are the upright picture turned,
// Y, C1 and C2 alike (the chroma comes from the subsampled planes by the same
// interpolation), whole and in parts with odd edges.
TEST(HiresDecode, TurnedReadsAreTheUprightPictureTurned) {
    const std::string file = save("turned.pcd", makePack({}));
    for (const int32_t level : {4, 5}) {
        PcdImage* image = nullptr;
        ASSERT_EQ(pcd::openImage(file.c_str(), image), pcd::kOk);
        ASSERT_EQ(pcd::selectLevel(*image, level), pcd::kOk);
        const int32_t w = pcd::levelWidth(level), h = pcd::levelHeight(level);
        std::vector<uint8_t> upright(static_cast<size_t>(3 * w) * static_cast<size_t>(h));
        ASSERT_EQ(
            pcd::readYcc(*image, LevelRect{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)},
                         upright.data(), 3 * w),
            pcd::kOk);
        for (const int32_t code :
             {pcd::kOrientClockwise, pcd::kOrientHalfTurn, pcd::kOrientCounterClockwise}) {
            ASSERT_EQ(pcd::applyOrientation(*image, code), pcd::kOk);
            int32_t tw = 0, th = 0;
            pcd::pictureSize(*image, tw, th);
            // Stored pixel behind turned pixel (x, y).
            auto stored = [&](int32_t x, int32_t y) {
                int32_t sx = 0, sy = 0;
                if (code == pcd::kOrientClockwise) {
                    sx = y;
                    sy = h - 1 - x;
                } else if (code == pcd::kOrientCounterClockwise) {
                    sx = w - 1 - y;
                    sy = x;
                } else {
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                }
                return upright.data() + 3 * (static_cast<size_t>(sy) * static_cast<size_t>(w) +
                                             static_cast<size_t>(sx));
            };
            const int32_t rects[][4] = {// top, left, bottom, right
                                        {0, 0, th, tw},
                                        {1, 3, 20, 40},
                                        {th - 17, tw - 5, th, tw},
                                        {th / 2 + 1, 1, th / 2 + 2, tw - 1},
                                        {5, tw / 3, th - 3, tw / 3 + 1}};
            for (const auto& r : rects) {
                SCOPED_TRACE(::testing::Message()
                             << "level " << level << " orientation " << code << " rect " << r[0]
                             << "," << r[1] << "," << r[2] << "," << r[3]);
                const int32_t cols = r[3] - r[1], rows = r[2] - r[0];
                std::vector<uint8_t> got(static_cast<size_t>(3 * cols) * static_cast<size_t>(rows));
                ASSERT_EQ(
                    pcd::readYcc(*image,
                                 LevelRect{static_cast<int16_t>(r[0]), static_cast<int16_t>(r[1]),
                                           static_cast<int16_t>(r[2]), static_cast<int16_t>(r[3])},
                                 got.data(), 3 * cols),
                    pcd::kOk);
                size_t wrong = 0;
                std::string first;
                for (int32_t y = 0; y < rows; ++y) {
                    for (int32_t x = 0; x < cols; ++x) {
                        const uint8_t* g =
                            got.data() + 3 * (static_cast<size_t>(y) * static_cast<size_t>(cols) +
                                              static_cast<size_t>(x));
                        const uint8_t* want = stored(r[1] + x, r[0] + y);
                        if (g[0] == want[0] && g[1] == want[1] && g[2] == want[2]) continue;
                        if (wrong++ == 0)
                            first = std::to_string(r[1] + x) + "," + std::to_string(r[0] + y);
                    }
                }
                EXPECT_EQ(wrong, 0u) << "first at " << first;
            }
        }
        delete image;
    }
}

}  // namespace
