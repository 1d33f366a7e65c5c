// Bands of a coded level's rows converted side by side on the pool.
#include "platform/pcdlib/reader/bands.h"

#include <algorithm>
#include <new>

#include "platform/pcdlib/colour/render.h"
#include "platform/pcdlib/runtime/pool.h"
#include "platform/pcdlib/reader/geometry.h"

namespace pcd {

void BgrRows::operator()(int32_t r, const uint8_t* y, const uint8_t* c1, const uint8_t* c2,
                         int32_t n) const {
    convertRowBgr(y, c1, c2, n, first + (r - top) * step);
}

Status convertPart(const ReadState& reads, const LevelRect& part, uint8_t* out, ptrdiff_t step,
                   std::vector<uint8_t>& turnRows) {
    const BgrRows rows{out, step, part.top};
    if (reads.orientation != kOrientUpright) {
        return turnedRows(reads.planes, reads.orientation, part, rows, turnRows);
    }
    uprightRows(viewOf(reads.planes), part, rows);
    return kOk;
}

Status convertBands(const ReadState& reads, const LevelRect& rect, uint8_t* first, ptrdiff_t step) {
    const int32_t rows = rect.bottom - rect.top;
    const int32_t threads = static_cast<int32_t>(decodeThreads());
    const bool quarter = quarterTurned(reads.orientation);
    // Twice as many bands as threads evens out threads that wake late. A
    // turned band builds its rows in a buffer of its own; those buffers
    // together stay within kWindowBytes, whatever the number of threads.
    int32_t wanted = 2 * threads;
    if (reads.orientation != kOrientUpright) {
        const size_t scratch = 3 * static_cast<size_t>(quarter ? kTurnBlock : 1) *
                               static_cast<size_t>(rect.right - rect.left);
        const auto fit = static_cast<int32_t>(std::max<size_t>(1, kWindowBytes / scratch));
        if (fit < wanted) wanted = std::min(threads, fit);
    }
    int32_t bandRows = std::max(kMinBandRows, (rows + wanted - 1) / wanted);
    // Quarter-turned rows are built kTurnBlock at a time.
    if (quarter) bandRows = (bandRows + kTurnBlock - 1) / kTurnBlock * kTurnBlock;
    const size_t bands = static_cast<size_t>((rows + bandRows - 1) / bandRows);
    std::vector<std::vector<uint8_t>> turnRows;
    std::vector<Status> results;
    try {
        turnRows.resize(bands);
        results.resize(bands, kOk);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    const ovthread::Outcome ran = parallelFor(bands, [&](size_t band) {
        LevelRect part = rect;
        part.top = static_cast<int16_t>(rect.top + static_cast<int32_t>(band) * bandRows);
        part.bottom = static_cast<int16_t>(std::min<int32_t>(part.top + bandRows, rect.bottom));
        results[band] =
            convertPart(reads, part, first + (part.top - rect.top) * step, step, turnRows[band]);
    });
    // A band whose conversion threw has no result of its own.
    if (ran != ovthread::Outcome::Done) return kNoMemory;
    for (const Status s : results) {
        if (s != kOk) return s;
    }
    return kOk;
}

}  // namespace pcd
