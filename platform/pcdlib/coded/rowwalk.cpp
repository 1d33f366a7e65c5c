// The walk of a level's row stream shared among the decode threads
// (locateRows in rowstream.h says how).
#include <algorithm>
#include <optional>
#include <vector>

#include "platform/pcdlib/coded/rowparse.h"
#include "platform/pcdlib/coded/rowstream.h"
#include "platform/pcdlib/runtime/pool.h"

namespace pcd::hires {

namespace {

enum class StepKind : uint8_t {
    kRow,       // a wanted row whose codes all decode
    kRejected,  // a wanted row with a bit pattern no code matches
    kCutRow,    // a wanted row whose codes run off the data
    kSkipped,   // a row of a plane not wanted here
    kEnd,       // the end marker
    kNoData,    // the data ends before the next sync or header
    kNoRow,     // a header that names no row (plane 1, a row past the height)
    kCorrupt,   // the source could not be read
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
           kind == StepKind::kNoRow || kind == StepKind::kCutRow;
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
    st.syncBit = bits.bitPosition() - kSyncBits;
    const RowHeader h = readRowHeader(bits, target.height);
    switch (h.kind) {
    case HeaderKind::kNoData: st.kind = StepKind::kNoData; return st;
    case HeaderKind::kBad:
        if (!bits.failed()) st.kind = StepKind::kNoRow;
        st.codesBit = bits.bitPosition();
        return st;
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
    // A share whose notes are lost (its task caught them below, or the pool
    // did) is walked again below.
    (void)parallelFor(static_cast<size_t>(shares), [&](size_t j) {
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
    uint64_t markerEndBit = 0;  // as decodeRows: the first header after the rows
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
        if (r.rowsApplied >= wanted && markerEndBit == 0 && st->kind != StepKind::kNoData &&
            st->kind != StepKind::kCorrupt)
            markerEndBit = st->codesBit;
        switch (st->kind) {
        case StepKind::kEnd: r.endBit = st->nextBit; return kOk;
        case StepKind::kNoRow:
            if (r.rowsApplied < wanted) return kCorrupt;
            r.endBit = markerEndBit;
            return kOk;
        case StepKind::kNoData:
            if (r.rowsApplied < wanted) {
                index.ranOff = true;
                return kCorrupt;
            }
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
        if (st->kind == StepKind::kCutRow) {
            index.ranOff = true;
            return kCorrupt;
        }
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

}  // namespace pcd::hires
