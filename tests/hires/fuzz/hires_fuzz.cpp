// libFuzzer target over the 4Base/16Base row-stream decoder on a small
// plane: byte 0 gives the width (2..128), byte 1 the height (2..64), bit 0
// of byte 2 whether chroma planes are there; then one code table (three
// with chroma) and the rows. What must hold: no write outside the planes
// (they are sized exactly, so ASan sees one at once), and a stream that
// decodes accounts for no more rows than the planes have and ends inside
// the bytes. The walk that finds the rows first (the one the library uses)
// gives the same status and counts, and the decode of the rows it found the
// same planes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/pcdlib/coded/hires.h"
#include "platform/pcdlib/runtime/pool.h"

namespace {

using namespace pcd;
using namespace pcd::hires;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    __builtin_trap();
}

}  // namespace

// Every decode on the calling thread: the instrumentation's cost grows with
// each thread that shares a decode's work (an input that takes a second on
// one core took eleven on four), which a fuzzer's timeout would report as
// a hang. The threaded paths have their own tests under the sanitizers.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pcd::setDecodeThreads(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int32_t width = 2 * (1 + data[0] % 64);
    const int32_t height = 2 * (1 + data[1] % 32);
    const bool chroma = (data[2] & 1) != 0;
    HuffTable tables[3];
    size_t at = 3;
    for (int i = 0; i < (chroma ? 3 : 1); ++i) {
        size_t used = 0;
        if (parseTable(data + at, size - at, tables[i], &used) != kOk) return 0;
        if (used == 0 || used > size - at) fail("a table claims bytes it was not given");
        at += used;
    }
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
    const Status decoded = decodeRows(source, at, size, target, &result);
    RowIndex index;
    if (locateRows(source, at, size, size, target, index) != decoded)
        fail("the walk and the decode disagree");
    if (decoded == kOk) {
        const StreamResult& found = index.result;
        if (found.endBit != result.endBit || found.rowsApplied != result.rowsApplied ||
            found.rowsRejected != result.rowsRejected || found.rowsSkipped != result.rowsSkipped)
            fail("the walk counts other rows than the decode");
        std::vector<uint8_t> y2(y.size(), 128), c12(c1.size(), 128), c22(c2.size(), 128);
        RowTarget again = target;
        again.planes[0] = y2.data();
        if (chroma) {
            again.planes[1] = c12.data();
            again.planes[2] = c22.data();
        }
        if (decodeIndexedRows(source, size, again, index) != kOk || y2 != y || c12 != c1 ||
            c22 != c2)
            fail("the rows the walk found decode otherwise");
    }
    if (decoded == kOk) {
        const int32_t rows = chroma ? 2 * height : height;
        if (result.rowsApplied < 0 || result.rowsApplied > rows)
            fail("more rows applied than the planes hold");
        if (result.endBit > uint64_t{size} * 8 || result.endBit < uint64_t{at} * 8)
            fail("the end marker lies outside the stream");
    }
    return 0;
}
