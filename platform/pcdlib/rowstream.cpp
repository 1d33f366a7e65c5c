// Decoding one level's row stream.
#include "platform/pcdlib/rowstream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pcd::hires {

Status decodeRows(const ByteSource& source, uint64_t startByte, uint64_t limit,
                  const RowTarget& target, StreamResult* result) {
    const int32_t width = target.width, height = target.height;
    if (width < 2 || height < 2 || (width & 1) != 0 || (height & 1) != 0 || height > 0x1FFF ||
        target.tables[0] == nullptr) {
        return kBadArgument;
    }
    for (int i = 0; i < 3; ++i) {
        const HuffTable* t = target.tables[i];
        const bool planeFits = target.walkOnly ? target.planes[i] == nullptr
                                               : (target.planes[i] != nullptr) == (t != nullptr);
        if (!planeFits || (t != nullptr && !t->parsed())) return kBadArgument;
    }
    StreamResult local;
    StreamResult& r = result != nullptr ? *result : local;
    r = StreamResult{};

    std::vector<uint8_t> seen(static_cast<size_t>(height) * 2, 0);  // luma rows, then chroma
    std::vector<uint8_t> saved(
        target.walkOnly ? 0 : static_cast<size_t>(width));  // the row before its residuals
    const uint64_t most = startByte + maxStreamBytes(width, height);
    BitReader bits(source, startByte, std::min(limit, most));

    // The data may end in the end marker, or before it, once every row is in:
    // nothing needed is missing then (other readers take such a file whole).
    int32_t rowsWanted = height;
    for (int i = 1; i < 3; ++i) rowsWanted += target.tables[i] != nullptr ? height / 2 : 0;
    uint64_t lastRowEndBit = bits.bitPosition();
    const auto endOfData = [&] {
        if (bits.failed() || r.rowsApplied < rowsWanted) return kCorrupt;
        r.endBit = lastRowEndBit;
        return kOk;
    };

    for (;;) {
        if (!bits.findSync()) return endOfData();
        if (!bits.ensure(4)) return kCorrupt;
        bits.refill();
        if (bits.bitPosition() + 16 > bits.limitBits()) return endOfData();
        const uint32_t header = bits.peek16();
        bits.skip(16);
        const uint32_t plane = header >> 14;
        const auto row = static_cast<int32_t>((header >> 1) & 0x1FFF);
        if (row == height) {
            r.endBit = bits.bitPosition();
            return kOk;
        }
        if (plane == 1 || row > height) return kCorrupt;

        const int index = plane == 0 ? 0 : static_cast<int>(plane) - 1;
        const int32_t line = index == 0 ? row : row >> 1;
        const int32_t count = index == 0 ? width : width / 2;
        uint8_t& seenFlag = seen[static_cast<size_t>(
            index == 0 ? line : height + (index - 1) * (height / 2) + line)];
        const HuffTable* table = target.tables[index];
        if (table == nullptr || seenFlag != 0) {
            ++r.rowsSkipped;
            continue;
        }
        if (!bits.ensure(2 * static_cast<size_t>(count))) return kCorrupt;
        // Residuals go straight into the row; a row that fails gets its
        // prediction back. A walk only reads the codes.
        uint8_t* dst = nullptr;
        int32_t decoded = 0;
        if (target.walkOnly) {
            decoded = bits.skipCodes(*table, count);
        } else {
            dst = target.planes[index] + static_cast<size_t>(line) * static_cast<size_t>(count);
            std::memcpy(saved.data(), dst, static_cast<size_t>(count));
            decoded = bits.addCodes(*table, count, dst);
        }
        if (decoded < count || bits.bitPosition() > bits.limitBits()) {
            if (dst != nullptr) std::memcpy(dst, saved.data(), static_cast<size_t>(count));
            // No code matches here. Past the end that is a cut stream; inside
            // the data the row keeps its prediction and a later sync resumes.
            if (decoded == count || bits.bitPosition() + 16 > bits.limitBits()) return kCorrupt;
            ++r.rowsRejected;
            continue;
        }
        seenFlag = 1;
        ++r.rowsApplied;
        lastRowEndBit = bits.bitPosition();
    }
}

}  // namespace pcd::hires
