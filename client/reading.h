// The two ways a level is read, 8 bits a channel through the filter and
// 16 through the Photo CD library, and where their rows go.
#ifndef OVPCD_CLIENT_READING_H
#define OVPCD_CLIENT_READING_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "client/errors.h"
#include "client/filter_module.h"

namespace ovclient {

struct RowDestination {
    // The caller's buffer: each row goes straight to its place (rows top
    // first, `stride` bytes apart), in whatever order the rows come.
    uint8_t* pixels = nullptr;
    size_t stride = 0;
    // Else each row goes to `row`, top first, as soon as the rows above it
    // have gone.
    int32_t (*row)(void* user, const void* samples, int32_t y) = nullptr;
    OvcProgressFn progress = nullptr;
    void* user = nullptr;
    // Told the level's description before any row; false stops the read
    // with the reason in the failure.
    std::function<bool(const OvcLevelInfo& info, Failure& failure)> begin;
};

// Describes `file` at `level` and loads it through the filter, on the
// calling thread (the filter keeps the described level per thread).
bool readEightBit(const OvcFilter& filter, const char* file, int32_t level,
                  const RowDestination& destination, Failure& failure);

// Reads `file` at `level` (0..5) through the 16-bit read of the Photo CD
// library beside the filter (`ycc`: its read of the pack's Y, C1, C2),
// upright as the filter turns it.
bool readDeep(const OvcFilter& filter, const char* file, int32_t level, bool ycc,
              const RowDestination& destination, Failure& failure);

#if !defined(_WIN32)
// The Photo CD library beside the filter at `filterPath`, else the one
// the filter was linked with, by name.
std::string pcdLibraryPath(const std::string& filterPath);
#endif

// The failure of a caller's callback that stopped the read.
bool stoppedAtRow(int32_t y, Failure& failure);
bool stoppedByProgress(int32_t rows, int32_t height, Failure& failure);

}  // namespace ovclient

#endif
