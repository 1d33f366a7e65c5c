// The two steps of the PNG writer that work on one band of rows, on any
// thread: the row filters and the band's own deflate stream.
#ifndef OVPCD_HOST_PNG_BANDS_H
#define OVPCD_HOST_PNG_BANDS_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/png_tuning.h"

namespace pcdhost {

// A deflate stream and its output buffer, kept by a worker from band to
// band and picture to picture.
struct Deflater {
    z_stream stream{};
    int level = -1;  // the level `stream` was set up with; -1: not set up
    int strategy = 0;
    std::vector<uint8_t> buffer;

    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (level >= 0) deflateEnd(&stream);
    }

    // Deflates data[0, n) at zlib level `wanted` and strategy
    // `wantedStrategy` with the `dictionaryBytes` before it as its
    // window into `out`; false when zlib refuses, std::bad_alloc when it
    // has no memory for its state.
    bool compress(int wanted, int wantedStrategy, const uint8_t* data, size_t n,
                  size_t dictionaryBytes, bool last, std::vector<uint8_t>& out);
};

// Filters `raw` above `prior` into `out` (the filter type, then the row):
// with the fixed filter, or per row the one whose bytes, read as signed,
// sum smallest in magnitude.
void filterLine(PngFilter filter, const uint8_t* raw, const uint8_t* prior, size_t n, size_t bpp,
                uint8_t* out, std::vector<uint8_t>& trial);

}  // namespace pcdhost

#endif
