// The Huffman-coded levels: 4Base (1536x1024) and 16Base (3072x2048).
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
// Bad data: a broken table, a plane-1 row header, a row number past the
// height, a stream that ends before its end marker, or a stop sector past the
// end of the file give kCorrupt. A row with a bit pattern that no code
// matches stays at its prediction and decoding goes on at the next sync; a
// second row with the same number, and chroma rows in 4Base, are skipped.
// Rows never sent stay at their prediction. The usable data ends at the last
// whole sector: a partial last sector counts as cut off.
//
// Memory: everything is upsampled in place inside the output planes (the
// lower level is packed at the tail of the plane it grows into), so the peak
// is the output planes plus the Base planes being consumed, the code tables
// and a few rows.
#include "platform/pcdlib/hires.h"
#include "platform/pcdlib/render.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pcd::hires {

namespace {

constexpr int32_t kBaseWidth = 768;
constexpr int32_t kBaseHeight = 512;
constexpr size_t kTableCount16Base = 3;
constexpr size_t kChunkBytes = 1u << 16;  // bit reader window
constexpr size_t kGuardBytes = 32;

inline uint64_t loadBigEndian64(const uint8_t* p) {
#if defined(__GNUC__)
    uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
#else
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
#endif
}

inline unsigned leadingOnes(uint64_t v) {
#if defined(__GNUC__)
    const uint64_t inverted = ~v;
    return inverted == 0 ? 64u : static_cast<unsigned>(__builtin_clzll(inverted));
#else
    unsigned n = 0;
    while (n < 64 && (v & (uint64_t{1} << (63 - n))) != 0) ++n;
    return n;
#endif
}

inline uint8_t clampByte(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// MSB-first reader over source bytes [start, limit) through a fixed window.
// Past the limit it yields zero bits; callers compare bitPosition() with
// limitBits() to tell a stream that ran off the end.
class BitReader {
public:
    BitReader(const ByteSource& source, uint64_t start, uint64_t limit)
        : source_(source), buffer_(kChunkBytes + kGuardBytes, 0), base_(start),
          limit_(std::max(start, limit)), limitBits_(limit_ * 8) {
        p_ = buffer_.data();
        atEnd_ = base_ >= limit_;
    }

    bool failed() const { return failed_; }
    uint64_t limitBits() const { return limitBits_; }

    uint64_t bitPosition() const {
        const auto consumedBytes = static_cast<uint64_t>(p_ - buffer_.data());
        return (base_ + consumedBytes) * 8 - count_;
    }

    // Makes `bytes` bytes (plus the refill look-ahead) readable from the
    // read pointer. False only when the source cannot be read.
    bool ensure(size_t bytes) {
        const size_t need = bytes + 24;  // the refill may run up to 16 bytes ahead
        const auto offset = static_cast<size_t>(p_ - buffer_.data());
        if (filled_ >= offset && filled_ - offset >= need) return true;
        if (atEnd_ && kChunkBytes - std::min(offset, kChunkBytes) >= need) return true;
        // Move what is left to the front and read on.
        const size_t keep = filled_ > offset ? filled_ - offset : 0;
        if (keep > 0) std::memmove(buffer_.data(), p_, keep);
        base_ += offset;
        p_ = buffer_.data();
        filled_ = keep;
        const uint64_t next = base_ + filled_;
        if (!atEnd_ && next < limit_) {
            const size_t want =
                static_cast<size_t>(std::min<uint64_t>(kChunkBytes - filled_, limit_ - next));
            if (!source_.readAt(next, buffer_.data() + filled_, want)) {
                failed_ = true;
                return false;
            }
            filled_ += want;
        }
        if (base_ + filled_ >= limit_) atEnd_ = true;
        std::memset(buffer_.data() + filled_, 0, buffer_.size() - filled_);
        return atEnd_ || filled_ >= need;
    }

    void refill() {
        acc_ |= loadBigEndian64(p_) >> count_;
        p_ += (63 - count_) >> 3;
        count_ |= 56;
    }
    uint32_t peek16() const { return static_cast<uint32_t>(acc_ >> 48); }
    void skip(unsigned n) {
        acc_ <<= n;
        count_ -= n;
    }

    // Advances to just after the next 0xFFFFFE at any bit position. False
    // when the data ends first (or cannot be read).
    bool findSync() {
        for (;;) {
            if (!ensure(16)) return false;
            refill();
            if (bitPosition() + 24 > limitBits_) return false;
            const unsigned ones = leadingOnes(acc_);
            if (ones == 23) {
                skip(24);
                return true;
            }
            // A zero among the first 23 bits rules out every start up to it;
            // a longer run of ones can only end in a sync 23 bits before its end.
            unsigned step = ones < 23 ? ones + 1 : ones - 23;
            skip(std::min(step, 32u));
        }
    }

    // Decodes n codes and adds them to row[0, n), clamped. Returns the index
    // of the first code that has no table entry, or n. The caller has
    // ensured 2n bytes.
    int32_t addCodes(const uint16_t* fast, const uint16_t* lookup, int32_t n, uint8_t* row) {
        uint64_t acc = acc_;
        unsigned count = count_;
        const uint8_t* p = p_;
        int32_t x = 0;
        for (; x < n; ++x) {
            // At least 16 bits in view; a refill brings 56 to 63.
            if (count < 16) {
                acc |= loadBigEndian64(p) >> count;
                p += (63 - count) >> 3;
                count |= 56;
            }
            // Most codes are short: a small table that stays in the first-level
            // cache answers them; the rest go to the full one.
            uint16_t e = fast[acc >> (64 - kFastBits)];
            if (e == kLongCode) e = lookup[acc >> 48];
            if (e == 0) break;
            const unsigned length = e >> 8;
            acc <<= length;
            count -= length;
            row[x] = clampByte(row[x] + static_cast<int8_t>(static_cast<uint8_t>(e & 0xFF)));
        }
        acc_ = acc;
        count_ = count;
        p_ = p;
        return x;
    }

private:
    const ByteSource& source_;
    std::vector<uint8_t> buffer_;
    uint64_t base_;        // source offset of buffer_[0]
    size_t filled_ = 0;    // bytes of buffer_ holding source data
    uint64_t limit_;
    uint64_t limitBits_;
    const uint8_t* p_ = nullptr;
    uint64_t acc_ = 0;     // bits, MSB first
    unsigned count_ = 0;   // valid bits in acc_
    bool atEnd_ = false;
    bool failed_ = false;
};

void upsampleRowPair(const uint8_t* c, const uint8_t* n, int32_t w, uint8_t* even, uint8_t* odd) {
    // The stored levels' interpolation, so every level grows by one rule.
    interpolateRow(c, c, w, 0, w, even);
    interpolateRow(c, n, w, 0, w, odd);
}

template <typename T>
void release(std::vector<T>& v) { std::vector<T>().swap(v); }

void clearPlanes(YccPlanes& planes) {
    planes.width = 0;
    planes.height = 0;
    release(planes.y);
    release(planes.c1);
    release(planes.c2);
}

// Grows a Base plane (w x h) by 2^steps into dst (w<<steps x h<<steps) in place.
void growPlane(std::vector<uint8_t>& src, int32_t w, int32_t h, int steps, uint8_t* dst,
               std::vector<uint8_t>& rows) {
    const size_t srcBytes = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t dstBytes = srcBytes << (2 * steps);
    std::memcpy(dst + dstBytes - srcBytes, src.data(), srcBytes);
    release(src);
    for (int s = 0; s < steps; ++s) {
        const int32_t sw = w << s, sh = h << s;
        const size_t regionBytes = static_cast<size_t>(sw) * static_cast<size_t>(sh) * 4;
        upsample2xInPlace(dst + dstBytes - regionBytes, sw, sh, rows.data());
    }
}

Status readTables(const ByteSource& source, uint64_t offset, uint64_t limit, size_t maxBytes,
                  HuffTable* tables, size_t count, size_t* used) {
    if (offset >= limit) return kCorrupt;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(maxBytes, limit - offset));
    std::vector<uint8_t> bytes(n);
    if (!source.readAt(offset, bytes.data(), n)) return kCorrupt;
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        size_t one = 0;
        const Status s = parseTable(bytes.data() + at, n - at, tables[i], &one);
        if (s != kOk) return s;
        at += one;
    }
    *used = at;
    return kOk;
}

}  // namespace

bool MemorySource::readAt(uint64_t offset, void* destination, size_t n) const {
    if (offset > size_ || n > size_ - offset) return false;
    if (n > 0) std::memcpy(destination, data_ + offset, n);
    return true;
}

Status parseTable(const uint8_t* bytes, size_t available, HuffTable& table, size_t* used) {
    table.entries = 0;
    table.fast.clear();
    if (available < 1) return kCorrupt;
    const size_t entries = static_cast<size_t>(bytes[0]) + 1;
    const size_t bytesNeeded = 1 + 4 * entries;
    if (bytesNeeded > available) return kCorrupt;
    table.lookup.assign(65536, 0);
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = bytes + 1 + 4 * i;
        const unsigned length = static_cast<unsigned>(e[0]) + 1;
        if (length > 16) return kCorrupt;
        const uint32_t code = (static_cast<uint32_t>(e[1]) << 8) | e[2];
        const uint32_t span = uint32_t{1} << (16 - length);
        if ((code & (span - 1)) != 0) return kCorrupt;
        const auto entry = static_cast<uint16_t>((length << 8) | e[3]);
        for (uint32_t k = code; k < code + span; ++k) {
            if (table.lookup[k] != 0) return kCorrupt;  // overlaps an earlier code
            table.lookup[k] = entry;
        }
    }
    // The short-code table: the entry of a window's first kFastBits bits when
    // its code is no longer than that, else a pointer to the full table.
    table.fast.assign(size_t{1} << kFastBits, kLongCode);
    for (size_t i = 0; i < table.fast.size(); ++i) {
        const uint16_t e = table.lookup[i << (16 - kFastBits)];
        if (e != 0 && (e >> 8) <= kFastBits) table.fast[i] = e;
    }
    table.entries = static_cast<int32_t>(entries);
    if (used != nullptr) *used = bytesNeeded;
    return kOk;
}

Status decodeRows(const ByteSource& source, uint64_t startByte, uint64_t limit,
                  const RowTarget& target, StreamResult* result) {
    const int32_t width = target.width, height = target.height;
    if (width < 2 || height < 2 || (width & 1) != 0 || (height & 1) != 0 || height > 0x1FFF ||
        target.planes[0] == nullptr || target.tables[0] == nullptr) {
        return kBadArgument;
    }
    for (int i = 0; i < 3; ++i) {
        const HuffTable* t = target.tables[i];
        if (target.planes[i] != nullptr &&
            (t == nullptr || t->lookup.size() != 65536 || t->fast.size() != (size_t{1} << kFastBits))) {
            return kBadArgument;
        }
    }
    StreamResult local;
    StreamResult& r = result != nullptr ? *result : local;
    r = StreamResult{};

    std::vector<uint8_t> seen(static_cast<size_t>(height) * 2, 0);  // luma rows, then chroma
    std::vector<uint8_t> saved(static_cast<size_t>(width));  // the row before its residuals
    BitReader bits(source, startByte, limit);

    for (;;) {
        if (!bits.findSync()) return kCorrupt;
        if (!bits.ensure(4)) return kCorrupt;
        bits.refill();
        if (bits.bitPosition() + 16 > bits.limitBits()) return kCorrupt;
        const uint32_t header = bits.peek16();
        bits.skip(16);
        const uint32_t plane = header >> 14;
        const auto row = static_cast<int32_t>((header >> 1) & 0x1FFF);
        if (row == height) {
            r.endBit = bits.bitPosition();
            return kOk;
        }
        if (plane == 1 || row > height) return kCorrupt;

        const int index = plane == 0 ? 0 : static_cast<int>(plane) - 1;
        const int32_t line = index == 0 ? row : row >> 1;
        const int32_t count = index == 0 ? width : width / 2;
        uint8_t& seenFlag =
            seen[static_cast<size_t>(index == 0 ? line : height + (index - 1) * (height / 2) + line)];
        if (target.planes[index] == nullptr || seenFlag != 0) {
            ++r.rowsSkipped;
            continue;
        }
        if (!bits.ensure(2 * static_cast<size_t>(count))) return kCorrupt;
        // Residuals go straight into the row; a row that fails gets its
        // prediction back.
        uint8_t* dst = target.planes[index] + static_cast<size_t>(line) * static_cast<size_t>(count);
        std::memcpy(saved.data(), dst, static_cast<size_t>(count));
        const int32_t decoded =
            bits.addCodes(target.tables[index]->fast.data(), target.tables[index]->lookup.data(), count, dst);
        if (decoded < count || bits.bitPosition() > bits.limitBits()) {
            std::memcpy(dst, saved.data(), static_cast<size_t>(count));
            // No code matches here. Past the end that is a cut stream; inside
            // the data the row keeps its prediction and a later sync resumes.
            if (decoded == count || bits.bitPosition() + 16 > bits.limitBits()) return kCorrupt;
            ++r.rowsRejected;
            continue;
        }
        seenFlag = 1;
        ++r.rowsApplied;
    }
}

void upsample2xInPlace(uint8_t* buffer, int32_t w, int32_t h, uint8_t* rows) {
    const auto rowBytes = static_cast<size_t>(w);
    const auto ow = static_cast<size_t>(2 * w);
    const uint8_t* src = buffer + 3 * rowBytes * static_cast<size_t>(h);
    uint8_t* cur = rows;
    uint8_t* next = rows + rowBytes;
    std::memcpy(cur, src, rowBytes);
    for (int32_t y = 0; y < h; ++y) {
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

Status decodeHiResFrom(const ByteSource& source, const PackInfo& info, int32_t level,
                       YccPlanes& base, YccPlanes& planes) {
    clearPlanes(planes);
    const Status layout = checkHiResLayout(info, source.size(), level);
    if (layout != kOk) return layout;
    const auto baseLuma = static_cast<size_t>(kBaseWidth) * kBaseHeight;
    if (base.width != kBaseWidth || base.height != kBaseHeight || base.y.size() != baseLuma ||
        base.c1.size() != baseLuma / 4 || base.c2.size() != baseLuma / 4) {
        return kBadArgument;
    }
    const uint64_t limit = source.size() / kSectorBytes * kSectorBytes;

    // The 4Base table, and where its rows start.
    HuffTable table4;
    size_t tableBytes = 0;
    const uint64_t table4Offset = uint64_t{k4BaseTableSector} * kSectorBytes;
    Status status = readTables(source, table4Offset, limit, kSectorBytes, &table4, 1, &tableBytes);
    if (status != kOk) return status;

    const int32_t w4 = kBaseWidth * 2, h4 = kBaseHeight * 2;
    const auto luma4 = static_cast<size_t>(w4) * static_cast<size_t>(h4);
    const int32_t outWidth = level == 4 ? w4 : w4 * 2;
    const int32_t outHeight = level == 4 ? h4 : h4 * 2;
    const auto outLuma = static_cast<size_t>(outWidth) * static_cast<size_t>(outHeight);
    std::vector<uint8_t> rows(static_cast<size_t>(outWidth));

    // 4Base luma, grown in place at the tail of the output luma plane.
    planes.y.assign(outLuma, 0);
    uint8_t* y4 = planes.y.data() + (outLuma - luma4);
    growPlane(base.y, kBaseWidth, kBaseHeight, 1, y4, rows);

    RowTarget target4;
    target4.width = w4;
    target4.height = h4;
    target4.planes[0] = y4;
    target4.tables[0] = &table4;
    StreamResult result4;
    status = decodeRows(source, table4Offset + tableBytes, limit, target4, &result4);
    if (status != kOk) {
        clearPlanes(planes);
        return status;
    }
    release(table4.lookup);

    HuffTable tables16[kTableCount16Base];
    uint64_t data16Offset = 0;
    if (level == 5) {
        const uint64_t endByte = (result4.endBit + 7) / 8;
        const uint64_t fallback = (endByte + kSectorBytes - 1) / kSectorBytes;
        uint64_t stop = info.stop4Base;
        if (stop == 0 || stop < fallback) stop = fallback;
        data16Offset = (stop + k16BaseDataOffsetSectors) * kSectorBytes;
        if (data16Offset >= limit) {
            clearPlanes(planes);
            return kCorrupt;
        }
        status = readTables(source, (stop + k16BaseTableOffsetSectors) * kSectorBytes, limit,
                            2 * size_t{kSectorBytes}, tables16, kTableCount16Base, &tableBytes);
        if (status != kOk) {
            clearPlanes(planes);
            return status;
        }
        upsample2xInPlace(planes.y.data(), w4, h4, rows.data());
    }

    // Chroma: Base chroma grown once (4Base) or twice (16Base).
    const int steps = level == 4 ? 1 : 2;
    const int32_t cw = kBaseWidth / 2, ch = kBaseHeight / 2;
    const size_t outChroma = outLuma / 4;
    planes.c1.assign(outChroma, 0);
    growPlane(base.c1, cw, ch, steps, planes.c1.data(), rows);
    planes.c2.assign(outChroma, 0);
    growPlane(base.c2, cw, ch, steps, planes.c2.data(), rows);
    clearPlanes(base);

    if (level == 5) {
        RowTarget target16;
        target16.width = outWidth;
        target16.height = outHeight;
        target16.planes[0] = planes.y.data();
        target16.planes[1] = planes.c1.data();
        target16.planes[2] = planes.c2.data();
        for (size_t i = 0; i < kTableCount16Base; ++i) target16.tables[i] = &tables16[i];
        status = decodeRows(source, data16Offset, limit, target16, nullptr);
        if (status != kOk) {
            clearPlanes(planes);
            return status;
        }
    }
    planes.width = outWidth;
    planes.height = outHeight;
    return kOk;
}

}  // namespace pcd::hires

namespace pcd {

Status checkHiResLayout(const PackInfo& info, uint64_t fileSize, int32_t level) {
    using hires::k16BaseDataOffsetSectors;
    using hires::k4BaseTableSector;
    if (level != 4 && level != 5) return kBadArgument;
    if (info.highestStored < level) return kLevelAbsent;
    const uint64_t limit = fileSize / kSectorBytes * kSectorBytes;
    // The sector of the 4Base table must be whole; the rows follow the table.
    const uint64_t afterTable = k4BaseTableSector + 1;
    if (limit < afterTable * kSectorBytes) return kCorrupt;
    if (level == 5) {
        // The stop sector the decoder uses is the header's or the first
        // boundary after the 4Base end marker, whichever is later, and that
        // boundary is no earlier than the sector after the table. The 16Base
        // rows start a fixed distance after it.
        const uint64_t stop = std::max<uint64_t>(info.stop4Base, afterTable);
        if ((stop + k16BaseDataOffsetSectors) * kSectorBytes >= limit) return kCorrupt;
    }
    return kOk;
}

Status decodeHiRes(const PackFile& file, const PackInfo& info, int32_t level, YccPlanes& planes) {
    const Status layout = checkHiResLayout(info, file.size(), level);
    if (layout != kOk) return layout;
    YccPlanes base;
    const Status status = loadStoredPlanes(file, 3, base);
    if (status != kOk) return status;
    const hires::PackFileSource source(file);
    return hires::decodeHiResFrom(source, info, level, base, planes);
}

}  // namespace pcd
