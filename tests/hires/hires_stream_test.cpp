// The row decoder on small hand-made streams: every cut point, resync after
// a row with no matching code, repeated rows, chroma placement, and tables
// that must be refused.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "platform/pcdlib/coded/hires.h"
#include "tests/packwriter/packbits.h"

namespace {

using pcd::hires::HuffTable;
using pcd::hires::MemorySource;
using pcd::hires::RowTarget;
using pcd::hires::StreamResult;

constexpr int kW = 16, kH = 6;
constexpr uint8_t kStart = 200;  // every sample before the residuals: x = 3 overshoots 255

// Residual of plane p, row r, column x: spread over many values so that
// codes of several lengths appear.
int8_t residualAt(unsigned p, int r, int x) {
    return static_cast<int8_t>(((x * 7 + r * 13 + static_cast<int>(p) * 5) % 23) - 11 +
                               (x == 3 ? 100 : 0));
}

struct Stream {
    packbits::Table tables[3];
    HuffTable parsed[3];
    std::vector<packbits::PlaneRows> planes;
    std::vector<uint8_t> bytes;
    std::vector<packbits::RowRecord> rows;
};

// A stream for a kW x kH luma plane and two chroma planes.
Stream makeStream(const packbits::StreamOptions& options) {
    Stream s;
    const unsigned codes[3] = {0, 2, 3};
    for (int i = 0; i < 3; ++i) {
        const int w = i == 0 ? kW : kW / 2, h = i == 0 ? kH : kH / 2;
        std::vector<int8_t> r(static_cast<size_t>(w * h));
        std::array<uint64_t, 256> counts{};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                r[static_cast<size_t>(y * w + x)] = residualAt(codes[i], y, x);
                ++counts[static_cast<uint8_t>(residualAt(codes[i], y, x))];
            }
        }
        s.tables[i] = packbits::buildTable(counts);
        const std::vector<uint8_t> t = s.tables[i].serialize();
        size_t used = 0;
        EXPECT_EQ(pcd::hires::parseTable(t.data(), t.size(), s.parsed[i], &used), pcd::kOk);
        EXPECT_EQ(used, t.size());
        s.planes.push_back({codes[i], w, h, r, nullptr});
    }
    for (int i = 0; i < 3; ++i) s.planes[static_cast<size_t>(i)].table = &s.tables[i];
    packbits::BitWriter bits;
    bits.put(0, 13);  // the first sync at an odd bit position
    packbits::writeStream(bits, s.planes, options, 5, &s.rows);
    s.bytes = bits.bytes();
    return s;
}

struct Planes {
    std::vector<uint8_t> y = std::vector<uint8_t>(kW * kH, kStart);
    std::vector<uint8_t> c1 = std::vector<uint8_t>(kW * kH / 4, kStart);
    std::vector<uint8_t> c2 = std::vector<uint8_t>(kW * kH / 4, kStart);
};

RowTarget targetFor(Planes& p, const Stream& s) {
    RowTarget t;
    t.width = kW;
    t.height = kH;
    t.planes[0] = p.y.data();
    t.planes[1] = p.c1.data();
    t.planes[2] = p.c2.data();
    for (int i = 0; i < 3; ++i) t.tables[i] = &s.parsed[i];
    return t;
}

pcd::Status decode(const std::vector<uint8_t>& bytes, const Stream& s, Planes& p,
                   StreamResult* result = nullptr, uint64_t limit = UINT64_MAX) {
    const MemorySource source(bytes.data(), bytes.size());
    return pcd::hires::decodeRows(source, 0, std::min<uint64_t>(limit, bytes.size()),
                                  targetFor(p, s), result);
}

// The same stream walked (no planes): it must answer as the decode does,
// with the same row counts and end.
void expectWalkAgrees(const std::vector<uint8_t>& bytes, const Stream& s, pcd::Status decoded,
                      const StreamResult& fromDecode) {
    Planes unused;
    RowTarget t = targetFor(unused, s);
    for (uint8_t*& plane : t.planes) plane = nullptr;
    t.walkOnly = true;
    const MemorySource source(bytes.data(), bytes.size());
    StreamResult walked;
    EXPECT_EQ(pcd::hires::decodeRows(source, 0, bytes.size(), t, &walked), decoded);
    if (decoded != pcd::kOk) return;
    EXPECT_EQ(walked.endBit, fromDecode.endBit);
    EXPECT_EQ(walked.rowsApplied, fromDecode.rowsApplied);
    EXPECT_EQ(walked.rowsRejected, fromDecode.rowsRejected);
    EXPECT_EQ(walked.rowsSkipped, fromDecode.rowsSkipped);
}

// What a correct decode gives: kStart + residual, clamped.
void expectRows(const Planes& p, int plane, int row, bool decoded) {
    const std::vector<uint8_t>& v = plane == 0 ? p.y : plane == 1 ? p.c1 : p.c2;
    const int w = plane == 0 ? kW : kW / 2;
    const unsigned code = plane == 0 ? 0 : static_cast<unsigned>(plane + 1);
    for (int x = 0; x < w; ++x) {
        const int want = decoded ? packbits::clamp255(kStart + residualAt(code, row, x)) : kStart;
        EXPECT_EQ(v[static_cast<size_t>(row * w + x)], want)
            << "plane " << plane << " row " << row << " x " << x;
    }
}

void expectAll(const Planes& p) {
    for (int r = 0; r < kH; ++r) expectRows(p, 0, r, true);
    for (int r = 0; r < kH / 2; ++r) {
        expectRows(p, 1, r, true);
        expectRows(p, 2, r, true);
    }
}

TEST(HiresStream, DecodesEveryRowWithChromaAtHalfTheRowNumberAndClamps) {
    for (const bool reverse : {false, true}) {
        for (const bool pad : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "reverse " << reverse << " pad " << pad);
            const Stream s = makeStream({reverse, pad});
            Planes p;
            StreamResult result;
            ASSERT_EQ(decode(s.bytes, s, p, &result), pcd::kOk);
            EXPECT_EQ(result.rowsApplied, kH + kH);  // luma rows and both chroma planes' rows
            expectAll(p);                            // x = 3 of every row clamps at 255
            expectWalkAgrees(s.bytes, s, pcd::kOk, result);
        }
    }
}

// The bit after the last code of the last row written.
uint64_t lastRowEndBit(const Stream& s) {
    const packbits::RowRecord& last = s.rows.back();
    const int i = last.plane == 0 ? 0 : static_cast<int>(last.plane) - 1;
    const int w = i == 0 ? kW : kW / 2;
    const int line = i == 0 ? static_cast<int>(last.row) : static_cast<int>(last.row) / 2;
    uint64_t bit = last.syncBit + 24 + 16;
    for (int x = 0; x < w; ++x)
        bit += s.tables[i].codes[static_cast<uint8_t>(residualAt(last.plane, line, x))].length;
    return bit;
}

// Cut before the last row's last code is in, the stream is corrupt; after
// it (in the padding or the end marker) every row is there and decoded.
TEST(HiresStream, CutAtAnyByteIsCorruptUntilEveryRowIsInAndNeverReadsPastTheLimit) {
    const Stream s = makeStream({false, true});
    const uint64_t rowsEnd = lastRowEndBit(s);
    ASSERT_LT(rowsEnd + 40, uint64_t{8} * s.bytes.size());
    for (size_t n = 0; n < s.bytes.size(); ++n) {
        // Exactly n bytes of storage: ASan sees any read past them.
        const std::vector<uint8_t> cut(s.bytes.begin(),
                                       s.bytes.begin() + static_cast<ptrdiff_t>(n));
        Planes p;
        const bool whole = uint64_t{8} * n >= rowsEnd;
        StreamResult result;
        const pcd::Status status = decode(cut, s, p, &result);
        ASSERT_EQ(status, whole ? pcd::kOk : pcd::kCorrupt) << "cut at " << n;
        if (whole) expectAll(p);
        expectWalkAgrees(cut, s, status, result);
    }
}

TEST(HiresStream, RowWithoutMatchingCodeKeepsItsPredictionAndTheNextSyncResumes) {
    // A luma table with one code, "0": a row of "1" bits matches nothing.
    Stream s = makeStream({false, false});
    packbits::Table one;
    one.codes[5] = {1, 0};
    const std::vector<uint8_t> t = one.serialize();
    ASSERT_EQ(pcd::hires::parseTable(t.data(), t.size(), s.parsed[0], nullptr), pcd::kOk);
    packbits::BitWriter bits;
    for (int r = 0; r < kH; ++r) {
        bits.sync();
        bits.header(0, static_cast<unsigned>(r));
        // Row 2 starts with a bit pattern no code has, and ends in a zero bit
        // so that the ones cannot run into the next sync.
        if (r == 2) {
            bits.put(0xAAAA, 16);
        } else {
            for (int x = 0; x < kW; ++x) bits.put(0, 1);
        }
    }
    bits.sync();
    bits.header(0, kH);
    Planes p;
    StreamResult result;
    ASSERT_EQ(decode(bits.bytes(), s, p, &result), pcd::kOk);
    EXPECT_EQ(result.rowsRejected, 1);
    expectWalkAgrees(bits.bytes(), s, pcd::kOk, result);
    for (int r = 0; r < kH; ++r) {
        for (int x = 0; x < kW; ++x)
            EXPECT_EQ(p.y[static_cast<size_t>(r * kW + x)], r == 2 ? kStart : kStart + 5);
    }
}

TEST(HiresStream, SecondRowWithTheSameNumberIsSkipped) {
    const Stream s = makeStream({false, false});
    // The whole stream without its end marker (5 bytes), then luma row 0
    // again with other residuals, then the end marker.
    packbits::BitWriter bits;
    packbits::writeStream(bits, s.planes, {}, 5, nullptr);
    const uint64_t endMarkerBit = bits.bitCount() - 40;
    packbits::BitWriter again;
    for (uint64_t i = 0; i < endMarkerBit; ++i) {
        again.put((bits.bytes()[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1u, 1);
    }
    again.sync();
    again.header(0, 0);
    for (int x = 0; x < kW; ++x) {
        const packbits::Code c = s.tables[0].codes[static_cast<uint8_t>(residualAt(0, 1, x))];
        again.put(c.bits, c.length);
    }
    again.sync();
    again.header(0, kH);
    Planes p;
    StreamResult result;
    ASSERT_EQ(decode(again.bytes(), s, p, &result), pcd::kOk);
    EXPECT_EQ(result.rowsSkipped, 1);
    expectWalkAgrees(again.bytes(), s, pcd::kOk, result);
    expectAll(p);
}

// Row headers the decoder must refuse: plane 1, and a row past the height
// (the height itself is the end marker).
TEST(HiresStream, BadRowHeadersAreCorrupt) {
    struct Case {
        const char* name;
        unsigned plane, row;
    };
    const Case cases[] = {
        {"plane 1", 1, 2}, {"row past the height", 0, kH + 2}, {"largest row number", 3, 0x1FFF}};
    for (const Case& c : cases) {
        const Stream s = makeStream({false, false});
        std::vector<uint8_t> bytes = s.bytes;
        // Overwrite the header of the fourth row.
        const uint64_t bit = s.rows[3].syncBit + 24;
        packbits::BitWriter h;
        h.header(c.plane, c.row);
        for (unsigned i = 0; i < 16; ++i) {
            const auto mask = static_cast<uint8_t>(0x80u >> ((bit + i) % 8));
            uint8_t& b = bytes[static_cast<size_t>((bit + i) / 8)];
            b = static_cast<uint8_t>(((h.bytes()[i / 8] >> (7 - i % 8)) & 1u) ? (b | mask)
                                                                              : (b & ~mask));
        }
        Planes p;
        EXPECT_EQ(decode(bytes, s, p), pcd::kCorrupt) << c.name;
    }
}

// The same headers in the end marker's place, after every row: the marker's
// row number was damaged, no row is missing, and the stream ends there as at
// the marker, for the decode, the walk and the shared walk alike.
TEST(HiresStream, AnEndMarkerWithADamagedRowNumberEndsAWholeStream) {
    const unsigned headers[][2] = {{1, kH}, {0, kH + 2}, {3, 0x1FFF}};
    const Stream s = makeStream({false, false});
    Planes intactPlanes;
    StreamResult intact;
    ASSERT_EQ(decode(s.bytes, s, intactPlanes, &intact), pcd::kOk);
    const uint64_t bit = lastRowEndBit(s) + 24;  // no padding: the marker's header
    for (const auto& [plane, row] : headers) {
        SCOPED_TRACE(::testing::Message() << "plane " << plane << " row " << row);
        std::vector<uint8_t> bytes = s.bytes;
        packbits::BitWriter h;
        h.header(plane, row);
        for (unsigned i = 0; i < 16; ++i) {
            const auto mask = static_cast<uint8_t>(0x80u >> ((bit + i) % 8));
            uint8_t& b = bytes[static_cast<size_t>((bit + i) / 8)];
            b = static_cast<uint8_t>(((h.bytes()[i / 8] >> (7 - i % 8)) & 1u) ? (b | mask)
                                                                              : (b & ~mask));
        }
        Planes p;
        StreamResult result;
        ASSERT_EQ(decode(bytes, s, p, &result), pcd::kOk);
        EXPECT_EQ(result.endBit, intact.endBit);
        EXPECT_EQ(result.rowsApplied, intact.rowsApplied);
        expectAll(p);
        expectWalkAgrees(bytes, s, pcd::kOk, result);
        Planes unused;
        RowTarget t = targetFor(unused, s);
        for (uint8_t*& target : t.planes) target = nullptr;
        t.walkOnly = true;
        const MemorySource source(bytes.data(), bytes.size());
        pcd::hires::RowIndex index;
        ASSERT_EQ(pcd::hires::locateRows(source, 0, bytes.size(), bytes.size(), t, index),
                  pcd::kOk);
        EXPECT_EQ(index.result.endBit, intact.endBit);
    }
}

TEST(HiresStream, TablesWithOverlappingOrOverlongCodesAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        pcd::Status want;
    };
    // Entries: [length-1][code hi][code lo][value].
    const Case cases[] = {
        {"two codes, one a prefix of the other",
         {1, 0, 0x00, 0x00, 1, 1, 0x00, 0x00, 2},
         pcd::kCorrupt},
        {"the same code twice", {1, 1, 0x40, 0x00, 1, 1, 0x40, 0x00, 2}, pcd::kCorrupt},
        {"a 17-bit length", {0, 16, 0x00, 0x00, 1}, pcd::kCorrupt},
        {"bits set below the length", {0, 0, 0x40, 0x00, 1}, pcd::kCorrupt},
        {"entries past the bytes", {2, 0, 0x00, 0x00, 1, 0, 0x80, 0x00, 2}, pcd::kCorrupt},
        {"empty", {}, pcd::kCorrupt},
        {"a 16-bit code", {1, 15, 0xFF, 0xFF, 7, 0, 0x00, 0x00, 1}, pcd::kOk},
    };
    for (const Case& c : cases) {
        HuffTable t;
        size_t used = 0;
        // Exact-size storage: ASan sees any read past the table.
        std::vector<uint8_t> exact(c.bytes);
        EXPECT_EQ(pcd::hires::parseTable(exact.data(), exact.size(), t, &used), c.want) << c.name;
        if (c.want == pcd::kOk) {
            EXPECT_EQ(used, exact.size());
            EXPECT_EQ(t.lookup[0xFFFF], (16u << 8) | 7u) << "the all-ones 16-bit code decodes to 7";
            EXPECT_EQ(t.lookup[0xFFFE], 0u) << "its neighbour has no code";
        }
    }
}

// A walk skips runs of short codes several at a time; it must stop exactly
// where reading the codes one by one stops, after the same count, at the
// same bit, over codes of every length from 1 to 16 bits and bits that
// often match no code (an incomplete code set).
TEST(HiresStream, SkippingCodesEndsWhereReadingThemDoes) {
    packbits::Table table;
    // Code words 0, 10, 110, ... (length - 1 ones, then a zero) for lengths
    // 1 to 16: sixteen ones in a row match no code.
    for (unsigned length = 1; length <= 16; ++length) {
        table.codes[length] = {length, static_cast<uint16_t>((1u << length) - 2)};
    }
    const std::vector<uint8_t> bytes = table.serialize();
    HuffTable parsed;
    ASSERT_EQ(pcd::hires::parseTable(bytes.data(), bytes.size(), parsed, nullptr), pcd::kOk);

    std::vector<uint8_t> data(4096);
    uint32_t seed = 12345;
    for (uint8_t& b : data) {
        seed = seed * 1103515245u + 12345u;
        // Mostly zero bits (short codes), with runs of ones now and then.
        b = static_cast<uint8_t>((seed >> 16) % 7 == 0 ? 0xFF : (seed >> 24) & (seed >> 13) & 0x5A);
    }
    const MemorySource source(data.data(), data.size());
    std::vector<uint8_t> row(64, 100);
    for (uint64_t start = 0; start < 3000; start += 7) {
        for (const int32_t n : {1, 3, 4, 5, 13, 64}) {
            pcd::hires::BitReader read(source, start, data.size());
            pcd::hires::BitReader walk(source, start, data.size());
            ASSERT_TRUE(read.ensure(256));
            ASSERT_TRUE(walk.ensure(256));
            read.refill();
            walk.refill();
            const int32_t got = read.addCodes(parsed, n, row.data());
            EXPECT_EQ(walk.skipCodes(parsed, n), got)
                << "from byte " << start << ", " << n << " codes";
            EXPECT_EQ(walk.bitPosition(), read.bitPosition())
                << "from byte " << start << ", " << n << " codes";
        }
    }
}

}  // namespace

// A decode takes a run of codes of residual 0 (which add nothing) and the
// code after it in one look: the row, the count and the bit it stops at
// must be those of adding the codes one by one, at every row length and
// start, over a code set whose lengths reach 16 bits and bits that now and
// then match no code.
TEST(HiresStream, AddingRunsOfCodesAtOnceAddsWhatOneByOneDoes) {
    std::array<uint64_t, 256> counts{};
    counts[0] = 1u << 20;
    for (int v = 1; v < 256; ++v) counts[static_cast<size_t>(v)] = 1 + (1u << 16) / (v * v);
    const std::vector<uint8_t> bytes = packbits::buildTable(counts).serialize();
    HuffTable parsed;
    ASSERT_EQ(pcd::hires::parseTable(bytes.data(), bytes.size(), parsed, nullptr), pcd::kOk);

    std::vector<uint8_t> data(4096);
    uint32_t seed = 777;
    for (uint8_t& b : data) {
        seed = seed * 1103515245u + 12345u;
        // Mostly zero bits (the code of residual 0 is short), some random
        // bytes and now and then all ones.
        const uint32_t kind = (seed >> 16) % 16;
        b = static_cast<uint8_t>(kind == 0  ? 0xFF
                                 : kind < 6 ? seed >> 24
                                            : (seed >> 24) & (seed >> 9));
    }
    const auto bitAt = [&](uint64_t bit) {
        const uint64_t byte = bit / 8;
        return byte < data.size() ? (data[byte] >> (7 - bit % 8)) & 1u : 0u;
    };
    const MemorySource source(data.data(), data.size());
    for (uint64_t start = 0; start < 3500; start += 5) {
        for (const int32_t n : {1, 2, 3, 7, 12, 13, 64, 100}) {
            std::vector<uint8_t> want(static_cast<size_t>(n));
            for (int32_t x = 0; x < n; ++x)
                want[static_cast<size_t>(x)] = static_cast<uint8_t>(x * 37);
            std::vector<uint8_t> got = want;
            uint64_t bit = start * 8;
            int32_t wantCount = 0;
            for (; wantCount < n; ++wantCount) {
                uint32_t window = 0;
                for (unsigned i = 0; i < 16; ++i) window = (window << 1) | bitAt(bit + i);
                const uint16_t e = parsed.lookup[window];
                if (e == 0) break;
                bit += e >> 8;
                uint8_t& v = want[static_cast<size_t>(wantCount)];
                v = packbits::clamp255(v + static_cast<int8_t>(e & 0xFF));
            }
            pcd::hires::BitReader read(source, start, data.size());
            ASSERT_TRUE(read.ensure(256));
            read.refill();
            EXPECT_EQ(read.addCodes(parsed, n, got.data()), wantCount)
                << "from byte " << start << ", " << n << " codes";
            EXPECT_EQ(read.bitPosition(), bit) << "from byte " << start << ", " << n << " codes";
            EXPECT_EQ(got, want) << "from byte " << start << ", " << n << " codes";
        }
    }
}
