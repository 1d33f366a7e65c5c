// libFuzzer target over whole levels through the library's operations: the
// small pack, damaged by the input's edit script (mostly in the header and
// the Huffman-coded parts), is opened and every level that the input asks
// for is selected and read. What must hold for any damage:
//   - every status is one the call can give (no "no memory": memory is
//     not short here);
//   - a level that PcdSelectLevel accepts reads, or fails as damaged data;
//   - a level read twice gives the same answer and the same pixels, and a
//     turned read and a whole-picture read of it give the same answer;
//   - a whole-picture block carries the header of what was asked for.
// ASan catches any read past the file's bytes or a buffer; libFuzzer's
// -timeout catches unbounded work.
//
// Built with OVPCD_FUZZ_AVAILABILITY (the pcdlib_avail target) it also holds
// the reader to what a damaged file still has: a pack whose Base/16 is whole
// opens, and every level whose bytes are all there as the pack has them
// (damage, if any, only after its data; padding may be missing) selects
// and reads.
//
// After the script: byte 0 is a mask of the levels to read (bit n: level n;
// none given: 4 and 5), bytes 1-2 the first row and the row count of the
// rectangle read at each level, byte 3 the turn and the size of a block
// read from the turned picture.
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter/ovpcd.h"
#include "platform/pcdlib/runtime/pool.h"
#include "services/pcdlib.h"
#include "services/winmem.h"
#include "tests/fuzz/fuzz_pack.h"

namespace {

using fuzzpack::checkWholeBlock;
using fuzzpack::fail;

fuzzpack::DamagedFile& file() {
    static fuzzpack::DamagedFile f(fuzzpack::makePack());
    return f;
}

// A whole-picture block of the rectangle r, checked against what was asked for.
PcdStatus readWhole(PcdHandle h, const LevelRect& r) {
    HGLOBAL memory = nullptr;
    const PcdStatus s = PcdReadWhole(h, &r, &memory);
    if (s != PCD_STATUS_OK) {
        if (memory != nullptr) fail("a failed whole read handed out a block");
        return s;
    }
    checkWholeBlock(memory, r);
    PcdFreeWhole(memory);
    return s;
}

// whole: the level's bytes are all in the file as the pack has them, so it
// must be there and read (checked in the availability build only).
void readLevel(PcdHandle h, int32_t level, uint8_t firstRow, uint8_t rowCount, uint8_t turn,
               bool whole) {
    const PcdStatus selected = PcdSelectLevel(h, level);
    if (whole && selected != PCD_STATUS_OK) fail("a level wholly in the file does not select");
    if (selected == PCD_STATUS_LEVEL_ABSENT || selected == PCD_STATUS_CORRUPT) return;
    if (selected != PCD_STATUS_OK) fail("PcdSelectLevel gave an unexpected status");
    if (PcdApplyOrientation(h, 0) != PCD_STATUS_OK) fail("the upright orientation was refused");
    const int32_t width = ovpcd::PCD_LEVEL_LADDER[level].width;
    const int32_t height = ovpcd::PCD_LEVEL_LADDER[level].height;
    LevelRect r{};
    r.top = static_cast<int16_t>(firstRow * height / 256);
    r.bottom = static_cast<int16_t>(r.top + 1 + rowCount % 4);
    if (r.bottom > height) r.bottom = static_cast<int16_t>(height);
    r.left = 0;
    r.right = static_cast<int16_t>(width);
    const size_t bytes = static_cast<size_t>(r.bottom - r.top) * 3 * static_cast<size_t>(width);
    std::vector<uint8_t> first(bytes), second(bytes);
    const PcdStatus s1 = PcdReadArea(h, &r, first.data(), 3 * width);
    if (s1 != PCD_STATUS_OK && s1 != PCD_STATUS_CORRUPT)
        fail("a level that selects read with a status other than damaged data");
    if (whole && s1 != PCD_STATUS_OK) fail("a level wholly in the file does not read");
    const PcdStatus s2 = PcdReadArea(h, &r, second.data(), 3 * width);
    if (s2 != s1) fail("a second read of a level answered differently");
    if (s1 == PCD_STATUS_OK && first != second) fail("a second read of a level gave other pixels");

    // The same level turned, through both reads: a small block in the
    // turned picture's corner, and the same block as a whole-picture block.
    static const int32_t turns[] = {0, 4, 5, 7};
    if (PcdApplyOrientation(h, turns[turn % 4]) != PCD_STATUS_OK)
        fail("a known orientation was refused");
    const LevelRect corner{0, 0, static_cast<int16_t>(1 + turn / 4 % 8),
                           static_cast<int16_t>(1 + turn / 32)};
    std::vector<uint8_t> small(static_cast<size_t>(corner.bottom) * 3 *
                               static_cast<size_t>(corner.right));
    if (PcdReadArea(h, &corner, small.data(), 3 * corner.right) != s1)
        fail("a turned read of a level answered differently from the upright one");
    if (readWhole(h, corner) != s1)
        fail("a whole read of a level answered differently from an area read");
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
    fuzzpack::DamagedFile& f = file();
    const size_t used = f.damage(data, size);
    const uint8_t* rest = data + used;
    const size_t left = size - used;
    const uint8_t mask = left > 0 ? rest[0] : 0x30;
    const uint8_t firstRow = left > 1 ? rest[1] : 0;
    const uint8_t rowCount = left > 2 ? rest[2] : 0;
    const uint8_t turn = left > 3 ? rest[3] : 0;

    // Which levels the damage left whole: every byte up to the end of their data as the pack has it.
    bool whole[PCD_LEVEL_COUNT] = {};
#ifdef OVPCD_FUZZ_AVAILABILITY
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level)
        whole[level] = f.firstChange() >= f.pack().dataEnd[level];
#endif

    PcdHandle h = nullptr;
    const PcdStatus opened = PcdOpen(f.path().c_str(), &h);
    if (opened != PCD_STATUS_OK && whole[0]) fail("a pack whose Base/16 is whole does not open");
    if (opened == PCD_STATUS_OK) {
        for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
            if ((mask >> level & 1) != 0)
                readLevel(h, level, firstRow, rowCount, turn, whole[level]);
        }
        PcdClose(h);
    } else if (opened != PCD_STATUS_NOT_A_PACK && opened != PCD_STATUS_CORRUPT) {
        fail("PcdOpen gave an unexpected status");
    } else if (h != nullptr) {
        fail("a failed PcdOpen handed out a handle");
    }
    f.restore();
    return 0;
}
