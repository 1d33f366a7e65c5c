// The 2x interpolation of a chroma row, and the check of a level's planes.
#include "platform/pcdlib/container/planes.h"

#include "platform/pcdlib/container/pack.h"

namespace pcd {

void interpolateRow(const uint8_t* __restrict a, const uint8_t* __restrict b, int32_t w,
                    int32_t first, int32_t count, uint8_t* __restrict out) {
    // Sums of the two rows: on even output rows b == a, so (2a + 1) >> 1 == a and the
    // four-sample average reduces to the two-sample one, keeping one formula. Each
    // pair is computed on its own (no value carried between iterations) so the
    // loop vectorises.
    const int32_t last = first + count - 1;             // last pair index, inclusive
    const int32_t inner = last < w - 1 ? last : w - 2;  // pairs with a right neighbour
    const int32_t n = inner - first + 1;
    const uint8_t* __restrict pa = a + first;
    const uint8_t* __restrict pb = b + first;
    auto pair = [&](int32_t i) {
        const unsigned s = pa[i] + pb[i];
        const unsigned t = pa[i + 1] + pb[i + 1];
        out[2 * i] = static_cast<uint8_t>((s + 1) >> 1);
        out[2 * i + 1] = static_cast<uint8_t>((s + t + 2) >> 2);
    };
    // Blocks of a fixed count, which the compiler turns into vector code whole.
    constexpr int32_t kBlock = 16;
    int32_t i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        for (int32_t k = 0; k < kBlock; ++k) pair(i + k);
    }
    for (; i < n; ++i) pair(i);
    if (n < count) {  // the last pair of the row: its right neighbour is itself
        const int32_t j = n;
        const uint8_t v = static_cast<uint8_t>((pa[j] + pb[j] + 1) >> 1);
        out[2 * j] = v;
        out[2 * j + 1] = v;
    }
}

bool planesFit(const YccPlanes& planes, int32_t level) {
    const int32_t w = levelWidth(level);
    const int32_t h = levelHeight(level);
    const size_t luma = static_cast<size_t>(w) * h;
    return planes.width == w && planes.height == h && planes.y.size() == luma &&
           planes.c1.size() == luma / 4 && planes.c2.size() == luma / 4;
}

}  // namespace pcd
