// Positional, read-only access to a pack file, and the header checks.
#include <cstring>

#include "platform/common/regular_file.h"
#include "platform/pcdlib/pack.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#include <cerrno>
#endif

namespace pcd {

#if defined(_WIN32)

PackFile::~PackFile() {
    if (fd_ != -1) CloseHandle(reinterpret_cast<HANDLE>(fd_));
}

Status PackFile::open(const char* fileName) {
    if (fd_ != -1) return kBadArgument;
    // A regular file only (a folder, a pipe or a device is refused at once),
    // its name read as UTF-8.
    ovcommon::ReadOnlyFile file = ovcommon::openRegularForReading(fileName);
    if (!file.isOpen()) return kNoSuchFile;
    size_ = file.size();
    fd_ = reinterpret_cast<intptr_t>(file.release());
    return kOk;
}

bool PackFile::readAt(uint64_t offset, void* destination, size_t n) const {
    if (fd_ == -1 || offset > size_ || n > size_ - offset) return false;
    auto* out = static_cast<unsigned char*>(destination);
    while (n > 0) {
        DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(fd_), out, chunk, &got, &at) || got == 0)
            return false;
        out += got;
        offset += got;
        n -= got;
    }
    return true;
}

#else

PackFile::~PackFile() {
    if (fd_ != -1) ::close(static_cast<int>(fd_));
}

Status PackFile::open(const char* fileName) {
    if (fd_ != -1) return kBadArgument;
    // A regular file only: a FIFO, a device or a folder is refused at once.
    ovcommon::ReadOnlyFile file = ovcommon::openRegularForReading(fileName);
    if (!file.isOpen()) return kNoSuchFile;
    size_ = file.size();
    fd_ = file.release();
    return kOk;
}

bool PackFile::readAt(uint64_t offset, void* destination, size_t n) const {
    if (fd_ == -1 || offset > size_ || n > size_ - offset) return false;
    auto* out = static_cast<unsigned char*>(destination);
    while (n > 0) {
        ssize_t got = ::pread(static_cast<int>(fd_), out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // error, or the file shrank under us
        out += got;
        offset += static_cast<uint64_t>(got);
        n -= static_cast<size_t>(got);
    }
    return true;
}

#endif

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
