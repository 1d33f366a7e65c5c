// What the tests that compare two ways of reading the same file share: a
// whole reading of a coded level through the library (statuses and bytes),
// and packs damaged in the ways the decode tests damage them (the pack
// writer's layouts, and rows with bad headers, repeated rows, sync marks
// inside rows and codes overwritten in each coded level).
#ifndef OVPCD_TESTS_HIRES_HIRES_DAMAGE_H
#define OVPCD_TESTS_HIRES_HIRES_DAMAGE_H

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/pcdlib/runtime/pool.h"

#include "tests/hires/hires_common.h"

namespace hirestest {

struct ThreadsGuard {
    explicit ThreadsGuard(unsigned n) { pcd::setDecodeThreads(n); }
    ~ThreadsGuard() { pcd::setDecodeThreads(0); }
    ThreadsGuard(const ThreadsGuard&) = delete;
    ThreadsGuard& operator=(const ThreadsGuard&) = delete;
};

// The rows top .. bottom-1 of the picture (as turned) over columns left ..
// right-1, read as B, G, R in strips of `rows` rows, the top strip first or
// the bottom one first, into out (the rectangle's rows one after the other,
// bottom row first, as the library's strip reads deliver them): the first
// status that is not kOk, or kOk.
inline pcd::Status readBgrStrips(PcdImage& image, const LevelRect& area, int32_t rows, bool upwards,
                                 std::vector<uint8_t>& out) {
    const int32_t n = area.right - area.left;
    const ptrdiff_t rowBytes = 3 * n;
    out.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(area.bottom - area.top), 0);
    const int32_t strips = (area.bottom - area.top + rows - 1) / rows;
    for (int32_t k = 0; k < strips; ++k) {
        const int32_t i = upwards ? strips - 1 - k : k;
        const int32_t top = area.top + i * rows;
        const int32_t bottom = std::min<int32_t>(top + rows, area.bottom);
        const LevelRect strip{static_cast<int16_t>(top), area.left, static_cast<int16_t>(bottom),
                              area.right};
        uint8_t* first = out.data() + (area.bottom - 1 - top) * rowBytes;
        const pcd::Status s = pcd::readBgr(image, strip, first, -rowBytes);
        if (s != pcd::kOk) return s;
    }
    return pcd::kOk;
}

// What the library makes of a file at a coded level: the select's status,
// the reads' statuses, and the picture (B, G, R read in strips, the first
// read, which decodes the level; then Y, C1, C2 whole) when they are kOk.
struct Outcome {
    pcd::Status opened = pcd::kOk;
    pcd::Status selected = pcd::kOk;
    pcd::Status readBgr = pcd::kOk;
    pcd::Status read = pcd::kOk;
    std::vector<uint8_t> bgr;
    std::vector<uint8_t> ycc;
};

inline Outcome readLevel(const std::string& file, int32_t level, unsigned threads) {
    const ThreadsGuard guard(threads);
    Outcome o;
    PcdImage* image = nullptr;
    o.opened = pcd::openImage(file.c_str(), image);
    if (o.opened != pcd::kOk) return o;
    o.selected = pcd::selectLevel(*image, level);
    if (o.selected == pcd::kOk) {
        const int32_t w = pcd::levelWidth(level), h = pcd::levelHeight(level);
        o.ycc.resize(size_t{3} * static_cast<size_t>(w) * static_cast<size_t>(h));
        const LevelRect all{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
        o.readBgr = readBgrStrips(*image, all, 7, false, o.bgr);
        if (o.readBgr != pcd::kOk) o.bgr.clear();
        o.read = pcd::readYcc(*image, all, o.ycc.data(), 3 * w);
        if (o.read != pcd::kOk) o.ycc.clear();
    }
    delete image;
    return o;
}

inline uint64_t headerBit(const packwriter::Layout& layout, int level, unsigned plane,
                          unsigned row) {
    for (const packbits::RowRecord& r : layout.rows) {
        if (r.level == level && r.plane == plane && r.row == row) return r.syncBit + 24;
    }
    ADD_FAILURE() << "no row " << row << " of plane " << plane << " at level " << level;
    return 0;
}

struct PackCase {
    const char* name;
    packwriter::Options options;
    void (*damage)(std::vector<uint8_t>& pack, const packwriter::Layout& layout);
};

inline void PrintTo(const PackCase& c, std::ostream* os) {
    *os << c.name;
}

inline packwriter::Options with(void (*set)(packwriter::Options&)) {
    packwriter::Options o;
    set(o);
    return o;
}

inline void intact(std::vector<uint8_t>&, const packwriter::Layout&) {}

inline const std::vector<PackCase>& damagedPacks() {
    static const std::vector<PackCase> cases{

        PackCase{"plain", {}, intact},
        PackCase{"reversed", with([](packwriter::Options& o) { o.reverse = true; }), intact},
        PackCase{"padded", with([](packwriter::Options& o) { o.pad = true; }), intact},
        PackCase{"interleaved", with([](packwriter::Options& o) { o.interleave = true; }), intact},
        PackCase{"no_stop_sector", with([](packwriter::Options& o) { o.writeStopSector = false; }),
                 intact},
        PackCase{"late_stop_sector", with([](packwriter::Options& o) { o.stopShift = 3; }), intact},
        PackCase{"only_4base", with([](packwriter::Options& o) { o.level = 4; }), intact},
        PackCase{"plane_1_header_4base",
                 {},
                 [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                     packwriter::putBits(p, headerBit(l, 4, 0, 600), (1u << 14) | (600u << 1), 16);
                 }},
        PackCase{"plane_1_header_16base",
                 {},
                 [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                     packwriter::putBits(p, headerBit(l, 5, 0, 1500), (1u << 14) | (1500u << 1),
                                         16);
                 }},
        PackCase{"row_past_height_16base_chroma",
                 {},
                 [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                     packwriter::putBits(p, headerBit(l, 5, 3, 900), (3u << 14) | (4000u << 1), 16);
                 }},
        // Row 701 arrives twice (once as 700's number): the second is
        // skipped and row 700 is never sent, so it stays at its prediction.
        PackCase{"repeated_row_4base",
                 {},
                 [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                     packwriter::putBits(p, headerBit(l, 4, 0, 701), 700u << 1, 16);
                 }},
        PackCase{"repeated_rows_16base",
                 {},
                 [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                     for (unsigned row = 100; row < 2000; row += 300) {
                         packwriter::putBits(p, headerBit(l, 5, 0, row + 1), row << 1, 16);
                     }
                     packwriter::putBits(p, headerBit(l, 5, 2, 1002), (2u << 14) | (1000u << 1),
                                         16);
                 }},
        // A sync mark where a row's codes were: the row before is cut short
        // there (its codes no longer decode as they were), the mark's header
        // is whatever the codes after it say.
        PackCase{"sync_inside_16base_rows",
                 {},
                 [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                     for (unsigned row = 50; row < 2048; row += 250) {
                         packwriter::putBits(p, headerBit(l, 5, 0, row) + 16 + 4000, 0xFFFFFE, 24);
                     }
                 }},
        PackCase{"codes_overwritten_4base",
                 {},
                 [](std::vector<uint8_t>& p, const packwriter::Layout& l) {
                     const uint64_t at = headerBit(l, 4, 0, 333) / 8 + 100;
                     std::fill(p.begin() + static_cast<ptrdiff_t>(at),
                               p.begin() + static_cast<ptrdiff_t>(at) + 64, uint8_t{0});
                 }}};
    return cases;
}

}  // namespace hirestest

#endif
