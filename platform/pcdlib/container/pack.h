// Internal interfaces of the Photo CD access library stand-in: the pack
// file, its header facts, and the YCC planes of one level.
#ifndef OVPCD_PLATFORM_PCDLIB_CONTAINER_PACK_H
#define OVPCD_PLATFORM_PCDLIB_CONTAINER_PACK_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "services/records.h"
#include "services/pcdlib.h"

namespace pcd {

namespace hires {
struct HiResIndex;
}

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
// serial, file index, size, last-write and creation times (100 ns). Two opens
// with equal identities saw the same bytes, unless the file was rewritten
// within one tick of the file system's clock: settled says that it was last
// written well before it was opened, so that cannot have happened since.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    uint64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
    bool known = false;    // the system told all of the above
    bool settled = false;  // known, and last written a while before it was opened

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

// An allocator whose buffers start uninitialised: plane buffers are written
// whole by whoever fills them, and zeroing a 6 MiB plane first would touch
// (and fault in) every page on one thread before the decode threads write it.
template <class T>
struct UninitAllocator {
    using value_type = T;
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) { std::allocator<T>().deallocate(p, n); }
    // Value-initialisation (resize, the size constructor) leaves the bytes as they are.
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... A>
    void construct(U* p, A&&... a) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
    friend bool operator==(const UninitAllocator&, const UninitAllocator&) { return true; }
};

// The bytes of one plane. Every buffer is written whole before it is read.
using PlaneBytes = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// One level's planes: luma width x height, each chroma plane
// (width / 2) x (height / 2), rows without gaps.
struct YccPlanes {
    int32_t width = 0;
    int32_t height = 0;
    PlaneBytes y;
    PlaneBytes c1;
    PlaneBytes c2;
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

// Reads a stored level (1 Base/16, 2 Base/4, 3 Base) whole.
Status loadStoredPlanes(const PackFile& file, int32_t level, YccPlanes& planes);

// Whether the header and the file length allow a Huffman-coded level (4 or 5)
// at all, from the attribute bits and where its data would have to start; no
// data is read. kLevelAbsent when the attribute bits do not claim it,
// kCorrupt when Base (the prediction) is not whole or the file ends before
// the level's rows could begin. kOk does not promise that the level decodes.
Status checkHiResLayout(const PackInfo& info, uint64_t fileSize, int32_t level);

// Whether a Huffman-coded level can be read: the layout check, then its code
// tables and its rows up to the end marker (which may be cut off once every
// row is in; for 16Base, 4Base's rows too) read as a decode reads them, with
// nothing decoded into planes. kOk exactly when
// decodeHiRes would succeed given the memory; kCorrupt for a cut or damaged
// level.
// When index is given, the rows found are noted there (walked levels are not
// walked again), for decodeHiRes.
Status walkHiRes(const PackFile& file, const PackInfo& info, int32_t level,
                 hires::HiResIndex* index = nullptr);

// Decodes a Huffman-coded level (4 4Base, 5 16Base) whole.
// The rows are found first (or taken from index, filled by a walk of the
// same file), then decoded, and the planes grown, on the decode threads.
Status decodeHiRes(const PackFile& file, const PackInfo& info, int32_t level, YccPlanes& planes,
                   hires::HiResIndex* index = nullptr);

}  // namespace pcd

#endif
