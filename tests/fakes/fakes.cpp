/*
 * Answers the Photo CD, kernel and Windows memory functions from scripts that a test fills in, and
 * journals the calls. A typical fake records its call first, then looks in its script for a
 * failure, then does the work, so a refused call shows in the journal too. The mutex guards the
 * journal, the block sets, the buffer sizes and the slot counter. The scripts are read without it,
 * so a test sets them before it starts threads that call the fakes. Blocks stay in their live sets
 * until the matching free, which lets a test count what is still held.
 */
#include "tests/fakes/fakes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace fakes {
namespace {

// Not recursive: code that holds it must not call Record(), Journal() or anything else that locks
// it, or the thread deadlocks. That is why the fakes record before they lock.
std::mutex gLock;
std::vector<Call> gJournal;
PcdScript gPcd;
KernScript gKern;
WinScript gWin;
// Never destroyed: a block still held at exit (the cell of a thread that
// outlived the module's detach) stays reachable for the leak checker.
std::set<void*>& gKernBlocks = *new std::set<void*>;
std::vector<int32_t> gBufferSizes;
// Not restored by Reset(), so a later test gets a fresh slot number and cannot meet a value that
// an earlier one left in tSlots.
int32_t gNextSlot = 0;
int gReadAreaCount = 0;

struct FakeImage {
    int32_t level;
    int32_t width = 0;
    int32_t height = 0;
};

// What a null handle stands for, when the script has the open answer one.
FakeImage gNullImage{3};

// A null handle maps to one static image, so a level selected through it is remembered just as
// with a real handle.
FakeImage* imageOf(PcdHandle handle) {
    return handle == nullptr ? &gNullImage : reinterpret_cast<FakeImage*>(handle);
}

// An HGLOBAL here points to this struct, not to the pixels; the address of the bytes comes from
// GlobalLock().
struct WholeBlock {
    std::vector<uint8_t> bytes;
    int locks = 0;
};
std::set<WholeBlock*>& gWholeBlocks = *new std::set<WholeBlock*>;

void Record(Call call) {
    std::lock_guard<std::mutex> hold(gLock);
    gJournal.push_back(std::move(call));
}

// Keeps the pointer, not what it points to: a test that reads through it later must keep the
// target alive.
Call Make(const char* name, std::vector<int64_t> args = {}, const void* pointer = nullptr) {
    Call call;
    call.name = name;
    call.args = std::move(args);
    call.pointer = pointer;
    return call;
}

// One map per thread, so a value set on one thread reads as null on another, and no lock is
// needed.
thread_local std::map<int32_t, void*> tSlots;

void FillRow(uint8_t* row, int32_t number, int32_t bytes) {
    for (int32_t i = 0; i < bytes; ++i) row[i] = PatternByte(number, i);
}

}  // namespace

// Row 300 (0x12C) starts with the bytes 44, 1, 0, 0, the row number with its low byte first;
// column 5 then holds (2100 + 65) & 0xFF = 117. The later columns repeat every 256 rows, so the
// first four are what tells such rows apart.
uint8_t PatternByte(int32_t row, int32_t column) {
    if (column < 4)
        return static_cast<uint8_t>((static_cast<uint32_t>(row) >> (8 * column)) & 0xFFu);
    return static_cast<uint8_t>((row * 7 + column * 13) & 0xFF);
}

// Hands out a copy made under the lock, so callers can walk it while other threads go on
// recording.
std::vector<Call> Journal() {
    std::lock_guard<std::mutex> hold(gLock);
    return gJournal;
}

std::vector<std::string> Names(std::initializer_list<std::string> prefixes) {
    std::vector<std::string> names;
    for (const Call& call : Journal())
        for (const std::string& prefix : prefixes)
            if (call.name.rfind(prefix, 0) == 0) {
                names.push_back(call.name);
                // A call that matches two of the prefixes is listed once.
                break;
            }
    return names;
}

std::vector<Call> CallsNamed(const std::string& name) {
    std::vector<Call> calls;
    for (const Call& call : Journal())
        if (call.name == name) calls.push_back(call);
    return calls;
}

size_t CountOf(const std::string& name) {
    return CallsNamed(name).size();
}

PcdScript& Pcd() {
    return gPcd;
}
KernScript& Kern() {
    return gKern;
}
WinScript& Win() {
    return gWin;
}

// The sets of live blocks, the slot counter and the threads' slot values are kept, so a block held
// from before a reset still counts as live. The scripts are assigned in place, so references from
// Pcd(), Kern() and Win() stay valid.
void Reset() {
    std::lock_guard<std::mutex> hold(gLock);
    gJournal.clear();
    gPcd = PcdScript{};
    gKern = KernScript{};
    gWin = WinScript{};
    gBufferSizes.clear();
    gReadAreaCount = 0;
}

size_t LiveKernBlocks() {
    std::lock_guard<std::mutex> hold(gLock);
    return gKernBlocks.size();
}

size_t LiveWholeBlocks() {
    std::lock_guard<std::mutex> hold(gLock);
    return gWholeBlocks.size();
}

std::vector<int32_t> BufferSizes() {
    std::lock_guard<std::mutex> hold(gLock);
    return gBufferSizes;
}

}  // namespace fakes

using namespace fakes;

extern "C" {

// ---- Photo CD library ---------------------------------------------------

PcdStatus PcdOpen(const char* fileName, PcdHandle* handle) {
    Record(Make("PcdOpen", {}, fileName));
    if (gPcd.openStatus != 0) return gPcd.openStatus;
    if (gPcd.openGivesNullHandle) {
        // Starts the shared image afresh, so a level selected after an earlier null open does not
        // carry over.
        gNullImage = FakeImage{gPcd.openLevel};
        *handle = nullptr;
        return 0;
    }
    auto* image = new FakeImage{gPcd.openLevel};
    *handle = reinterpret_cast<PcdHandle>(image);
    return 0;
}

PcdStatus PcdClose(PcdHandle handle) {
    Record(Make("PcdClose", {}, handle));
    if (handle != nullptr) delete reinterpret_cast<FakeImage*>(handle);
    return 0;
}

PcdStatus PcdSelectLevel(PcdHandle handle, int32_t level) {
    Record(Make("PcdSelectLevel", {level}, handle));
    // Checked before the level is used as an index into selectStatus.
    if (level < 0 || level >= PCD_LEVEL_COUNT) return gPcd.selectOutOfRangeStatus;
    const PcdStatus status = gPcd.selectStatus[static_cast<size_t>(level)];
    // A refused selection leaves the level alone: opened at 3 and refused 5, the image still
    // reports 3.
    if (status == 0) imageOf(handle)->level = level;
    return status;
}

PcdStatus PcdQueryLevel(PcdHandle handle, int32_t* level) {
    Record(Make("PcdQueryLevel", {}, handle));
    const int32_t current = imageOf(handle)->level;
    // The script may open at a level outside the array, hence the range check. The status is
    // looked up by the image's own level, even when reportedLevel overrides the answer.
    if (current >= 0 && current < PCD_LEVEL_COUNT &&
        gPcd.queryLevelStatus[static_cast<size_t>(current)] != 0)
        return gPcd.queryLevelStatus[static_cast<size_t>(current)];
    *level = gPcd.reportedLevel.value_or(current);
    return 0;
}

PcdStatus PcdQueryFormat(PcdHandle handle, int32_t* format) {
    Record(Make("PcdQueryFormat", {}, handle));
    if (gPcd.formatStatus != 0) return gPcd.formatStatus;
    *format = gPcd.formatCode;
    return 0;
}

PcdStatus PcdQueryOrientation(PcdHandle handle, int32_t* orientation) {
    Record(Make("PcdQueryOrientation", {}, handle));
    if (gPcd.orientationStatus != 0) return gPcd.orientationStatus;
    *orientation = gPcd.orientation;
    return 0;
}

PcdStatus PcdApplyOrientation(PcdHandle handle, int32_t orientation) {
    Record(Make("PcdApplyOrientation", {orientation}, handle));
    return gPcd.applyStatus;
}

PcdStatus PcdReadArea(PcdHandle handle, const LevelRect* rect, uint8_t* buffer, int32_t stride) {
    Call call = Make("PcdReadArea", {stride}, buffer);
    call.rect = *rect;
    Record(call);
    (void)handle;
    // Counts failed reads as well, so n is the number of reads since the last Reset().
    const int n = gReadAreaCount++;
    if (gPcd.readAreaStatus) {
        const PcdStatus status = gPcd.readAreaStatus(n);
        if (status != 0) return status;
    }
    // Buffer row 0 holds the rectangle's bottom row; every byte of every
    // row is written, so a buffer too small shows under the sanitizer.
    const int32_t rows = rect->bottom - rect->top;
    const int32_t bytes = stride;
    // For top 10 and bottom 14, i = 0 writes picture row 13 and i = 3 writes row 10.
    for (int32_t i = 0; i < rows; ++i)
        FillRow(buffer + static_cast<size_t>(i) * static_cast<size_t>(stride), rect->bottom - 1 - i,
                bytes);
    return 0;
}

PcdStatus PcdReadWhole(PcdHandle handle, const LevelRect* rect, HGLOBAL* memory) {
    Call call = Make("PcdReadWhole", {}, handle);
    call.rect = *rect;
    Record(call);
    if (gPcd.readWholeStatus != 0) return gPcd.readWholeStatus;
    if (gPcd.readWholeGivesNullHandle) {
        *memory = nullptr;
        return 0;
    }
    const int32_t width = rect->right - rect->left;
    const int32_t height = rect->bottom - rect->top;
    const int32_t rowBytes = width * gPcd.wholeBytesPerPixel;
    // The pixels follow the 40-byte header and four bytes per colour: with 256 colours they start
    // at 40 + 1024 = 1064.
    const size_t pixelOffset = 40 + 4 * static_cast<size_t>(gPcd.wholeClrUsed);
    const size_t fullSize =
        pixelOffset + static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
    if (fullSize > gPcd.wholeBlockLimit) return PCD_STATUS_NO_MEMORY;
    // The minimum keeps the subtraction from wrapping: shortening by more than the whole size
    // gives an empty block.
    const size_t size = fullSize - std::min(gPcd.wholeBlockShortBy, fullSize);
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<uint16_t>(8 * gPcd.wholeBytesPerPixel);
    header.biClrUsed = gPcd.wholeClrUsed;
    // Runs after the layout is worked out, so an edit changes what the header claims but not the
    // block's size or rows.
    if (gPcd.editWholeHeader) gPcd.editWholeHeader(header);
    auto* block = new WholeBlock;
    block->bytes.assign(size, 0);
    // A block too short for its own header gets what fits of it; rows only
    // where the block has room for them, as a library that wrote fewer.
    std::memcpy(block->bytes.data(), &header, std::min(sizeof header, size));
    for (int32_t k = 0; k < height; ++k) {
        const size_t at = pixelOffset + static_cast<size_t>(k) * static_cast<size_t>(rowBytes);
        // A partly fitting row is left out whole. At 96 x 64 and 3 bytes a pixel the full block is
        // 40 + 64 * 288 = 18472 bytes; one byte short, row 63 stays zero.
        if (at + static_cast<size_t>(rowBytes) > size) break;
        FillRow(block->bytes.data() + at, k, rowBytes);
    }
    {
        std::lock_guard<std::mutex> hold(gLock);
        gWholeBlocks.insert(block);
    }
    *memory = block;
    return 0;
}

PcdStatus PcdFreeWhole(HGLOBAL memory) {
    Record(Make("PcdFreeWhole", {}, memory));
    auto* block = static_cast<WholeBlock*>(memory);
    {
        // Taken out of the set before the delete: once freed, the address may be given to another
        // thread's new block, whose entry would then be erased.
        std::lock_guard<std::mutex> hold(gLock);
        gWholeBlocks.erase(block);
    }
    delete block;
    return 0;
}

// ---- Windows memory -----------------------------------------------------

void* GlobalLock(HGLOBAL memory) {
    Record(Make("GlobalLock", {}, memory));
    if (gWin.lockFails || memory == nullptr) return nullptr;
    auto* block = static_cast<WholeBlock*>(memory);
    ++block->locks;
    return block->bytes.data();
}

int GlobalUnlock(HGLOBAL memory) {
    Record(Make("GlobalUnlock", {}, memory));
    auto* block = static_cast<WholeBlock*>(memory);
    if (block != nullptr && block->locks > 0) --block->locks;
    return 1;
}

// Refuses every request and leaves no journal entry; blocks for GlobalLock() come from
// PcdReadWhole().
HGLOBAL GlobalAlloc(unsigned, size_t) {
    return nullptr;
}
// Returning the handle is how Windows reports a failed free, so a whole-image block is released
// through PcdFreeWhole().
HGLOBAL GlobalFree(HGLOBAL memory) {
    return memory;
}
size_t GlobalSize(HGLOBAL memory) {
    auto* block = static_cast<WholeBlock*>(memory);
    return block == nullptr ? 0 : block->bytes.size();
}

char* lstrcpyA(char* destination, const char* source) {
    Record(Make("lstrcpyA", {}, destination));
    return std::strcpy(destination, source);
}

// ---- Kernel -------------------------------------------------------------

int32_t KernSlotAlloc(void) {
    Record(Make("KernSlotAlloc"));
    if (gKern.slotAllocFails) return -1;
    std::lock_guard<std::mutex> hold(gLock);
    return gNextSlot++;
}

int32_t KernSlotSet(int32_t slot, void* value) {
    Record(Make("KernSlotSet", {slot}, value));
    if (gKern.slotSetFails) return 0;
    tSlots[slot] = value;
    return 1;
}

void* KernSlotGet(int32_t slot) {
    Record(Make("KernSlotGet", {slot}));
    // A slot that was not set on this thread reads the same as one set to null.
    const auto found = tSlots.find(slot);
    return found == tSlots.end() ? nullptr : found->second;
}

int32_t KernSlotRelease(int32_t slot) {
    Record(Make("KernSlotRelease", {slot}));
    return 1;
}

void* KernCellAlloc(int32_t size, int32_t flags) {
    Record(Make("KernCellAlloc", {size, flags}));
    if (gKern.cellAllocFails) return nullptr;
    // Cells come zeroed, unlike the blocks of KernBufferAlloc(), whose contents are undefined
    // until written.
    void* block = std::calloc(1, static_cast<size_t>(size));
    std::lock_guard<std::mutex> hold(gLock);
    gKernBlocks.insert(block);
    return block;
}

void* KernBufferAlloc(int32_t size) {
    Record(Make("KernBufferAlloc", {size}));
    {
        // Noted before the refusals below, so the list also holds sizes that got no block.
        std::lock_guard<std::mutex> hold(gLock);
        gBufferSizes.push_back(size);
    }
    if (gKern.bufferAllocFails || size <= 0) return nullptr;
    void* block = std::malloc(static_cast<size_t>(size));
    std::lock_guard<std::mutex> hold(gLock);
    gKernBlocks.insert(block);
    return block;
}

int32_t KernBufferFree(void* block) {
    Record(Make("KernBufferFree", {}, block));
    {
        std::lock_guard<std::mutex> hold(gLock);
        gKernBlocks.erase(block);
    }
    std::free(block);
    return 1;
}

// The file calls are backed by real files, so the signature test runs on
// the fixtures the tests write.
int32_t KernFileOpen(const char* fileName, int32_t flags, int32_t mode) {
    Record(Make("KernFileOpen", {flags, mode}, fileName));
    // The flags and mode are journalled but not used: the file is opened for reading, and a
    // failure gives -1.
    const int fd = ::open(fileName, O_RDONLY);
    return fd;
}

int32_t KernFileSeek(int32_t handle, int32_t offset, int32_t origin) {
    Record(Make("KernFileSeek", {handle, offset, origin}));
    return static_cast<int32_t>(::lseek(handle, offset, origin));
}

int32_t KernFileRead(int32_t handle, void* buffer, int32_t count) {
    Record(Make("KernFileRead", {handle, count}, buffer));
    return static_cast<int32_t>(::read(handle, buffer, static_cast<size_t>(count)));
}

int32_t KernFileClose(int32_t handle) {
    Record(Make("KernFileClose", {handle}));
    return ::close(handle);
}

int32_t KernCopyPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries, int32_t count) {
    Record(Make("KernCopyPalette", {count}, bitmap));
    // A bitmap without a palette is accepted and nothing is copied; otherwise the palette must
    // have room for count entries.
    if (bitmap->palette != nullptr)
        std::memcpy(bitmap->palette, entries, sizeof(PaletteEntry) * static_cast<size_t>(count));
    return 1;
}

}  // extern "C"
