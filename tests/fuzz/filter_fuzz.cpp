// libFuzzer target over the filter's operations through the real stand-ins
// (the kernel's file calls, the image-pack reader), on the small pack
// damaged by the input's edit script. The filter's code, the reader's and
// the kernel's are compiled in so that libFuzzer sees their branches; the
// filter is attached as a loader attaches it. What must hold:
//   - every result is one the operation can give;
//   - fltGetRes and fltEnumDimensions agree, and list ladder sizes;
//   - a level fltGetRes lists is described at its own size, and its load
//     succeeds or fails as a read failure (never "not enough memory":
//     memory is not short here);
//   - a load hands over each row once, in order, inside the picture, with
//     the first and last flags on the first and last rows only, and a
//     successful load hands over all of them.
//
// After the edit script: 2-byte steps, an operation and its argument
// (for fltInfo, the level: see info()).
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "filter/ovpcd.h"
#include "platform/pcdlib/runtime/pool.h"
#include "tests/fuzz/fuzz_pack.h"

namespace {

using fuzzpack::fail;

constexpr size_t kMaxSteps = 12;

fuzzpack::DamagedFile& file() {
    static fuzzpack::DamagedFile f = [] {
        if (DllMain(nullptr, OVPCD_PROCESS_ATTACH, nullptr) != 1)
            fail("the filter refused to attach");
        return fuzzpack::DamagedFile(fuzzpack::makePack());
    }();
    return f;
}

bool isLadderSize(int32_t level, int32_t width, int32_t height) {
    const Dimension d = ovpcd::PCD_LEVEL_LADDER[level];
    return (width == d.width && height == d.height) || (width == d.height && height == d.width);
}

struct Rows {
    int32_t width = 0;
    int32_t height = 0;
    int32_t delivered = 0;
    int32_t stopAt = -1;  // the callback refuses this row
};

int32_t OVPCD_CALL takeRow(ImageDescription* description, BitmapDescriptor* /*bitmap*/,
                           const uint8_t* row, int32_t flags, int32_t rowIndex, int32_t lineCount,
                           void* userData) {
    Rows& rows = *static_cast<Rows*>(userData);
    if (description == nullptr || row == nullptr || lineCount != 1)
        fail("a row came without its parts");
    if (rowIndex != rows.delivered || rowIndex >= rows.height)
        fail("a row came out of order or outside the picture");
    if ((flags & ROWFLAG_ALWAYS) != ROWFLAG_ALWAYS) fail("a row lacks the flags every row carries");
    if (((flags & ROWFLAG_FIRST) != 0) != (rowIndex == 0))
        fail("the first-row flag is on the wrong row");
    if (((flags & ROWFLAG_LAST) != 0) != (rowIndex == rows.height - 1))
        fail("the last-row flag is on the wrong row");
    volatile uint8_t ends =
        static_cast<uint8_t>(row[0] ^ row[static_cast<size_t>(rows.width) * 3 - 1]);
    (void)ends;
    ++rows.delivered;
    return rowIndex == rows.stopAt ? 0 : 1;
}

struct Session {
    const char* name = nullptr;
    bool scanned = false;
    std::array<int32_t, PCD_LEVEL_COUNT> present{};
    bool described = false;
    int32_t describedLevel = -1;  // the level fltInfo described, when it was listed
    ImageDescription description{};
    int32_t loads = 0;  // a load costs a whole level: two per input at most
};

void getRes(Session& s) {
    std::array<int32_t, PCD_LEVEL_COUNT> present{};
    LevelScanRequest request{s.name, present.data()};
    const int32_t result = fltGetRes(&request);
    if (result != FLT_SUCCESS && result != FLT_ERR_FORMAT && result != FLT_ERR_READ &&
        result != FLT_ERR_OPEN)
        fail("fltGetRes gave an unexpected result");
    if (result != FLT_SUCCESS) return;
    int32_t listed = 0;
    for (int32_t flag : present) {
        if (flag != 0 && flag != 1) fail("fltGetRes set a flag other than 0 or 1");
        listed += flag;
    }
    if (listed == 0) fail("fltGetRes succeeded with no level");
    std::array<Dimension, PCD_LEVEL_COUNT> dims{};
    int32_t count = -1;
    DimensionListRequest list{s.name, dims.data(), &count};
    if (fltEnumDimensions(&list) != FLT_SUCCESS || count != listed)
        fail("fltEnumDimensions disagrees with fltGetRes");
    int32_t k = 0;
    for (int32_t level = 0; level < PCD_LEVEL_COUNT; ++level) {
        if (present[static_cast<size_t>(level)] == 0) continue;
        if (!isLadderSize(level, dims[static_cast<size_t>(k)].width,
                          dims[static_cast<size_t>(k)].height))
            fail("fltEnumDimensions lists a size that is not the level's");
        ++k;
    }
    s.scanned = true;
    s.present = present;
}

void info(Session& s, uint8_t argument) {
    // Mostly the three small levels, whose loads are quick; from 192 on
    // any level, or -1 for the library's own choice (Base).
    const int32_t level = argument < 192 ? argument % 3 : argument % 7 - 1;
    s.description = ImageDescription{};
    s.description.hostStructSize = sizeof(ImageDescription);
    InfoRequest request{};
    request.fileName = s.name;
    request.description = &s.description;
    request.level = level;
    const int32_t result = fltInfo(&request);
    const bool listed = s.scanned && level >= 0 && s.present[static_cast<size_t>(level)] == 1;
    s.described = result == FLT_SUCCESS;
    s.describedLevel = listed ? level : -1;
    if (result != FLT_SUCCESS) {
        if (result != FLT_ERR_READ) fail("fltInfo gave an unexpected result");
        if (listed) fail("fltInfo failed on a level fltGetRes lists");
        return;
    }
    const ImageDescription& d = s.description;
    if (d.bitsPerPixel != 24 || d.formatId != PCD_FORMAT_ID)
        fail("fltInfo described another kind of picture");
    bool ladder = false;
    for (int32_t l = 0; l < PCD_LEVEL_COUNT; ++l)
        ladder = ladder || isLadderSize(l, d.width, d.height);
    if (!ladder || (listed && !isLadderSize(level, d.width, d.height)))
        fail("fltInfo described a size not asked for");
    if (d.imageSize < static_cast<uint32_t>(d.width) * static_cast<uint32_t>(d.height) * 3)
        fail("fltInfo's image size cannot hold the picture");
}

void load(Session& s, uint8_t argument) {
    if (!s.described || s.loads == 2) return;
    ++s.loads;
    const ImageDescription& d = s.description;
    std::array<PaletteEntry, PCD_PALETTE_SIZE> palette{};
    BitmapDescriptor bitmap{};
    bitmap.hostStructSize = sizeof(BitmapDescriptor);
    bitmap.palette = palette.data();
    bitmap.width = d.width;
    bitmap.height = d.height;
    bitmap.bitsPerPixel = 24;
    bitmap.hostStride = (d.width * 3 + 3) / 4 * 4;
    bitmap.hostPaletteCapacity = PCD_PALETTE_SIZE;
    bitmap.viewPerspective = PERSPECTIVE_TOP_FIRST;
    bitmap.colorOrder = -1;
    Rows rows;
    rows.width = d.width;
    rows.height = d.height;
    // Now and then the host stops the load part way.
    if ((argument & 7) == 7) rows.stopAt = argument * d.height / 256;
    ImageDescription description = d;
    LoadRequest request{};
    request.fileName = s.name;
    request.bitmap = &bitmap;
    request.rowCallback = &takeRow;
    request.userData = &rows;
    request.description = &description;
    const int32_t result = fltLoad(&request);
    if (rows.stopAt >= 0 && rows.delivered > rows.stopAt) {
        if (result == FLT_SUCCESS) fail("a load the host stopped reported success");
        return;
    }
    if (result == FLT_SUCCESS) {
        if (rows.delivered != rows.height) fail("a successful load left rows out");
        return;
    }
    if (result != FLT_ERR_READ && result != FLT_ERR_OPEN) {
        if (result == FLT_ERR_NO_MEMORY)
            fail("a load reported no memory (memory is not short here)");
        fail("fltLoad gave an unexpected result");
    }
    if (s.describedLevel >= 0 && result != FLT_ERR_READ)
        fail("a listed level failed to load other than as a read failure");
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
    Session s;
    s.name = f.path().c_str();
    const uint8_t* step = data + used;
    const size_t steps = (size - used) / 2 < kMaxSteps ? (size - used) / 2 : kMaxSteps;
    for (size_t i = 0; i < steps; ++i, step += 2) {
        switch (step[0] % 3) {
        case 0: getRes(s); break;
        case 1: info(s, step[1]); break;
        default: load(s, step[1]); break;
        }
    }
    f.restore();
    return 0;
}
