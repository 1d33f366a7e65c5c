// Rows of pixels from the filter's byte order to the one callers take.
#ifndef OVPCD_CLIENT_RGB_ROWS_H
#define OVPCD_CLIENT_RGB_ROWS_H

#include <cstddef>
#include <cstdint>

namespace ovclient {

// B, G, R pixels (3 bytes each) to R, G, B; the two may not overlap.
void bgrToRgb(const uint8_t* bgr, size_t pixels, uint8_t* rgb);

}  // namespace ovclient

#endif
