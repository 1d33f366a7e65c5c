// Internal interfaces of the Photo CD access library stand-in: the pack
// file, its header facts, and the YCC planes of one level.
#ifndef OVPCD_PLATFORM_PCDLIB_PACK_H
#define OVPCD_PLATFORM_PCDLIB_PACK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "services/pcdlib.h"

namespace pcd {

// Statuses the library answers with (0 is success).
enum Status : PcdStatus {
    kOk = 0,
    kNoSuchFile = 1,      // the file cannot be opened
    kNotAPack = 2,        // no image-pack signature or header
    kCorrupt = 3,         // truncated or corrupt data
    kLevelAbsent = 4,     // the pack does not hold that level
    kBadRectangle = 5,    // a rectangle outside the picture
    kBadArgument = 6,     // a null pointer or a value out of range
    kNoMemory = 7,        // memory could not be had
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

private:
    intptr_t fd_ = -1;
    uint64_t size_ = 0;
};

// Facts from the image pack header that the readers need.
struct PackInfo {
    uint8_t attributes = 0;     // byte 0xE02
    uint16_t stop4Base = 0;     // BE16 at 0xE03
    uint16_t stop16Base = 0;    // BE16 at 0xE05
    int32_t highestStored = 3;  // from attribute bits 2-3: 3 Base, 4 4Base, 5 16Base
};

// One level's planes: luma width x height, each chroma plane
// (width / 2) x (height / 2), rows without gaps.
struct YccPlanes {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> y;
    std::vector<uint8_t> c1;
    std::vector<uint8_t> c2;
};

// Reads a stored level (1 Base/16, 2 Base/4, 3 Base) whole.
Status loadStoredPlanes(const PackFile& file, int32_t level, YccPlanes& planes);

// Decodes a Huffman-coded level (4 4Base, 5 16Base) whole.
Status decodeHiRes(const PackFile& file, const PackInfo& info, int32_t level, YccPlanes& planes);

}  // namespace pcd

#endif
