// The row stream of a Huffman-coded level: sync markers, row headers and
// each row's residual codes, added to the prediction in the target planes.
#ifndef OVPCD_PLATFORM_PCDLIB_CODED_ROWSTREAM_H
#define OVPCD_PLATFORM_PCDLIB_CODED_ROWSTREAM_H

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/pcdlib/coded/bitreader.h"
#include "platform/pcdlib/coded/huffman.h"
#include "platform/pcdlib/container/pack.h"

namespace pcd::hires {

// Where a coded level's rows go. Plane 0 is luma (width x height); planes 1
// and 2 are C1 and C2 ((width/2) x (height/2)). A plane's rows are decoded
// when it has a table (luma always does) and skipped otherwise. A walk
// (walkOnly) reads the same rows and codes as a decode, so it succeeds and
// fails exactly where the decode would, but has no planes and changes
// nothing: it tells whether the level can be read.
struct RowTarget {
    int32_t width = 0;
    int32_t height = 0;  // also the row number of the end marker
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};
    const HuffTable* tables[3] = {nullptr, nullptr, nullptr};
    bool walkOnly = false;
};

// What a decode found. endBit is what the level assembly needs; the row
// counts are the decoder's diagnostic interface, read by its tests.
struct StreamResult {
    uint64_t endBit = 0;       // absolute bit position just after the end marker's header
    int32_t rowsApplied = 0;   // rows whose residuals were added
    int32_t rowsRejected = 0;  // rows left at their prediction (a code with no entry)
    int32_t rowsSkipped = 0;   // rows not wanted here, or a second row with the same number
};

// Decodes the rows of one level from source bytes [startByte, limit),
// searching for the first sync from startByte, and adds each row's residuals
// to the prediction already in the target planes. limit is where the data
// ends (the end of the file): bits past it are missing, not zero. The search
// goes no further than maxStreamBytes from startByte either. Returns
// kCorrupt for plane 1 or a row number past the height while a row is still
// missing, or data that ends before the end marker while a row is still
// missing; data that ends once every row is in (the end marker cut off) is
// whole, and endBit is then the bit after the last row. Once every row is
// in, such a header ends the stream as the end marker would (its row number
// damaged), and endBit is the end of the first header after the rows.
// The most a level's rows can take: every row of every plane once, each code
// at the longest length (16 bits), with its sync and header, then the end
// marker and a sector of lead-in before the first sync. Data past this is not
// the level's, so a search for rows stops there: the work on any file stays
// within a small multiple of a valid pack's.
constexpr uint64_t maxStreamBytes(int32_t width, int32_t height) {
    const auto w = static_cast<uint64_t>(width);
    const auto h = static_cast<uint64_t>(height);
    const uint64_t lumaBits = h * (24 + 16 + 16 * w);
    const uint64_t chromaBits = 2 * (h / 2) * (24 + 16 + 16 * (w / 2));
    return (lumaBits + chromaBits + 40 + 7) / 8 + 2048;
}

Status decodeRows(const ByteSource& source, uint64_t startByte, uint64_t limit,
                  const RowTarget& target, StreamResult* result);

// One row that a walk found wanted and whole: where its codes start, and
// where they go (plane index 0 luma, 1 C1, 2 C2; line within that plane).
struct RowEntry {
    uint64_t codesBit = 0;
    uint16_t header = 0;  // the row header before the codes
    uint16_t line = 0;
    uint8_t plane = 0;
};

// The rows of one level in stream order, and what the walk found.
struct RowIndex {
    std::vector<RowEntry> rows;
    StreamResult result;
    uint64_t limitByte = 0;  // where the walk's data ended
    // The walk failed because its data ended at limitByte (a row ran off
    // it, or it came before every row was in), not at a damaged header.
    bool ranOff = false;
};

// The rows of both coded levels, as far as walked, and the code tables the
// walk parsed: what selecting a level finds, kept for the decode (and, in the
// walk cache, for the next handle on the same file). The tables are never
// changed once parsed, so copies of an index share them.
struct HiResIndex {
    RowIndex rows4;
    RowIndex rows16;
    bool has4 = false;
    bool has16 = false;
    std::shared_ptr<const HuffTable> table4;
    uint64_t rows4Offset = 0;  // where the search for the first 4Base row starts
    std::shared_ptr<const std::array<HuffTable, 3>> tables16;
    uint64_t rows16Offset = 0;
};

// The walk of decodeRows (target.walkOnly), its work shared among the decode
// threads, filling index with the rows a decode applies. Same status and same
// result as decodeRows. splitEnd is where the level's rows are expected to
// end (a hint: the bytes [startByte, splitEnd) are shared out; rows past it
// are still found).
//
// How: each thread walks its share of the bytes from the first sync in it,
// as the walk would from there with no row seen yet, and notes every step.
// Where a sync is found depends only on where the search starts, and what a
// row header and its codes give depends only on where the sync is, so a step
// taken from any search position inside a noted search span is the noted one.
// The walk proper then goes through the steps in order with its own state
// (rows seen), taking the noted steps and, wherever it leaves them (a share
// that began inside a row, a repeated row), taking the steps itself until it
// meets noted ones again.
Status locateRows(const ByteSource& source, uint64_t startByte, uint64_t limit, uint64_t splitEnd,
                  const RowTarget& target, RowIndex& index);

// Adds the residuals of the rows in index to the prediction in the target
// planes, rows shared among the decode threads. Each row's sync and header
// are checked where the walk found them: kCorrupt when they are not there or
// the row does not decode (the file changed since the walk).
Status decodeIndexedRows(const ByteSource& source, uint64_t limit, const RowTarget& target,
                         const RowIndex& index);

// The residuals of some of a walk's rows (in any order; reading forwards
// costs least) added on the calling thread, with the checks of
// decodeIndexedRows; end is where the data ends. May throw std::bad_alloc.
Status addIndexedRows(const ByteSource& source, uint64_t end, const RowTarget& target,
                      std::span<const RowEntry> rows);

}  // namespace pcd::hires

#endif
