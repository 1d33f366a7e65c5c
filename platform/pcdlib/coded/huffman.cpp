// Code tables: one 65536-entry table per code set, and the short-code table
// in front of it.
#include "platform/pcdlib/coded/huffman.h"

#include <algorithm>
#include <new>

#include "platform/pcdlib/runtime/pool.h"

namespace pcd::hires {

Status parseTable(const uint8_t* bytes, size_t available, HuffTable& table, size_t* used) {
    table.entries = 0;
    table.fast.clear();
    table.run.clear();
    table.adds.clear();
    if (available < 1) return kCorrupt;
    const size_t entries = static_cast<size_t>(bytes[0]) + 1;
    const size_t bytesNeeded = 1 + 4 * entries;
    if (bytesNeeded > available) return kCorrupt;
    table.lookup.assign(65536, 0);
    for (size_t i = 0; i < entries; ++i) {
        const uint8_t* e = bytes + 1 + 4 * i;
        const unsigned length = static_cast<unsigned>(e[0]) + 1;
        if (length > 16) return kCorrupt;
        const uint32_t code = (static_cast<uint32_t>(e[1]) << 8) | e[2];
        const uint32_t span = uint32_t{1} << (16 - length);
        if ((code & (span - 1)) != 0) return kCorrupt;
        const auto entry = static_cast<uint16_t>((length << 8) | e[3]);
        for (uint32_t k = code; k < code + span; ++k) {
            if (table.lookup[k] != 0) return kCorrupt;  // overlaps an earlier code
            table.lookup[k] = entry;
        }
    }
    // The short-code table: the entry of a window's first kFastBits bits when
    // its code is no longer than that, else a pointer to the full table.
    table.fast.assign(size_t{1} << kFastBits, kLongCode);
    for (size_t i = 0; i < table.fast.size(); ++i) {
        const uint16_t e = table.lookup[i << (16 - kFastBits)];
        if (e != 0 && (e >> 8) <= kFastBits) table.fast[i] = e;
    }
    // Both short tables walk the codes that lie one after another wholly
    // inside a window (a code that fits is known from its own bits, so the
    // bits of the window after it do not matter for it): the walk's run
    // table takes them all, the decode's adds table the codes of residual 0
    // and the first other code with them.
    table.run.assign(size_t{1} << kRunBits, 0);
    table.adds.assign(size_t{1} << kRunBits, 0);
    for (uint32_t window = 0; window < table.run.size(); ++window) {
        uint32_t count = 0, bits = 0, adds = 0;
        bool addsDone = false;
        for (;;) {
            const uint32_t rest = (window << bits) & ((1u << kRunBits) - 1);
            const uint16_t e = table.lookup[rest << (16 - kRunBits)];
            const unsigned length = e >> 8;
            if (e == 0 || bits + length > kRunBits) break;
            bits += length;
            ++count;
            if (!addsDone) {
                const uint32_t residual = e & 0xFFu;
                adds = (bits << 12) | (count << 8) | residual;
                addsDone = residual != 0;
            }
        }
        table.run[window] = static_cast<uint16_t>((count << 8) | bits);
        table.adds[window] = static_cast<uint16_t>(adds);
    }
    table.entries = static_cast<int32_t>(entries);
    if (used != nullptr) *used = bytesNeeded;
    return kOk;
}

Status readTables(const ByteSource& source, uint64_t offset, uint64_t limit, size_t maxBytes,
                  HuffTable* tables, size_t count, size_t* used) {
    if (offset >= limit) return kCorrupt;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(maxBytes, limit - offset));
    std::vector<uint8_t> bytes(n);
    if (!source.readAt(offset, bytes.data(), n)) return kCorrupt;
    // Each table's length is in its first byte, so where each starts is known
    // before any is parsed, and they are parsed side by side.
    std::vector<size_t> starts(count);
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        if (at >= n) return kCorrupt;
        starts[i] = at;
        at += 1 + 4 * (static_cast<size_t>(bytes[at]) + 1);
    }
    if (at > n) return kCorrupt;
    std::vector<Status> results(count, kOk);
    const ovthread::Outcome ran = parallelFor(count, [&](size_t i) {
        try {
            results[i] = parseTable(bytes.data() + starts[i], n - starts[i], tables[i], nullptr);
        } catch (const std::bad_alloc&) {
            results[i] = kNoMemory;
        }
    });
    if (ran != ovthread::Outcome::Done) return kNoMemory;
    for (const Status s : results) {
        if (s != kOk) return s;
    }
    *used = at;
    return kOk;
}

}  // namespace pcd::hires
