// What every reading of a coded level's row stream shares: the check of the
// target, the row header after a sync, and how a row's codes went. Internal
// to the row stream (rowstream.cpp, rowwalk.cpp).
#ifndef OVPCD_PLATFORM_PCDLIB_CODED_ROWPARSE_H
#define OVPCD_PLATFORM_PCDLIB_CODED_ROWPARSE_H

#include <cstddef>
#include <cstdint>

#include "platform/pcdlib/coded/bitreader.h"
#include "platform/pcdlib/coded/rowstream.h"
#include "platform/pcdlib/container/pack.h"

namespace pcd::hires {

// The row header after each sync (bitreader.h has the sync).
inline constexpr unsigned kHeaderBits = 16;
// The read window of each thread's reader: room for the longest row's codes
// (2 bytes a code at most) with the look-ahead, and little memory per thread.
inline constexpr size_t kThreadWindowBytes = 16 * 1024;
static_assert(kThreadWindowBytes >= 2 * 3072 + 64);

// The level's shape and its tables, as every reading of the rows needs them.
Status checkTarget(const RowTarget& target);

// The rows a level needs: every luma row, and the chroma rows of the planes
// that have a table.
int32_t rowsWanted(const RowTarget& target);

// Samples in one row of a plane (0 luma, 1 C1, 2 C2).
inline int32_t rowSamples(const RowTarget& target, int plane) {
    return plane == 0 ? target.width : target.width / 2;
}

// Where a row's flag lies among the flags of the rows seen (luma rows, then
// the chroma rows plane by plane).
inline size_t seenSlot(int32_t height, int plane, int32_t line) {
    return static_cast<size_t>(plane == 0 ? line : height + (plane - 1) * (height / 2) + line);
}

// What the 16 bits after a sync say.
enum class HeaderKind : uint8_t {
    kRow,     // a row of a plane, at a line inside the level
    kEnd,     // the end marker (the row number of the height)
    kNoData,  // the data ends before the header
    kBad,     // plane 1, a row past the height, or a source that cannot be read
};

struct RowHeader {
    HeaderKind kind = HeaderKind::kBad;
    uint16_t bits = 0;  // the header as read
    uint8_t plane = 0;  // kRow: 0 luma, 1 C1, 2 C2
    uint16_t line = 0;  // kRow: the line within that plane
};

// Reads the header after a sync; the reader is then at the row's codes.
RowHeader readRowHeader(BitReader& bits, int32_t height);

// How a row's codes went, after `decoded` of its `count` codes were read.
enum class CodesKind : uint8_t {
    kWhole,     // every code decoded inside the data
    kRejected,  // a bit pattern no code matches, inside the data
    kCut,       // the codes run off the data
};

CodesKind codesKind(const BitReader& bits, int32_t decoded, int32_t count);

}  // namespace pcd::hires

#endif
