// Decoding one level's row stream: in order from a byte position, or the
// rows a walk indexed, shared among the decode threads.
#include "platform/pcdlib/coded/rowstream.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "platform/pcdlib/coded/rowparse.h"
#include "platform/pcdlib/runtime/pool.h"

namespace pcd::hires {

Status decodeRows(const ByteSource& source, uint64_t startByte, uint64_t limit,
                  const RowTarget& target, StreamResult* result) {
    if (checkTarget(target) != kOk) return kBadArgument;
    const int32_t width = target.width, height = target.height;
    for (int i = 0; i < 3; ++i) {
        const bool hasTable = target.tables[i] != nullptr;
        const bool planeFits = target.walkOnly ? target.planes[i] == nullptr
                                               : (target.planes[i] != nullptr) == hasTable;
        if (!planeFits) return kBadArgument;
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
    const int32_t wanted = rowsWanted(target);
    uint64_t lastRowEndBit = bits.bitPosition();
    const auto endOfData = [&] {
        if (bits.failed() || r.rowsApplied < wanted) return kCorrupt;
        r.endBit = lastRowEndBit;
        return kOk;
    };

    // Where the first header after the last row needed ends: the end
    // marker's place, whatever its row number says.
    uint64_t markerEndBit = 0;
    for (;;) {
        if (!bits.findSync()) return endOfData();
        const RowHeader h = readRowHeader(bits, height);
        if (r.rowsApplied >= wanted && markerEndBit == 0) markerEndBit = bits.bitPosition();
        switch (h.kind) {
        case HeaderKind::kNoData: return endOfData();
        case HeaderKind::kBad:
            // A header no row has ends the stream once every row is in: an
            // end marker whose row number was damaged loses no picture.
            if (bits.failed() || r.rowsApplied < wanted) return kCorrupt;
            r.endBit = markerEndBit;
            return kOk;
        case HeaderKind::kEnd: r.endBit = bits.bitPosition(); return kOk;
        case HeaderKind::kRow: break;
        }
        const int32_t count = rowSamples(target, h.plane);
        uint8_t& seenFlag = seen[seenSlot(height, h.plane, h.line)];
        const HuffTable* table = target.tables[h.plane];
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
            dst = target.planes[h.plane] + static_cast<size_t>(h.line) * static_cast<size_t>(count);
            std::memcpy(saved.data(), dst, static_cast<size_t>(count));
            decoded = bits.addCodes(*table, count, dst);
        }
        const CodesKind codes = codesKind(bits, decoded, count);
        if (codes != CodesKind::kWhole) {
            if (dst != nullptr) std::memcpy(dst, saved.data(), static_cast<size_t>(count));
            if (codes == CodesKind::kCut) return kCorrupt;
            ++r.rowsRejected;
            continue;
        }
        seenFlag = 1;
        ++r.rowsApplied;
        lastRowEndBit = bits.bitPosition();
    }
}

Status addIndexedRows(const ByteSource& source, uint64_t end, const RowTarget& target,
                      std::span<const RowEntry> rows) {
    if (rows.empty()) return kOk;
    constexpr uint64_t kLead = kSyncBits + kHeaderBits;
    BitReader bits(source, rows.front().codesBit < kLead ? 0 : (rows.front().codesBit - kLead) / 8,
                   end, kThreadWindowBytes);
    for (const RowEntry& e : rows) {
        const HuffTable* table = target.tables[e.plane];
        const int32_t count = rowSamples(target, e.plane);
        const int32_t lines = e.plane == 0 ? target.height : target.height / 2;
        if (table == nullptr || e.line >= lines || e.codesBit < kLead ||
            !bits.seekBit(e.codesBit - kLead) || bits.peek(kSyncBits) != kSync) {
            return kCorrupt;
        }
        bits.skip(kSyncBits);
        if (bits.peek16() != e.header || !bits.ensure(2 * static_cast<size_t>(count))) {
            return kCorrupt;
        }
        bits.skip(kHeaderBits);
        uint8_t* dst =
            target.planes[e.plane] + static_cast<size_t>(e.line) * static_cast<size_t>(count);
        if (bits.addCodes(*table, count, dst) < count || bits.bitPosition() > bits.limitBits()) {
            return kCorrupt;
        }
    }
    return kOk;
}

Status decodeIndexedRows(const ByteSource& source, uint64_t limit, const RowTarget& target,
                         const RowIndex& index) {
    Status status = checkTarget(target);
    if (status != kOk) return status;
    for (int i = 0; i < 3; ++i) {
        if ((target.planes[i] != nullptr) != (target.tables[i] != nullptr)) return kBadArgument;
    }
    const uint64_t end = std::min(limit, index.limitByte);
    const size_t rows = index.rows.size();
    if (rows == 0) return kOk;
    // A few blocks of consecutive rows per thread, so that a slow block does
    // not hold the others up; each block reads its stretch of the stream once.
    const size_t blocks = std::min<size_t>(rows, size_t{decodeThreads()} * 4);
    std::vector<Status> results(blocks, kOk);
    const ovthread::Outcome ran = parallelFor(blocks, [&](size_t b) {
        const size_t first = rows * b / blocks;
        const size_t last = rows * (b + 1) / blocks;
        try {
            results[b] = addIndexedRows(
                source, end, target,
                std::span<const RowEntry>(index.rows.data() + first, last - first));
        } catch (...) {
            results[b] = kNoMemory;
        }
    });
    if (ran != ovthread::Outcome::Done) return kNoMemory;
    for (const Status s : results) {
        if (s != kOk) return s;
    }
    return kOk;
}

}  // namespace pcd::hires
