// Decoding one level's row stream.
#include "platform/pcdlib/coded/rowstream.h"

#include "platform/pcdlib/pool.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace pcd::hires {

namespace {

// The level's shape and its tables, as every reading of the rows needs them.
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

// The rows a level needs: every luma row, and the chroma rows of the planes
// that have a table.
int32_t rowsWanted(const RowTarget& target) {
    int32_t rows = target.height;
    for (int i = 1; i < 3; ++i) rows += target.tables[i] != nullptr ? target.height / 2 : 0;
    return rows;
}

// Samples in one row of a plane (0 luma, 1 C1, 2 C2).
int32_t rowSamples(const RowTarget& target, int plane) {
    return plane == 0 ? target.width : target.width / 2;
}

// Where a row's flag lies among the flags of the rows seen (luma rows, then
// the chroma rows plane by plane).
size_t seenSlot(int32_t height, int plane, int32_t line) {
    return static_cast<size_t>(plane == 0 ? line : height + (plane - 1) * (height / 2) + line);
}

// What the 16 bits after a sync say.
enum class HeaderKind : uint8_t {
    kRow,     // a row of a plane, at a line inside the level
    kEnd,     // the end marker (the row number of the height)
    kNoData,  // the data ends before the header
    kBad,     // plane 1, a row past the height, or a source that cannot be read
};

struct RowHeader {
    HeaderKind kind = HeaderKind::kBad;
    uint16_t bits = 0;  // the header as read
    uint8_t plane = 0;  // kRow: 0 luma, 1 C1, 2 C2
    uint16_t line = 0;  // kRow: the line within that plane
};

// Reads the header after a sync; the reader is then at the row's codes.
RowHeader readRowHeader(BitReader& bits, int32_t height) {
    RowHeader h;
    if (!bits.ensure(4)) return h;
    bits.refill();
    if (bits.bitPosition() + 16 > bits.limitBits()) {
        h.kind = HeaderKind::kNoData;
        return h;
    }
    const uint32_t header = bits.peek16();
    bits.skip(16);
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

// How a row's codes went, after `decoded` of its `count` codes were read.
enum class CodesKind : uint8_t {
    kWhole,     // every code decoded inside the data
    kRejected,  // a bit pattern no code matches, inside the data
    kCut,       // the codes run off the data
};

CodesKind codesKind(const BitReader& bits, int32_t decoded, int32_t count) {
    if (decoded == count && bits.bitPosition() <= bits.limitBits()) return CodesKind::kWhole;
    // No code matches here. Past the end that is a cut stream; inside the
    // data the row keeps its prediction and a later sync resumes.
    if (decoded == count || bits.bitPosition() + 16 > bits.limitBits()) return CodesKind::kCut;
    return CodesKind::kRejected;
}

}  // namespace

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

    for (;;) {
        if (!bits.findSync()) return endOfData();
        const RowHeader h = readRowHeader(bits, height);
        switch (h.kind) {
        case HeaderKind::kNoData: return endOfData();
        case HeaderKind::kBad: return kCorrupt;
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

namespace {

enum class StepKind : uint8_t {
    kRow,       // a wanted row whose codes all decode
    kRejected,  // a wanted row with a bit pattern no code matches
    kCutRow,    // a wanted row whose codes run off the data
    kSkipped,   // a row of a plane not wanted here
    kEnd,       // the end marker
    kNoData,    // the data ends before the next sync or header
    kCorrupt,   // a bad header, or the source could not be read
};

constexpr uint64_t kNoSync = ~uint64_t{0};

// One step of the walk: the search for a sync from searchBit, the header
// there and the row's codes, as decodeRows takes it with no row seen yet.
struct Step {
    uint64_t searchBit = 0;
    uint64_t syncBit = kNoSync;  // where the search found the sync
    uint64_t codesBit = 0;       // just after the header
    uint64_t nextBit = 0;        // after the codes (kRow, kRejected); the end bit (kEnd)
    uint16_t header = 0;
    uint16_t line = 0;
    uint8_t plane = 0;
    StepKind kind = StepKind::kCorrupt;
};

bool terminal(StepKind kind) {
    return kind == StepKind::kEnd || kind == StepKind::kNoData || kind == StepKind::kCorrupt ||
           kind == StepKind::kCutRow;
}

// The step from the reader's position; the reader ends where the walk's next
// search would start when the row is taken (or skipped, for kSkipped).
Step takeStep(BitReader& bits, const RowTarget& target) {
    Step st;
    st.searchBit = bits.bitPosition();
    if (!bits.findSync()) {
        st.kind = bits.failed() ? StepKind::kCorrupt : StepKind::kNoData;
        if (bits.failed()) st.syncBit = st.searchBit;
        return st;
    }
    st.syncBit = bits.bitPosition() - 24;
    const RowHeader h = readRowHeader(bits, target.height);
    switch (h.kind) {
    case HeaderKind::kNoData: st.kind = StepKind::kNoData; return st;
    case HeaderKind::kBad: return st;
    case HeaderKind::kEnd:
        st.kind = StepKind::kEnd;
        st.header = h.bits;
        st.codesBit = bits.bitPosition();
        st.nextBit = st.codesBit;
        return st;
    case HeaderKind::kRow: break;
    }
    st.codesBit = bits.bitPosition();
    st.header = h.bits;
    st.plane = h.plane;
    st.line = h.line;
    const HuffTable* table = target.tables[h.plane];
    if (table == nullptr) {
        st.kind = StepKind::kSkipped;
        return st;
    }
    const int32_t count = rowSamples(target, h.plane);
    if (!bits.ensure(2 * static_cast<size_t>(count))) {
        st.kind = StepKind::kCutRow;
        return st;
    }
    const int32_t decoded = bits.skipCodes(*table, count);
    st.nextBit = bits.bitPosition();
    switch (codesKind(bits, decoded, count)) {
    case CodesKind::kWhole: st.kind = StepKind::kRow; break;
    case CodesKind::kRejected: st.kind = StepKind::kRejected; break;
    case CodesKind::kCut: st.kind = StepKind::kCutRow; break;
    }
    return st;
}

// A share of the bytes smaller than this is not worth a thread.
constexpr uint64_t kMinShareBytes = 32 * 1024;
// The read window of each thread's reader: room for the longest row's codes
// (2 bytes a code at most) with the look-ahead, and little memory per thread.
constexpr size_t kThreadWindowBytes = 16 * 1024;
static_assert(kThreadWindowBytes >= 2 * 3072 + 64);
constexpr unsigned kSyncBits = 24;
constexpr unsigned kHeaderBits = 16;
constexpr uint32_t kSync = 0xFFFFFE;

}  // namespace

Status locateRows(const ByteSource& source, uint64_t startByte, uint64_t limit, uint64_t splitEnd,
                  const RowTarget& target, RowIndex& index) {
    index = RowIndex{};
    Status status = checkTarget(target);
    if (status != kOk) return status;
    const int32_t width = target.width, height = target.height;
    const uint64_t end = std::min(limit, startByte + maxStreamBytes(width, height));
    index.limitByte = std::max(startByte, end);

    // The shares: byte ranges of [startByte, splitEnd), each walked from its
    // first byte until its steps reach the next share.
    const uint64_t split = std::min(std::max(splitEnd, startByte), end);
    uint64_t shares = decodeThreads();
    shares =
        std::min<uint64_t>(shares, std::max<uint64_t>(1, (split - startByte) / kMinShareBytes));
    std::vector<uint64_t> shareBit(static_cast<size_t>(shares));
    for (uint64_t j = 0; j < shares; ++j) {
        shareBit[static_cast<size_t>(j)] = (startByte + (split - startByte) * j / shares) * 8;
    }
    const int32_t wanted = rowsWanted(target);
    // A share of a good stream holds about its part of the rows; twice that
    // bounds the notes of a stream made of sync marks (past it, the walk
    // below takes the steps itself).
    const size_t mostNotes = 2 * static_cast<size_t>(wanted) / static_cast<size_t>(shares) + 64;
    std::vector<std::vector<Step>> noted(static_cast<size_t>(shares));
    parallelFor(static_cast<size_t>(shares), [&](size_t j) {
        std::vector<Step>& steps = noted[j];
        try {
            const uint64_t stopBit = j + 1 < shareBit.size() ? shareBit[j + 1] : split * 8;
            BitReader bits(source, shareBit[j] / 8, end, kThreadWindowBytes);
            for (;;) {
                const Step st = takeStep(bits, target);
                steps.push_back(st);
                if (st.kind == StepKind::kNoData || bits.failed() || steps.size() >= mostNotes)
                    break;
                // A share may begin inside a row and find a sync mark among
                // its codes; what follows such a mark is seldom a row, and
                // the search goes on from the bit after the mark until the
                // steps are the rows'.
                if (terminal(st.kind) && !bits.seekBit(st.syncBit + 1)) break;
                if (bits.bitPosition() >= stopBit) break;
            }
        } catch (...) {
            // Without memory for its notes a share is just walked again below.
            std::vector<Step>().swap(steps);
        }
    });

    // The noted step for a search from bit q, or null.
    const auto notedStep = [&](uint64_t q) -> const Step* {
        const auto share = std::upper_bound(shareBit.begin(), shareBit.end(), q) - shareBit.begin();
        if (share == 0) return nullptr;
        const std::vector<Step>& steps = noted[static_cast<size_t>(share - 1)];
        auto it = std::upper_bound(steps.begin(), steps.end(), q,
                                   [](uint64_t bit, const Step& s) { return bit < s.searchBit; });
        if (it == steps.begin()) return nullptr;
        --it;
        return q <= it->syncBit ? &*it : nullptr;
    };

    // The walk proper, as decodeRows walks.
    StreamResult& r = index.result;
    std::vector<uint8_t> seen(static_cast<size_t>(height) * 2, 0);
    uint64_t lastRowEndBit = startByte * 8;
    uint64_t q = startByte * 8;
    std::optional<BitReader> own;  // made at the first step no share noted
    for (;;) {
        Step taken;
        const Step* st = notedStep(q);
        if (st == nullptr) {
            if (!own) own.emplace(source, startByte, end);
            if (!own->seekBit(q)) return kCorrupt;
            taken = takeStep(*own, target);
            st = &taken;
        }
        switch (st->kind) {
        case StepKind::kEnd: r.endBit = st->nextBit; return kOk;
        case StepKind::kNoData:
            if (r.rowsApplied < wanted) return kCorrupt;
            r.endBit = lastRowEndBit;
            return kOk;
        case StepKind::kCorrupt: return kCorrupt;
        case StepKind::kSkipped:
            ++r.rowsSkipped;
            q = st->codesBit;
            continue;
        case StepKind::kRow:
        case StepKind::kRejected:
        case StepKind::kCutRow: break;
        }
        uint8_t& seenFlag = seen[seenSlot(height, st->plane, st->line)];
        if (seenFlag != 0) {
            ++r.rowsSkipped;
            q = st->codesBit;
            continue;
        }
        if (st->kind == StepKind::kCutRow) return kCorrupt;
        q = st->nextBit;
        if (st->kind == StepKind::kRejected) {
            ++r.rowsRejected;
            continue;
        }
        seenFlag = 1;
        ++r.rowsApplied;
        lastRowEndBit = q;
        index.rows.push_back(RowEntry{st->codesBit, st->header, st->line, st->plane});
    }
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
    parallelFor(blocks, [&](size_t b) {
        const size_t first = rows * b / blocks;
        const size_t last = rows * (b + 1) / blocks;
        try {
            constexpr uint64_t kLead = kSyncBits + kHeaderBits;
            BitReader bits(source, (index.rows[first].codesBit - kLead) / 8, end,
                           kThreadWindowBytes);
            for (size_t i = first; i < last; ++i) {
                const RowEntry& e = index.rows[i];
                const HuffTable* table = target.tables[e.plane];
                const int32_t count = rowSamples(target, e.plane);
                const int32_t lines = e.plane == 0 ? target.height : target.height / 2;
                if (table == nullptr || e.line >= lines || e.codesBit < kLead ||
                    !bits.seekBit(e.codesBit - kLead) || bits.peek(kSyncBits) != kSync) {
                    results[b] = kCorrupt;
                    return;
                }
                bits.skip(kSyncBits);
                if (bits.peek16() != e.header || !bits.ensure(2 * static_cast<size_t>(count))) {
                    results[b] = kCorrupt;
                    return;
                }
                bits.skip(kHeaderBits);
                uint8_t* dst = target.planes[e.plane] +
                               static_cast<size_t>(e.line) * static_cast<size_t>(count);
                if (bits.addCodes(*table, count, dst) < count ||
                    bits.bitPosition() > bits.limitBits()) {
                    results[b] = kCorrupt;
                    return;
                }
            }
        } catch (...) {
            results[b] = kNoMemory;
        }
    });
    for (const Status s : results) {
        if (s != kOk) return s;
    }
    return kOk;
}

}  // namespace pcd::hires
