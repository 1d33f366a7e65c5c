// The colour conversion of a coded level's rows, in bands on the pool.
#ifndef OVPCD_PLATFORM_PCDLIB_READER_BANDS_H
#define OVPCD_PLATFORM_PCDLIB_READER_BANDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/pcdlib/container/pack.h"
#include "platform/pcdlib/reader/readstate.h"

namespace pcd {

// The colour conversion of the coded levels runs on the pool only in pieces
// worth waking it for. A read of at least kParallelPixels is split among the
// threads as it is; a smaller one (the filter's strips, a few rows) is served
// from rows converted ahead, up to kWindowBytes of them (56 rows of 16Base).
// Windows of 256 KiB to 1 MiB measured within a few per cent of each other
// in speed; with 768 KiB and more the peak memory of a whole 16Base job grew
// by about the window's size, with 512 KiB by about 200 KiB.
constexpr int64_t kParallelPixels = int64_t{1} << 17;
constexpr size_t kWindowBytes = size_t{512} * 1024;
// Fewest rows a thread is given of one conversion.
constexpr int32_t kMinBandRows = 4;

// A row sink (geometry.h) that converts each row to B, G, R bytes at
// first + (r - top) * step.
struct BgrRows {
    uint8_t* first;
    ptrdiff_t step;
    int32_t top;
    void operator()(int32_t r, const uint8_t* y, const uint8_t* c1, const uint8_t* c2,
                    int32_t n) const;
};

// Converts `part` of a coded level whose planes are there into rows
// out + (r - part.top) * step; a turned part builds its rows in `turnRows`.
// Reads only the state, so parts convert side by side.
Status convertPart(const ReadState& reads, const LevelRect& part, uint8_t* out, ptrdiff_t step,
                   std::vector<uint8_t>& turnRows);

// Converts the rectangle into rows first + (r - rect.top) * step, its rows
// shared out in bands among the pool's threads.
Status convertBands(const ReadState& reads, const LevelRect& rect, uint8_t* first, ptrdiff_t step);

}  // namespace pcd

#endif
