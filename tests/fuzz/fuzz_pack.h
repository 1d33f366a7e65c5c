// What the pack-level fuzz targets share: a small pack with all six levels,
// built once in memory by the test-pack writer's pieces, and a damaged copy
// of it in an anonymous in-memory file that the library opens by name.
//
// Every input starts with an edit script that says how the copy is damaged;
// what follows it is the target's own part (the calls to make):
//
//   byte 0        number of patches (mod 17)
//   bytes 1-4     the length change: kind, then a 24-bit place
//                   kind % 4 == 0  none
//                   kind % 4 == 1  cut at a place inside region kind / 4
//                   kind % 4 == 2  cut 1..4096 bytes before the end
//                   kind % 4 == 3  cut inside region kind / 4, then grow the
//                                  file with zeros by up to the growth limit
//   then per patch 5 bytes: region, 24-bit place inside it, new value
//
// Regions are the bytes that mean something to a reader (see Region), so
// most patches land where a reader makes decisions.
#ifndef OVPCD_TESTS_FUZZ_FUZZ_PACK_H
#define OVPCD_TESTS_FUZZ_FUZZ_PACK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/pcdlib.h"
#include "services/winmem.h"

namespace fuzzpack {

inline constexpr size_t kSector = 2048;

enum Region : int {
    kLeadIn,      // the run of 0xFF at the start
    kSignature,   // the signature at byte 2048
    kAttributes,  // attribute byte and the two stop sectors
    kStoredEnds,  // the last record of each stored level and the first byte after it
    kTable4,      // the 4Base code table sector
    kRows4,       // the 4Base rows up to the stop sector
    kTables16,    // the three 16Base code tables
    kRows16,      // the 16Base rows to the end of the file
    kWhole,       // anywhere
    kRegionCount
};

struct Span {
    uint64_t start = 0;
    uint64_t length = 0;
};

struct Pack {
    std::vector<uint8_t> bytes;
    std::vector<Span> regions[kRegionCount];
    uint32_t stopSector = 0;  // S: the 16Base tables at S + 12, its rows at S + 14
    // Per level, the byte after the last one its picture needs: a stored
    // level's last record (level 0 is made from level 1), a Huffman-coded
    // level's end marker (what follows in its last sector is padding).
    uint64_t dataEnd[6] = {};
};

// The stored levels hold a smooth picture; the Huffman-coded levels send
// their first two and last rows of each plane (the others keep their
// prediction), so the whole pack is under 900 KB and every level decodes.
// attributes goes to byte 0xE02 (bits 0-1 orientation, 2-3 highest level).
Pack makePack(uint8_t attributes = 0x08);

// The largest growth a script may ask for (bytes). OVPCD_FUZZ_MAX_GROWTH
// overrides it; a short smoke run sets it low so that a single slow input
// cannot stretch the run.
uint64_t maxGrowth();

// The damaged copy. One per process: damage() applies a script's head,
// restore() puts the intact bytes back.
class DamagedFile {
public:
    explicit DamagedFile(Pack pack);
    DamagedFile(const DamagedFile&) = delete;
    DamagedFile& operator=(const DamagedFile&) = delete;
    ~DamagedFile();

    const std::string& path() const { return path_; }
    const Pack& pack() const { return pack_; }
    uint64_t length() const { return length_; }

    // Returns how many bytes of the input the script took; the rest is the target's.
    size_t damage(const uint8_t* data, size_t size);
    // The lowest offset whose byte differs from the pack's since damage()
    // (a patch that changed a byte, or the cut), or the pack's length.
    uint64_t firstChange() const { return firstChange_; }
    void restore();

private:
    Pack pack_;
    int fd_ = -1;
    std::string path_;
    uint64_t length_ = 0;  // the damaged copy's length
    std::vector<uint64_t> patched_;
    uint64_t restoreFrom_ = 0;  // bytes from here on must be written back
    uint64_t firstChange_ = 0;
};

// Writes a script head (for the seed generator): patches as (region, place, value).
struct Patch {
    Region region;
    uint32_t place;
    uint8_t value;
};
std::vector<uint8_t> scriptHead(uint8_t lengthKind, Region lengthRegion, uint32_t lengthPlace,
                                const std::vector<Patch>& patches);

// Traps (a finding) with a message on stderr.
[[noreturn]] void fail(const char* what);

// A whole-picture block the library handed out for the rectangle r: it
// locks, its header describes that 24-bit picture without a palette, and its
// last pixel byte can be read (where AddressSanitizer sees a short block).
// Unlocks it again; freeing it is the caller's.
void checkWholeBlock(HGLOBAL memory, const LevelRect& r);

}  // namespace fuzzpack

#endif
