// Internals of the Huffman-coded levels (4Base 1536x1024, 16Base 3072x2048):
// code tables, the bit reader, the row stream decoder and the 2x
// interpolation. decodeHiRes() in pack.h is built from these; they are
// exposed here so that tests and the fuzz target can drive each piece.
#ifndef OVPCD_PLATFORM_PCDLIB_HIRES_H
#define OVPCD_PLATFORM_PCDLIB_HIRES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pcdlib/pack.h"

namespace pcd::hires {

inline constexpr uint32_t kSectorBytes = 2048;
inline constexpr uint32_t k4BaseTableSector = 388;
inline constexpr uint32_t k16BaseTableOffsetSectors = 12;  // from the 4Base stop sector
inline constexpr uint32_t k16BaseDataOffsetSectors = 14;

// Positional byte access. PackFile is the one the library uses; memory
// sources serve the fuzz target and the unit tests.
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

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t n) : data_(data), size_(n) {}
    bool readAt(uint64_t offset, void* destination, size_t n) const override;
    uint64_t size() const override { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// A decoding table: entry = (code length << 8) | residual byte for every
// 16-bit window that starts with a code, 0 where no code starts. fast is
// indexed by the first kFastBits bits: the entry when the code is at most
// that long, else kLongCode (look in lookup).
inline constexpr unsigned kFastBits = 11;
inline constexpr uint16_t kLongCode = 0xFFFF;
struct HuffTable {
    std::vector<uint16_t> lookup;  // 65536 entries once parsed
    std::vector<uint16_t> fast;    // 2^kFastBits entries once parsed
    int32_t entries = 0;
};

// Parses one table from bytes[0, available): N-1, then N entries of
// [length-1][code high][code low][value]. Fails (kCorrupt) on a table that
// runs past the bytes, a length above 16, a code with bits set below its
// length, or two codes that overlap. On success *used is 1 + 4N.
Status parseTable(const uint8_t* bytes, size_t available, HuffTable& table, size_t* used);

// Where a coded level's rows go. Plane 0 is luma (width x height); planes 1
// and 2 are C1 and C2 ((width/2) x (height/2)), or null to skip chroma rows.
struct RowTarget {
    int32_t width = 0;
    int32_t height = 0;  // also the row number of the end marker
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    const HuffTable* tables[3] = {nullptr, nullptr, nullptr};
};

struct StreamResult {
    uint64_t endBit = 0;       // absolute bit position just after the end marker's header
    int32_t rowsApplied = 0;   // rows whose residuals were added
    int32_t rowsRejected = 0;  // rows left at their prediction (a code with no entry)
    int32_t rowsSkipped = 0;   // rows not wanted here, or a second row with the same number
};

// Decodes the rows of one level from source bytes [startByte, limit),
// searching for the first sync from startByte, and adds each row's residuals
// to the prediction already in the target planes. limit is where the usable
// data ends (the last whole sector). Returns kCorrupt for plane 1, a row
// number past the height, or data that ends before the end marker.
Status decodeRows(const ByteSource& source, uint64_t startByte, uint64_t limit,
                  const RowTarget& target, StreamResult* result);

// The same in place: buffer holds 4*w*h bytes with the w x h source packed
// into its last w*h bytes; the 2w x 2h result fills the whole buffer.
// rows must hold 2*w bytes.
void upsample2xInPlace(uint8_t* buffer, int32_t w, int32_t h, uint8_t* rows);

// decodeHiRes with the source abstracted and the Base planes supplied
// (level 3 planes, 768x512). base is consumed to keep memory low.
Status decodeHiResFrom(const ByteSource& source, const PackInfo& info, int32_t level,
                       YccPlanes& base, YccPlanes& planes);

}  // namespace pcd::hires

#endif
