// Level assembly of the Huffman-coded levels, 4Base (1536x1024) and 16Base
// (3072x2048), from the Base planes, the code tables (huffman.h) and the row
// streams (rowstream.h).
//
// Both are residuals added to the 2x interpolation of the level below:
//   4Base:  Y4  = interp(Y_Base) + 4Base luma residuals; chroma = interp(C_Base)
//   16Base: Y16 = interp(Y4) + 16Base luma residuals;
//           C16 = interp(interp(C_Base)) + 16Base C1/C2 residuals
//
// Layout: the 4Base table sits at sector 388 and its rows follow (the first
// sync is searched from the byte after the table). The 16Base tables (Y, C1,
// C2) sit 12 sectors after the 4Base stop sector S and the rows 14 sectors
// after it. S comes from the header when it is set and does not point into
// the 4Base rows; otherwise it is the first sector boundary at or after the
// end of the 4Base end marker.
//
// Bad data: a broken table, a plane-1 row header or a row number past the
// height while rows are missing, a stream that ends before its end marker
// while rows are missing, or a stop sector past the end of the file give
// kCorrupt. Once every row is in, the next header ends the level whatever
// its row number says (a damaged end marker). A row with a bit pattern that no code
// matches stays at its prediction and decoding goes on at the next sync; a
// second row with the same number, and chroma rows in 4Base, are skipped.
// Rows never sent stay at their prediction. The data ends where the file
// does, to the bit: a level whose every needed bit is in the file decodes,
// even when the sector after its end marker is cut short; one missing bit
// that is needed is a cut stream.
//
// A walk follows the same steps without planes: it tells whether a level can
// be read at the cost of reading its codes, and is what selecting a level
// asks.
//
// Memory: everything is upsampled in place inside the output planes (the
// lower level is packed at the tail of the plane it grows into), so the peak
// is the output planes plus the Base planes being consumed, the code tables
// and a few rows. The output planes come from the plane cache
// (planecache.h) and every byte of them is written.
#include "platform/pcdlib/coded/hires.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/pcdlib/runtime/planecache.h"
#include "platform/pcdlib/runtime/walkcache.h"
#include "platform/pcdlib/container/planes.h"
#include "platform/pcdlib/container/stored.h"
#include "platform/pcdlib/runtime/pool.h"

namespace pcd::hires {

namespace {

constexpr int32_t kBaseWidth = 768;
constexpr int32_t kBaseHeight = 512;
constexpr size_t kTableCount16Base = 3;

void upsampleRowPair(const uint8_t* c, const uint8_t* n, int32_t w, uint8_t* even, uint8_t* odd) {
    // The stored levels' interpolation, so every level grows by one rule.
    interpolateRow(c, c, w, 0, w, even);
    interpolateRow(c, n, w, 0, w, odd);
}

template <typename V>
void release(V& v) {
    V().swap(v);
}

void clearPlanes(YccPlanes& planes) {
    planes.width = 0;
    planes.height = 0;
    release(planes.y);
    release(planes.c1);
    release(planes.c2);
}

// Grows a Base plane (w x h) by 2^steps into dst (w<<steps x h<<steps) in place.
void growPlane(PlaneBytes& src, int32_t w, int32_t h, int steps, uint8_t* dst,
               std::vector<uint8_t>& rows) {
    const size_t srcBytes = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t dstBytes = srcBytes << (2 * steps);
    std::memcpy(dst + dstBytes - srcBytes, src.data(), srcBytes);
    release(src);
    for (int s = 0; s < steps; ++s) {
        const int32_t sw = w << s, sh = h << s;
        const size_t regionBytes = static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4;
        upsample2xInPlaceShared(dst + dstBytes - regionBytes, sw, sh, rows.data());
    }
}

}  // namespace

void upsample2xRowsInPlace(uint8_t* buffer, int32_t w, int32_t h, int32_t y0, int32_t y1,
                           uint8_t* rows) {
    if (y0 >= y1) return;
    const auto rowBytes = static_cast<size_t>(w);
    const auto ow = static_cast<size_t>(2 * w);
    const uint8_t* src = buffer + 3 * rowBytes * static_cast<size_t>(h);
    uint8_t* cur = rows;
    uint8_t* next = rows + rowBytes;
    std::memcpy(cur, src + static_cast<size_t>(y0) * rowBytes, rowBytes);
    for (int32_t y = y0; y < y1; ++y) {
        // Row y+1 is taken before the pair for row y overwrites anything;
        // the pair never reaches rows y+2 and on (they start further along).
        if (y + 1 < h) {
            std::memcpy(next, src + static_cast<size_t>(y + 1) * rowBytes, rowBytes);
        } else {
            std::memcpy(next, cur, rowBytes);
        }
        uint8_t* even = buffer + static_cast<size_t>(2 * y) * ow;
        upsampleRowPair(cur, next, w, even, even + ow);
        std::swap(cur, next);
    }
}

namespace {

// Rows a wave must have at least to be shared; fewer go in order.
constexpr int32_t kMinWaveRows = 32;
// Smaller growths go in order on the calling thread: at a few hundred
// microseconds, waking the pool for each wave costs more than it saves.
constexpr size_t kMinSharedBytes = size_t{4} << 20;
// Bands per thread in a wave.
constexpr unsigned kBandsPerThread = 2;

}  // namespace

void upsample2xInPlace(uint8_t* buffer, int32_t w, int32_t h, uint8_t* rows) {
    upsample2xRowsInPlace(buffer, w, h, 0, h, rows);
}

void upsample2xInPlaceShared(uint8_t* buffer, int32_t w, int32_t h, uint8_t* rows) {
    const auto rowBytes = static_cast<size_t>(w);
    const auto ow = static_cast<size_t>(2 * w);
    const uint8_t* src = buffer + 3 * rowBytes * static_cast<size_t>(h);
    const bool large = size_t{4} * rowBytes * static_cast<size_t>(h) >= kMinSharedBytes;
    const unsigned threads = large ? decodeThreads() : 1;
    int32_t a = 0;
    // Output pairs a .. b-1 fill bytes [4aw, 4bw) of the buffer; source row
    // a starts at byte (3h + a)w. So with 4b <= 3h + a a wave writes nothing
    // that it or a later wave still reads.
    while (threads > 1 && h - a >= kMinWaveRows) {
        const int32_t b = std::min(h, (a + 3 * h) / 4);
        if (b - a < kMinWaveRows) break;
        const size_t bands =
            std::min<size_t>(size_t{threads} * kBandsPerThread, static_cast<size_t>(b - a));
        // Moving bytes within the buffer: these tasks cannot fail.
        (void)parallelFor(bands, [&](size_t band) {
            const auto span = static_cast<size_t>(b - a);
            const int32_t y0 = a + static_cast<int32_t>(span * band / bands);
            const int32_t y1 = a + static_cast<int32_t>(span * (band + 1) / bands);
            for (int32_t y = y0; y < y1; ++y) {
                const uint8_t* cur = src + static_cast<size_t>(y) * rowBytes;
                const uint8_t* next = y + 1 < h ? cur + rowBytes : cur;
                uint8_t* even = buffer + static_cast<size_t>(2 * y) * ow;
                upsampleRowPair(cur, next, w, even, even + ow);
            }
        });
        a = b;
    }
    if (a < h) upsample2xRowsInPlace(buffer, w, h, a, h, rows);
}

namespace {

// The 4Base table, and where the search for its first row starts (the byte
// after the table).
Status read4BaseTable(const ByteSource& source, HuffTable& table, uint64_t& rowsOffset) {
    const uint64_t tableOffset = uint64_t{k4BaseTableSector} * kSectorBytes;
    size_t tableBytes = 0;
    const Status status =
        readTables(source, tableOffset, source.size(), kSectorBytes, &table, 1, &tableBytes);
    rowsOffset = tableOffset + tableBytes;
    return status;
}

// The 16Base tables (Y, C1, C2) and the first byte of its rows. The stop
// sector is the header's, unless it is unset or points into the 4Base rows:
// then the first sector boundary at or after the 4Base end marker.
Status read16BaseTables(const ByteSource& source, const PackInfo& info, uint64_t end4Bit,
                        HuffTable* tables, uint64_t& rowsOffset) {
    const uint64_t endByte = (end4Bit + 7) / 8;
    const uint64_t fallback = (endByte + kSectorBytes - 1) / kSectorBytes;
    uint64_t stop = info.stop4Base;
    if (stop == 0 || stop < fallback) stop = fallback;
    rowsOffset = (stop + k16BaseDataOffsetSectors) * kSectorBytes;
    if (rowsOffset >= source.size()) return kCorrupt;
    size_t used = 0;
    return readTables(source, (stop + k16BaseTableOffsetSectors) * kSectorBytes, source.size(),
                      size_t{2 * kSectorBytes}, tables, kTableCount16Base, &used);
}

RowTarget target4Base(const HuffTable& table, uint8_t* luma) {
    RowTarget target;
    target.width = kBaseWidth * 2;
    target.height = kBaseHeight * 2;
    target.planes[0] = luma;
    target.tables[0] = &table;
    target.walkOnly = luma == nullptr;
    return target;
}

// The 16Base rows as a walk reads them (the bands decode them: hiresbands.h).
RowTarget walk16Base(const HuffTable* tables) {
    RowTarget target;
    target.width = kBaseWidth * 4;
    target.height = kBaseHeight * 4;
    for (size_t i = 0; i < kTableCount16Base; ++i) target.tables[i] = &tables[i];
    target.walkOnly = true;
    return target;
}

// Tables read by read(tables, rowsOffset) into `held` and where their rows
// start into `rowsOffset`, unless held already (by this handle's walk, or by
// the walk of the same file another handle left in the walk cache).
template <class Tables, class Read>
Status tablesOnce(std::shared_ptr<const Tables>& held, uint64_t& rowsOffset, Read read) {
    if (held) return kOk;
    auto tables = std::make_shared<Tables>();
    uint64_t offset = 0;
    const Status status = read(*tables, offset);
    if (status != kOk) return status;
    held = std::move(tables);
    rowsOffset = offset;
    return kOk;
}

Status table4Of(const ByteSource& source, HiResIndex& found) {
    return tablesOnce(found.table4, found.rows4Offset, [&](HuffTable& table, uint64_t& offset) {
        return read4BaseTable(source, table, offset);
    });
}

// The 16Base tables are found from the end of the 4Base rows.
Status tables16Of(const ByteSource& source, const PackInfo& info, HiResIndex& found) {
    using Tables = std::array<HuffTable, kTableCount16Base>;
    return tablesOnce(found.tables16, found.rows16Offset, [&](Tables& tables, uint64_t& offset) {
        return read16BaseTables(source, info, found.rows4.result.endBit, tables.data(), offset);
    });
}

// A level's rows walked into `rows` from startByte, the bytes up to splitEnd
// shared out, unless walked already (`walked`).
Status locateOnce(const ByteSource& source, uint64_t startByte, uint64_t splitEnd,
                  const RowTarget& target, RowIndex& rows, bool& walked) {
    if (walked) return kOk;
    noteCodedWalk();
    const Status status = locateRows(source, startByte, source.size(), splitEnd, target, rows);
    walked = status == kOk;
    return status;
}

// The 4Base rows. Their bytes are shared out up to the header's stop sector
// when it lies past the table (they end before it), else to the end of the
// file.
Status locate4Base(const ByteSource& source, const PackInfo& info, HiResIndex& found) {
    const uint64_t stop = uint64_t{info.stop4Base} * kSectorBytes;
    const uint64_t split = stop > found.rows4Offset ? stop : source.size();
    return locateOnce(source, found.rows4Offset, split, target4Base(*found.table4, nullptr),
                      found.rows4, found.has4);
}

Status locate16Base(const ByteSource& source, HiResIndex& found) {
    return locateOnce(source, found.rows16Offset, source.size(),
                      walk16Base(found.tables16->data()), found.rows16, found.has16);
}

}  // namespace

Status walkHiResFrom(const ByteSource& source, const PackInfo& info, int32_t level,
                     HiResIndex* index) {
    Status status = checkHiResLayout(info, source.size(), level);
    if (status != kOk) return status;
    HiResIndex local;
    HiResIndex& found = index != nullptr ? *index : local;
    status = table4Of(source, found);
    if (status == kOk) status = locate4Base(source, info, found);
    if (status != kOk || level == 4) return status;
    status = tables16Of(source, info, found);
    if (status != kOk) return status;
    return locate16Base(source, found);
}

namespace {

// The decode of a coded level up to the 16Base rows: the rows found (or
// taken from the index), the planes made, 4Base decoded into them and the
// chroma grown. Level 4 is then whole; level 5 holds the 4Base luma at the
// tail of its luma plane and the 4Base chroma at the tails of its chroma
// planes, for the bands, and its tables are handed out in tables16.
Status prepareHiRes(const ByteSource& source, const PackInfo& info, int32_t level,
                    YccPlanes& base, YccPlanes& planes, HiResIndex& found,
                    std::shared_ptr<const Tables16>& tables16) {
    clearPlanes(planes);
    const Status layout = checkHiResLayout(info, source.size(), level);
    if (layout != kOk) return layout;
    const auto baseLuma = static_cast<size_t>(kBaseWidth) * kBaseHeight;
    if (base.width != kBaseWidth || base.height != kBaseHeight || base.y.size() != baseLuma ||
        base.c1.size() != baseLuma / 4 || base.c2.size() != baseLuma / 4) {
        return kBadArgument;
    }

    // The rows are found before any plane is made: a level that fails costs
    // no plane memory.
    Status status = table4Of(source, found);
    if (status == kOk) status = locate4Base(source, info, found);
    if (status != kOk) return status;
    if (level == 5) {
        status = tables16Of(source, info, found);
        if (status == kOk) status = locate16Base(source, found);
        if (status != kOk) return status;
    }
    // The decode is the tables' last use on this handle (another decode
    // reads them again): each is let go as soon as its rows are in, unless
    // the walk cache holds it for the next handle.
    std::shared_ptr<const HuffTable> table4 = std::move(found.table4);
    if (level == 5) tables16 = std::move(found.tables16);

    const int32_t w4 = kBaseWidth * 2, h4 = kBaseHeight * 2;
    const auto luma4 = static_cast<size_t>(w4) * static_cast<size_t>(h4);
    const int32_t outWidth = level == 4 ? w4 : w4 * 2;
    const int32_t outHeight = level == 4 ? h4 : h4 * 2;
    const auto outLuma = static_cast<size_t>(outWidth) * static_cast<size_t>(outHeight);
    std::vector<uint8_t> rows(static_cast<size_t>(outWidth));

    // 4Base luma, grown in place at the tail of the output luma plane.
    planes.y = takePlane(outLuma);
    uint8_t* y4 = planes.y.data() + (outLuma - luma4);
    growPlane(base.y, kBaseWidth, kBaseHeight, 1, y4, rows);

    status = decodeIndexedRows(source, source.size(), target4Base(*table4, y4), found.rows4);
    if (status != kOk) {
        clearPlanes(planes);
        return status;
    }
    table4.reset();

    // Chroma: Base chroma grown once, into the whole plane (4Base) or at the
    // tail of it, where the bands grow it again (16Base).
    const int32_t cw = kBaseWidth / 2, ch = kBaseHeight / 2;
    const size_t outChroma = outLuma / 4;
    const size_t chroma4 = size_t{4} * static_cast<size_t>(cw) * static_cast<size_t>(ch);
    planes.c1 = takePlane(outChroma);
    growPlane(base.c1, cw, ch, 1, planes.c1.data() + (outChroma - chroma4), rows);
    planes.c2 = takePlane(outChroma);
    growPlane(base.c2, cw, ch, 1, planes.c2.data() + (outChroma - chroma4), rows);
    clearPlanes(base);
    planes.width = outWidth;
    planes.height = outHeight;
    return kOk;
}

}  // namespace

Status begin16BaseFrom(const ByteSource& source, const PackInfo& info, YccPlanes& base,
                       YccPlanes& planes, std::unique_ptr<HiResBands>& bands, HiResIndex* index) {
    bands.reset();
    HiResIndex local;
    HiResIndex& found = index != nullptr ? *index : local;
    std::shared_ptr<const Tables16> tables16;
    const Status status = prepareHiRes(source, info, 5, base, planes, found, tables16);
    if (status != kOk) return status;
    try {
        bands = std::make_unique<HiResBands>(source, source.size(), std::move(tables16),
                                             found.rows16, planes);
    } catch (const std::bad_alloc&) {
        clearPlanes(planes);
        return kNoMemory;
    }
    return kOk;
}

Status decodeHiResFrom(const ByteSource& source, const PackInfo& info, int32_t level,
                       YccPlanes& base, YccPlanes& planes, HiResIndex* index) {
    if (level != 5) {
        HiResIndex local;
        std::shared_ptr<const Tables16> none;
        return prepareHiRes(source, info, level, base, planes, index != nullptr ? *index : local,
                            none);
    }
    std::unique_ptr<HiResBands> bands;
    Status status = begin16BaseFrom(source, info, base, planes, bands, index);
    if (status != kOk) return status;
    status = bands->runAll();
    bands.reset();
    if (status != kOk) clearPlanes(planes);
    return status;
}

}  // namespace pcd::hires

namespace pcd {

Status checkHiResLayout(const PackInfo& info, uint64_t fileSize, int32_t level) {
    using hires::k16BaseDataOffsetSectors;
    using hires::k4BaseTableSector;
    if (level != 4 && level != 5) return kBadArgument;
    if (info.highestStored < level) return kLevelAbsent;
    // The prediction needs Base whole, and the table follows it.
    if (!storedLevelInFile(fileSize, 3)) return kCorrupt;
    if (fileSize <= uint64_t{k4BaseTableSector} * kSectorBytes) return kCorrupt;
    if (level == 5) {
        // The stop sector the decoder uses is the header's or the first
        // boundary after the 4Base end marker, whichever is later, and that
        // boundary is after the table's sector. The 16Base rows start a
        // fixed distance after it.
        const uint64_t stop = std::max<uint64_t>(info.stop4Base, k4BaseTableSector + 1);
        if ((stop + k16BaseDataOffsetSectors) * kSectorBytes >= fileSize) return kCorrupt;
    }
    return kOk;
}

Status walkHiRes(const PackFile& file, const PackInfo& info, int32_t level,
                 hires::HiResIndex* index) {
    const hires::PackFileSource source(file);
    return hires::walkHiResFrom(source, info, level, index);
}

Status begin16Base(const PackFile& file, const PackInfo& info, YccPlanes& planes,
                   std::unique_ptr<hires::HiResBands>& bands, hires::HiResIndex* index) {
    bands.reset();
    const Status layout = checkHiResLayout(info, file.size(), 5);
    if (layout != kOk) return layout;
    YccPlanes base;
    Status status = loadStoredPlanes(file, 3, base);
    if (status != kOk) return status;
    std::unique_ptr<hires::ByteSource> source(new (std::nothrow) hires::PackFileSource(file));
    if (source == nullptr) return kNoMemory;
    status = hires::begin16BaseFrom(*source, info, base, planes, bands, index);
    if (status == kOk) bands->keepSource(std::move(source));
    return status;
}

Status decodeHiRes(const PackFile& file, const PackInfo& info, int32_t level, YccPlanes& planes,
                   hires::HiResIndex* index) {
    const Status layout = checkHiResLayout(info, file.size(), level);
    if (layout != kOk) return layout;
    YccPlanes base;
    const Status status = loadStoredPlanes(file, 3, base);
    if (status != kOk) return status;
    const hires::PackFileSource source(file);
    return hires::decodeHiResFrom(source, info, level, base, planes, index);
}

}  // namespace pcd
