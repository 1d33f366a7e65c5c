// Byte sources and the MSB-first bit reader of the Huffman-coded levels.
#ifndef OVPCD_PLATFORM_PCDLIB_CODED_BITREADER_H
#define OVPCD_PLATFORM_PCDLIB_CODED_BITREADER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/pcdlib/container/pack.h"

namespace pcd::hires {

// Positional byte access. PackFile is the one the library uses.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // True only when all n bytes at offset lie inside the source.
    virtual bool readAt(uint64_t offset, void* destination, size_t n) const = 0;
    virtual uint64_t size() const = 0;
};

class PackFileSource final : public ByteSource {
public:
    explicit PackFileSource(const PackFile& file) : file_(file) {}
    bool readAt(uint64_t offset, void* destination, size_t n) const override {
        return file_.readAt(offset, destination, n);
    }
    uint64_t size() const override { return file_.size(); }

private:
    const PackFile& file_;
};

// Diagnostic interface: bytes in memory as a source, so that the unit tests
// and the fuzz targets drive the decoder without files. The library itself
// only reads pack files.
class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t n) : data_(data), size_(n) {}
    bool readAt(uint64_t offset, void* destination, size_t n) const override;
    uint64_t size() const override { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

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

// Tops the bit accumulator up to 56..63 bits from the bytes at p, which
// moves on by the whole bytes taken. The hot loops keep their accumulator
// in locals and call this on them; the reader's own state uses it too.
inline void refillBits(uint64_t& acc, unsigned& count, const uint8_t*& p) {
    acc |= loadBigEndian64(p) >> count;
    p += (63 - count) >> 3;
    count |= 56;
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

// The sync mark before every row header: 23 ones and a zero, at any bit.
inline constexpr unsigned kSyncBits = 24;
inline constexpr uint32_t kSync = 0xFFFFFE;

// MSB-first reader over source bytes [start, limit) through a fixed window.
// Past the limit it yields zero bits; callers compare bitPosition() with
// limitBits() to tell a stream that ran off the end.
class BitReader {
public:
    static constexpr size_t kChunkBytes = size_t{1} << 16;  // the window
    static constexpr size_t kGuardBytes = 32;

    // window: bytes read from the source at a time (at least the largest
    // ensure() plus its look-ahead).
    BitReader(const ByteSource& source, uint64_t start, uint64_t limit,
              size_t window = kChunkBytes);

    bool failed() const { return failed_; }
    uint64_t limitBits() const { return limitBits_; }

    uint64_t bitPosition() const {
        const auto consumedBytes = static_cast<uint64_t>(p_ - buffer_.data());
        return (base_ + consumedBytes) * 8 - count_;
    }

    // Makes `bytes` bytes (plus the refill look-ahead) readable from the
    // read pointer. False only when the source cannot be read.
    bool ensure(size_t bytes);

    void refill() { refillBits(acc_, count_, p_); }
    uint32_t peek16() const { return static_cast<uint32_t>(acc_ >> 48); }
    // The next n bits (1 .. 32; at least n in view).
    uint32_t peek(unsigned n) const { return static_cast<uint32_t>(acc_ >> (64 - n)); }
    void skip(unsigned n) {
        acc_ <<= n;
        count_ -= n;
    }

    // Moves the read position to an absolute bit of the source, keeping the
    // window when the bit lies inside it. False only when the source cannot
    // be read.
    bool seekBit(uint64_t bit);

    // Advances to just after the next sync (kSync) at any bit position. False
    // when the data ends first (or cannot be read).
    bool findSync();

    // Decodes n codes of table (a HuffTable) and adds them to row[0, n),
    // clamped. Returns the index of the first code that has no table entry,
    // or n. The caller has ensured 2n bytes. Runs of residual 0, which add
    // nothing, go several codes at a time with the code after them.
    template <class Table>
    int32_t addCodes(const Table& table, int32_t n, uint8_t* row) {
        const uint16_t* fast = table.fast.data();
        const uint16_t* lookup = table.lookup.data();
        const uint16_t* adds = table.adds.data();
        return withLocalBits([&](uint64_t& acc, unsigned& count, const uint8_t*& p) {
            int32_t x = 0;
            while (x < n) {
                if (count < 16) refillBits(acc, count, p);
                const uint16_t a = adds[acc >> (64 - Table::kRunBits)];
                const auto codes = static_cast<int32_t>((a >> 8) & 0xF);
                if (codes != 0 && x + codes <= n) {
                    const unsigned bits = a >> 12;
                    acc <<= bits;
                    count -= bits;
                    x += codes;
                    // The last code's residual (0 after a run of zeros alone,
                    // which rewrites the byte as it is).
                    row[x - 1] = clampByte(row[x - 1] + static_cast<int8_t>(a & 0xFF));
                    continue;
                }
                const int32_t entry = takeCode<Table>(fast, lookup, acc, count);
                if (entry < 0) break;
                row[x] =
                    clampByte(row[x] + static_cast<int8_t>(static_cast<uint8_t>(entry & 0xFF)));
                ++x;
            }
            return x;
        });
    }

    // The same codes read and dropped: what a decode would consume, without
    // a row to add them to. Runs of short codes go several at a time.
    template <class Table>
    int32_t skipCodes(const Table& table, int32_t n) {
        const uint16_t* fast = table.fast.data();
        const uint16_t* lookup = table.lookup.data();
        const uint16_t* run = table.run.data();
        return withLocalBits([&](uint64_t& acc, unsigned& count, const uint8_t*& p) {
            int32_t x = 0;
            while (x < n) {
                if (count < 16) refillBits(acc, count, p);
                const uint16_t r = run[acc >> (64 - Table::kRunBits)];
                const auto codes = static_cast<int32_t>(r >> 8);
                if (codes != 0 && x + codes <= n) {
                    const unsigned bits = r & 0xFF;
                    acc <<= bits;
                    count -= bits;
                    x += codes;
                    continue;
                }
                if (takeCode<Table>(fast, lookup, acc, count) < 0) break;
                ++x;
            }
            return x;
        });
    }

private:
    // One code off the front of the accumulator: its table entry (the
    // residual in the low byte), or -1 for bits that are no code. Most codes
    // are short: a small table that stays in the first-level cache answers
    // them; the rest go to the full one.
    template <class Table>
    static int32_t takeCode(const uint16_t* fast, const uint16_t* lookup, uint64_t& acc,
                            unsigned& count) {
        uint16_t e = fast[acc >> (64 - Table::kFastBits)];
        if (e == Table::kLongCode) e = lookup[acc >> 48];
        if (e == 0) return -1;
        const unsigned length = e >> 8;
        acc <<= length;
        count -= length;
        return e;
    }

    // Runs body(acc, count, p) on the reader's bit state copied into locals,
    // which the hot loops keep in registers, and takes the state back after.
    template <class Body>
    int32_t withLocalBits(Body body) {
        uint64_t acc = acc_;
        unsigned count = count_;
        const uint8_t* p = p_;
        const int32_t result = body(acc, count, p);
        acc_ = acc;
        count_ = count;
        p_ = p;
        return result;
    }

    const ByteSource& source_;
    size_t window_;
    std::vector<uint8_t> buffer_;
    uint64_t base_;      // source offset of buffer_[0]
    size_t filled_ = 0;  // bytes of buffer_ holding source data
    uint64_t limit_;
    uint64_t limitBits_;
    const uint8_t* p_ = nullptr;
    uint64_t acc_ = 0;    // bits, MSB first
    unsigned count_ = 0;  // valid bits in acc_
    bool atEnd_ = false;
    bool failed_ = false;
};

}  // namespace pcd::hires

#endif
