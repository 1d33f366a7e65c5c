// Rows of pixels from the filter's byte order to the writers'.
#ifndef OVPCD_HOST_RGB_ROWS_H
#define OVPCD_HOST_RGB_ROWS_H

#include <cstddef>
#include <cstdint>

namespace pcdhost {

// B, G, R pixels (3 bytes each) to R, G, B; the two may not overlap.
void bgrToRgb(const uint8_t* bgr, size_t pixels, uint8_t* rgb);

}  // namespace pcdhost

#endif
