// The header checks of a pack, and the turn its attributes ask for.
#include <cstring>

#include "platform/pcdlib/container/pack.h"

namespace pcd {

namespace {

constexpr uint64_t kLeadInBytes = 8;  // the run of 0xFF that starts every pack
constexpr uint64_t kSignatureOffset = 0x800;
constexpr char kSignature[] = "PCD_IPI";
constexpr uint64_t kAttributeOffset = 0xE02;
constexpr uint64_t kHeaderEnd = 0xE07;  // through the 16Base stop sector

uint16_t be16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

}  // namespace

Status readPackInfo(const PackFile& file, PackInfo& info) {
    unsigned char leadIn[kLeadInBytes];
    if (!file.readAt(0, leadIn, sizeof leadIn)) return kNotAPack;
    for (unsigned char b : leadIn) {
        if (b != 0xFF) return kNotAPack;
    }
    char signature[sizeof kSignature - 1];
    if (!file.readAt(kSignatureOffset, signature, sizeof signature)) return kNotAPack;
    if (std::memcmp(signature, kSignature, sizeof signature) != 0) return kNotAPack;

    unsigned char fields[kHeaderEnd - kAttributeOffset];
    if (!file.readAt(kAttributeOffset, fields, sizeof fields)) return kCorrupt;
    const uint8_t attributes = fields[0];
    const int resolution = (attributes >> 2) & 3;
    if (resolution == 3) return kCorrupt;  // no such resolution class
    // Each level is then offered as far as the file holds it.
    if (!storedLevelInFile(file.size(), 1)) return kCorrupt;

    info.attributes = attributes;
    info.stop4Base = be16(fields + 1);
    info.stop16Base = be16(fields + 3);
    info.highestStored = 3 + resolution;
    return kOk;
}

int32_t orientationForAttributes(uint8_t attributes) {
    switch (attributes & 3) {
    case 1: return kOrientCounterClockwise;
    case 2: return kOrientHalfTurn;
    case 3: return kOrientClockwise;
    default: return kOrientUpright;
    }
}

}  // namespace pcd
