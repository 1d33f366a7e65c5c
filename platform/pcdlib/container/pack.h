// The container: the statuses the library answers with, the pack file, its
// header facts, and where the levels lie in it.
#ifndef OVPCD_PLATFORM_PCDLIB_CONTAINER_PACK_H
#define OVPCD_PLATFORM_PCDLIB_CONTAINER_PACK_H

#include <cstddef>
#include <cstdint>

#include "services/pcdlib.h"
#include "services/records.h"

namespace pcd {

// Statuses the library answers with (0 is success). The values are the
// service header's, so this enum is the one mapping from the reader's
// statuses to the 16-bit ones its operations return: they pass a Status on
// unchanged.
enum Status : PcdStatus {
    kOk = PCD_STATUS_OK,
    kNoSuchFile = PCD_STATUS_NO_SUCH_FILE,     // the file cannot be opened
    kNotAPack = PCD_STATUS_NOT_A_PACK,         // no image-pack signature or header
    kCorrupt = PCD_STATUS_CORRUPT,             // truncated or corrupt data
    kLevelAbsent = PCD_STATUS_LEVEL_ABSENT,    // the pack does not hold that level
    kBadRectangle = PCD_STATUS_BAD_RECTANGLE,  // a rectangle outside the picture
    kBadArgument = PCD_STATUS_BAD_ARGUMENT,    // a null pointer or a value out of range
    kNoMemory = PCD_STATUS_NO_MEMORY,          // memory could not be had
};

// Who a file is and how it stood when it was opened: POSIX device, inode,
// size, modification and status-change times (nanoseconds); Windows volume
// serial, file index, size, last-write and change times (100 ns). Two opens
// with equal identities saw the same bytes, unless the file was rewritten
// within one tick of the file system's clock. Settled says that cannot have
// happened since: the file's status last changed well before it was opened
// (the status-change time, which every write moves and no program can set,
// unlike the modification time), on a file system whose times are fine
// enough to tell one write from the next (times in whole seconds, or in
// hundredths as some keep them, are too coarse: such a file is never
// settled).
struct FileIdentity {
    // How long before an open a file's status must have last changed for it
    // to be settled: longer than any file system's tick and than the lag of
    // the clock its times are taken from.
    static constexpr int64_t kSettledSeconds = 2;

    uint64_t volume = 0;
    uint64_t file = 0;
    uint64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
    bool known = false;    // the system told all of the above
    bool settled = false;  // known, and last changed a while before it was opened

    friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
        return a.known && b.known && a.volume == b.volume && a.file == b.file && a.size == b.size &&
               a.modified == b.modified && a.changed == b.changed;
    }
};

// Read-only positional access to a pack's bytes. Reads never move a shared
// file position, so one PackFile may be read from several threads.
class PackFile {
public:
    PackFile() = default;
    PackFile(const PackFile&) = delete;
    PackFile& operator=(const PackFile&) = delete;
    ~PackFile();

    Status open(const char* fileName);
    // True only when all n bytes at offset lie inside the file and were read.
    bool readAt(uint64_t offset, void* destination, size_t n) const;
    uint64_t size() const { return size_; }
    const FileIdentity& identity() const { return identity_; }

private:
    intptr_t fd_ = -1;
    uint64_t size_ = 0;
    FileIdentity identity_;
};

// Facts from the image pack header that the readers need.
struct PackInfo {
    uint8_t attributes = 0;     // byte 0xE02
    uint16_t stop4Base = 0;     // BE16 at 0xE03
    uint16_t stop16Base = 0;    // BE16 at 0xE05
    int32_t highestStored = 3;  // from attribute bits 2-3: 3 Base, 4 4Base, 5 16Base
};

// The chief header's level ladder, levels 0..5.
constexpr int32_t kLevelCount = PCD_LEVEL_COUNT;
constexpr int32_t levelWidth(int32_t level) {
    return ovpcd::PCD_LEVEL_LADDER[level].width;
}
constexpr int32_t levelHeight(int32_t level) {
    return ovpcd::PCD_LEVEL_LADDER[level].height;
}

constexpr uint64_t kSectorBytes = 2048;
// Byte offset of the row-pair records of a stored level (1, 2, 3); 0 otherwise.
constexpr uint64_t storedLevelOffset(int32_t level) {
    return level == 1   ? 4 * kSectorBytes
           : level == 2 ? 23 * kSectorBytes
           : level == 3 ? 96 * kSectorBytes
                        : 0;
}
// Bytes of a stored level's row-pair records (1.5 bytes a pixel).
constexpr uint64_t storedLevelBytes(int32_t level) {
    return static_cast<uint64_t>(levelWidth(level)) * static_cast<uint64_t>(levelHeight(level)) *
           3 / 2;
}
// Where the records of a stored level end; level 0 is made from level 1.
constexpr uint64_t storedLevelEnd(int32_t level) {
    return level == 0 ? storedLevelEnd(1) : storedLevelOffset(level) + storedLevelBytes(level);
}
// A stored level (0-3) can be read when its records are wholly in the file.
constexpr bool storedLevelInFile(uint64_t fileSize, int32_t level) {
    return fileSize >= storedLevelEnd(level);
}
// The bytes of a pack with the three stored levels and nothing after them.
constexpr uint64_t kStoredPackBytes = storedLevelEnd(3);
static_assert(kStoredPackBytes == 384 * kSectorBytes);

// The one pixel format the reads deliver: 8-bit B, G, R per pixel.
constexpr int32_t kFormatBgr24 = 24;

// Orientation codes: how the reads turn the stored (landscape) raster.
constexpr int32_t kOrientUpright = 0;
constexpr int32_t kOrientClockwise = 4;         // turned 90 deg clockwise, W and H exchange
constexpr int32_t kOrientHalfTurn = 5;          // turned 180 deg
constexpr int32_t kOrientCounterClockwise = 7;  // turned 90 deg counter-clockwise, W and H exchange
// A quarter turn either way: the picture's width and height exchange.
constexpr bool quarterTurned(int32_t orientation) {
    return orientation == kOrientClockwise || orientation == kOrientCounterClockwise;
}

// Checks lead-in, signature and header of an open pack and fills info.
// kNotAPack without lead-in or signature, kCorrupt for a cut or impossible header
// or a file that ends before Base/16 is whole (the smallest stored level:
// without it the pack offers nothing).
Status readPackInfo(const PackFile& file, PackInfo& info);

// The orientation code that displays the pack upright (from attribute bits 0-1).
int32_t orientationForAttributes(uint8_t attributes);

}  // namespace pcd

#endif
