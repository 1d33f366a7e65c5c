// The code tables of the Huffman-coded levels: parsing one table from the
// pack's bytes into decoding tables.
#ifndef OVPCD_PLATFORM_PCDLIB_CODED_HUFFMAN_H
#define OVPCD_PLATFORM_PCDLIB_CODED_HUFFMAN_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pcdlib/coded/bitreader.h"
#include "platform/pcdlib/container/pack.h"

namespace pcd::hires {

// A decoding table: entry = (code length << 8) | residual byte for every
// 16-bit window that starts with a code, 0 where no code starts. fast is
// indexed by the first kFastBits bits: the entry when the code is at most
// that long, else kLongCode (look in lookup).
//
// run serves a walk, which only needs to know how far codes reach: indexed
// by the first kRunBits bits, it gives (count << 8) | bits for the whole
// codes that lie one after another inside those bits, 0 when the first code
// is longer or has no entry.
//
// adds serves a decode, where most residuals are 0 and adding one changes
// nothing: indexed the same way, it gives (bits << 12) | (count << 8) |
// residual for the codes of residual 0 that lie one after another inside
// those bits and the one code after them when it lies inside too (its
// residual, else 0); count 0 when the first code is longer or has no entry.
inline constexpr unsigned kFastBits = 11;
inline constexpr uint16_t kLongCode = 0xFFFF;
inline constexpr unsigned kRunBits = 12;  // a count and a length of bits fit in 4 bits each
struct HuffTable {
    static constexpr unsigned kFastBits = hires::kFastBits;
    static constexpr uint16_t kLongCode = hires::kLongCode;
    static constexpr unsigned kRunBits = hires::kRunBits;
    std::vector<uint16_t> lookup;  // 65536 entries once parsed
    std::vector<uint16_t> fast;    // 2^kFastBits entries once parsed
    std::vector<uint16_t> run;     // 2^kRunBits entries once parsed
    std::vector<uint16_t> adds;    // 2^kRunBits entries once parsed
    int32_t entries = 0;

    // True once parseTable has filled every table.
    bool parsed() const {
        return lookup.size() == 65536 && fast.size() == (size_t{1} << kFastBits) &&
               run.size() == (size_t{1} << kRunBits) && adds.size() == (size_t{1} << kRunBits);
    }
};

// Parses one table from bytes[0, available): N-1, then N entries of
// [length-1][code high][code low][value]. Fails (kCorrupt) on a table that
// runs past the bytes, a length above 16, a code with bits set below its
// length, or two codes that overlap. On success *used is 1 + 4N.
Status parseTable(const uint8_t* bytes, size_t available, HuffTable& table, size_t* used);

// Reads `count` tables that follow each other from source bytes
// [offset, min(offset + maxBytes, limit)). kCorrupt when they do not fit or
// do not parse; on success *used is their total length.
Status readTables(const ByteSource& source, uint64_t offset, uint64_t limit, size_t maxBytes,
                  HuffTable* tables, size_t count, size_t* used);

}  // namespace pcd::hires

#endif
