// The row header and the outcome of a row's codes, read one way for the
// serial decode, the shared walk and the indexed decode.
#include "platform/pcdlib/coded/rowparse.h"

namespace pcd::hires {

Status checkTarget(const RowTarget& target) {
    const int32_t width = target.width, height = target.height;
    if (width < 2 || height < 2 || (width & 1) != 0 || (height & 1) != 0 || height > 0x1FFF ||
        target.tables[0] == nullptr) {
        return kBadArgument;
    }
    for (int i = 0; i < 3; ++i) {
        const HuffTable* t = target.tables[i];
        if (t != nullptr && !t->parsed()) return kBadArgument;
    }
    return kOk;
}

int32_t rowsWanted(const RowTarget& target) {
    int32_t rows = target.height;
    for (int i = 1; i < 3; ++i) rows += target.tables[i] != nullptr ? target.height / 2 : 0;
    return rows;
}

RowHeader readRowHeader(BitReader& bits, int32_t height) {
    RowHeader h;
    if (!bits.ensure(4)) return h;
    bits.refill();
    if (bits.bitPosition() + kHeaderBits > bits.limitBits()) {
        h.kind = HeaderKind::kNoData;
        return h;
    }
    const uint32_t header = bits.peek16();
    bits.skip(kHeaderBits);
    h.bits = static_cast<uint16_t>(header);
    const uint32_t plane = header >> 14;
    const auto row = static_cast<int32_t>((header >> 1) & 0x1FFF);
    if (row == height) {
        h.kind = HeaderKind::kEnd;
        return h;
    }
    if (plane == 1 || row > height) return h;
    const int index = plane == 0 ? 0 : static_cast<int>(plane) - 1;
    h.plane = static_cast<uint8_t>(index);
    h.line = static_cast<uint16_t>(index == 0 ? row : row >> 1);
    h.kind = HeaderKind::kRow;
    return h;
}

CodesKind codesKind(const BitReader& bits, int32_t decoded, int32_t count) {
    if (decoded == count && bits.bitPosition() <= bits.limitBits()) return CodesKind::kWhole;
    // No code matches here. Past the end that is a cut stream; inside the
    // data the row keeps its prediction and a later sync resumes.
    if (decoded == count || bits.bitPosition() + 16 > bits.limitBits()) return CodesKind::kCut;
    return CodesKind::kRejected;
}

}  // namespace pcd::hires
