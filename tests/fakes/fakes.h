// Scriptable fakes of the Photo CD library, the kernel and the few
// Windows calls, linked in place of the stand-ins. Every call is written
// to a journal with its arguments.
#ifndef OVPCD_TESTS_FAKES_H
#define OVPCD_TESTS_FAKES_H

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "filter/ovpcd.h"
#include "services/kern.h"
#include "services/pcdlib.h"
#include "services/winmem.h"

namespace fakes {

struct Call {
    std::string name;
    std::vector<int64_t> args;      // integer arguments, in order
    const void* pointer = nullptr;  // the main pointer argument (buffer, block, bitmap)
    LevelRect rect{};               // for the two reads
};

// Everything the fakes were asked, in order. Thread-safe.
std::vector<Call> Journal();
// Only the calls whose names start with one of the prefixes.
std::vector<std::string> Names(std::initializer_list<std::string> prefixes = {"Pcd", "Kern",
                                                                              "Global"});
std::vector<Call> CallsNamed(const std::string& name);
size_t CountOf(const std::string& name);

// The Photo CD library's answers.
struct PcdScript {
    PcdStatus openStatus = 0;
    bool openGivesNullHandle = false;  // a successful open answers a null handle
    int32_t openLevel = 3;             // where a fresh handle stands
    std::array<PcdStatus, PCD_LEVEL_COUNT> selectStatus{};  // per level; others fail
    PcdStatus selectOutOfRangeStatus = 4;
    std::array<PcdStatus, PCD_LEVEL_COUNT> queryLevelStatus{};  // by current level
    std::optional<int32_t> reportedLevel;  // overrides the current level in PcdQueryLevel
    PcdStatus formatStatus = 0;
    int32_t formatCode = 24;
    PcdStatus orientationStatus = 0;
    int32_t orientation = 0;
    PcdStatus applyStatus = 0;
    // PcdReadArea: the status of read number n (0-based), default 0.
    std::function<PcdStatus(int n)> readAreaStatus;
    PcdStatus readWholeStatus = 0;
    bool readWholeGivesNullHandle = false;
    uint32_t wholeClrUsed = 0;
    int32_t wholeBytesPerPixel = 3;
    // A block of more bytes than this cannot be had: PcdReadWhole answers
    // PCD_STATUS_NO_MEMORY, as the library does when its allocation fails.
    size_t wholeBlockLimit = SIZE_MAX;
    // The block as another library might hand it over: the size and header
    // the fake would give go through these before the block is made.
    std::function<void(BITMAPINFOHEADER&)> editWholeHeader;
    size_t wholeBlockShortBy = 0;
};

// The kernel's answers.
struct KernScript {
    bool slotAllocFails = false;
    bool cellAllocFails = false;
    bool bufferAllocFails = false;
    bool slotSetFails = false;  // KernSlotSet answers 0 and stores nothing
};

struct WinScript {
    bool lockFails = false;
};

PcdScript& Pcd();
KernScript& Kern();
WinScript& Win();

// Clears the journal, restores every script and forgets blocks.
void Reset();

// Blocks handed out by KernCellAlloc/KernBufferAlloc and not yet freed.
size_t LiveKernBlocks();
// Whole-image blocks not yet freed.
size_t LiveWholeBlocks();
// The sizes of the blocks KernBufferAlloc handed out.
std::vector<int32_t> BufferSizes();

// The byte every read writes into picture row `row`, column byte `column`
// of the current read; the first four bytes of each row hold the row
// number (strip reads: the picture row; whole-image block: the stored row).
uint8_t PatternByte(int32_t row, int32_t column);

}  // namespace fakes

#endif
