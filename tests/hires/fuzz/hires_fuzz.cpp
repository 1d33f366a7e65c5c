// libFuzzer target over the 4Base/16Base decoder. The first byte picks what
// the rest is:
//   even: a row stream on a small plane. Byte 1 gives the width (2..128),
//         byte 2 the height (2..64), bit 0 of byte 3 whether chroma planes
//         are there; then one code table (three with chroma) and the rows.
//   odd:  a pack from sector 388 on (the 4Base table) after fixed lower
//         levels. Bit 1 of byte 0 picks 16Base over 4Base, bytes 1-2 are
//         the 4Base stop sector field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/pcdlib/hires.h"

namespace {

using namespace pcd;
using namespace pcd::hires;

constexpr size_t kTableSectorOffset = 388 * 2048;

int fuzzStream(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int32_t width = 2 * (1 + data[1] % 64);
    const int32_t height = 2 * (1 + data[2] % 32);
    const bool chroma = (data[3] & 1) != 0;
    HuffTable tables[3];
    size_t at = 4;
    for (int i = 0; i < (chroma ? 3 : 1); ++i) {
        size_t used = 0;
        if (parseTable(data + at, size - at, tables[i], &used) != kOk) return 0;
        at += used;
    }
    // Exactly sized planes: a write past a row shows at once.
    std::vector<uint8_t> y(static_cast<size_t>(width) * static_cast<size_t>(height), 128);
    std::vector<uint8_t> c1(y.size() / 4, 128), c2(y.size() / 4, 128);
    RowTarget target;
    target.width = width;
    target.height = height;
    target.planes[0] = y.data();
    target.tables[0] = &tables[0];
    if (chroma) {
        target.planes[1] = c1.data();
        target.planes[2] = c2.data();
        target.tables[1] = &tables[1];
        target.tables[2] = &tables[2];
    }
    const MemorySource source(data, size);
    StreamResult result;
    decodeRows(source, at, size, target, &result);
    return 0;
}

int fuzzPack(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const std::vector<uint8_t> prefix(kTableSectorOffset, 0);
    std::vector<uint8_t> pack(prefix);
    pack.insert(pack.end(), data + 3, data + size);
    PackInfo info;
    info.stop4Base = static_cast<uint16_t>((data[1] << 8) | data[2]);
    info.highestStored = 5;
    const int32_t level = (data[0] & 2) != 0 ? 5 : 4;
    YccPlanes base;
    base.width = 768;
    base.height = 512;
    base.y.assign(768 * 512, 0);
    for (size_t i = 0; i < base.y.size(); ++i) base.y[i] = static_cast<uint8_t>(i * 7 + i / 768);
    base.c1.assign(base.y.size() / 4, 156);
    base.c2.assign(base.y.size() / 4, 137);
    YccPlanes planes;
    const MemorySource source(pack.data(), pack.size());
    if (decodeHiResFrom(source, info, level, base, planes) == kOk) {
        const size_t luma = static_cast<size_t>(levelWidth(level)) * static_cast<size_t>(levelHeight(level));
        if (planes.y.size() != luma || planes.c1.size() != luma / 4 || planes.c2.size() != luma / 4) __builtin_trap();
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    return (data[0] & 1) != 0 ? fuzzPack(data, size) : fuzzStream(data, size);
}
