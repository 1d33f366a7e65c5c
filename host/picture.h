// Describing and loading one Photo CD picture through the client, and the
// level ladder the host uses to name levels.
#ifndef OVPCD_HOST_PICTURE_H
#define OVPCD_HOST_PICTURE_H

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "client/ovpcd_client.h"
#include "host/filter_library.h"

namespace pcdhost {

// Width and height of a level as the pack stores it (wider than high).
Dimension ladderSize(int32_t level);

// The levels a file holds, from the filter's scan. `result` is its result
// code.
struct LevelScan {
    int32_t result = 0;
    std::array<int32_t, PCD_LEVEL_COUNT> present{};
    bool has(int32_t level) const {
        return level >= 0 && level < PCD_LEVEL_COUNT && present[static_cast<size_t>(level)] != 0;
    }
    int32_t highest() const;
    std::string list() const;  // "1, 2, 3"

    // What the header declares and what became of each level (the client's).
    int32_t declared = -1;
    int32_t extension64 = 0;
    std::array<OvcLevelCondition, PCD_LEVEL_COUNT> condition{};
    // A level the header declares that is not whole (damaged, or not
    // checked for want of memory).
    bool lost(int32_t level) const {
        return level >= 0 && level < PCD_LEVEL_COUNT && !has(level) &&
               condition[static_cast<size_t>(level)].state != OVC_LEVEL_ABSENT;
    }
    // The largest level above `level` that is lost; -1 when none is.
    int32_t lostAbove(int32_t level) const;
    // The sentence for a level not present (no file name in it), with the
    // largest whole level that --level max writes when `suggest`.
    std::string missing(int32_t level, bool suggest = true) const;
};

// A picture as the host keeps it: rows top first, 3 bytes R, G, B a pixel.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;
    // 16-bit R'G'B' of the --depth 16 path in place of `rgb`; else empty.
    std::vector<uint16_t> rgb16;
};

// The rows of a client read (ovcReadRows, ovcReadSalvaged) collected into
// a picture, top first: `rgb` at depth 8 and OVC_DEPTH_YCC (the pack's Y,
// C1, C2, three bytes a pixel too), `rgb16` at 16. What collecting throws
// (memory) must not cross the client's C interface: it waits there, and
// rethrow() throws it again once the client's call has returned.
class PictureCollector {
public:
    PictureCollector(Picture& picture, int32_t depth) : picture_(picture), depth_(depth) {}
    PictureCollector(const PictureCollector&) = delete;
    PictureCollector& operator=(const PictureCollector&) = delete;

    // The reader to hand the client: begin, row, user and depth set.
    OvcRowReader reader();
    void rethrow() const;

private:
    static int32_t begin(void* user, const OvcLevelInfo* info);
    static int32_t row(void* user, const void* samples, int32_t y);

    Picture& picture_;
    int32_t depth_;
    std::exception_ptr thrown_;
};

// The outcome of a call of the client: true for OVC_OK; else false with
// its sentence in `error`. Memory that ran out is thrown as std::bad_alloc,
// as the host's own allocations throw it.
bool succeeded(int32_t result, const OvcError& failure, std::string& error);

// Takes one row of R, G, B bytes; false (with the reason in `error`) stops
// the delivery.
using RgbRowSink = std::function<bool(const uint8_t* rgb, std::string& error)>;
// Told the rows delivered so far after every row.
using RowProgress = std::function<void(int32_t rows, int32_t height)>;

// The picture `description` describes (describeLevel), described again and
// loaded on this thread in one call of the client: each row goes to `rows`
// as R, G, B bytes, top row first, as soon as the rows above it have gone
// (a picture delivered bottom row first is held until its top row comes).
// `progress` may be empty.
bool streamPicture(const FilterOperations& filter, const std::string& file,
                   const OvcLevelInfo& description, const RgbRowSink& rows,
                   const RowProgress& progress, std::string& error);

// The same into `picture`, whole.
bool loadPicture(const FilterOperations& filter, const std::string& file,
                 const OvcLevelInfo& description, Picture& picture, std::string& error);

}  // namespace pcdhost

#endif
