// Positional, read-only access to a pack file, and who the file is.
#include <ctime>

#include "platform/common/regular_file.h"
#include "platform/pcdlib/container/pack.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace pcd {

namespace {

constexpr int64_t kSettledSeconds = FileIdentity::kSettledSeconds;

}  // namespace

#if defined(_WIN32)

namespace {

int64_t fileTime(const FILETIME& t) {
    return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// Ticks of 100 ns in ten milliseconds: a change time that is a whole number
// of them comes from a file system that keeps no finer times.
constexpr int64_t kCoarseTicks = 100'000;

FileIdentity identityOf(HANDLE handle) {
    FileIdentity id;
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandle(handle, &info) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return id;
    id.volume = info.dwVolumeSerialNumber;
    id.file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id.modified = basic.LastWriteTime.QuadPart;
    // The change time moves with every write and every change of the other
    // times; the creation time (which a rewrite in place keeps) would not.
    id.changed = basic.ChangeTime.QuadPart;
    id.known = true;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    id.settled = id.changed % kCoarseTicks != 0 &&
                 fileTime(now) - id.changed >= kSettledSeconds * 10'000'000;
    return id;
}

}  // namespace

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
    identity_ = identityOf(reinterpret_cast<HANDLE>(file.native()));
    if (identity_.size != size_) identity_ = FileIdentity{};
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

namespace {

constexpr int64_t kNanosecond = 1'000'000'000;

int64_t nanoseconds(const struct timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * kNanosecond + t.tv_nsec;
}

FileIdentity identityOf(int fd) {
    FileIdentity id;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return id;
    id.volume = static_cast<uint64_t>(st.st_dev);
    id.file = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
    id.modified = nanoseconds(st.st_mtim);
    id.changed = nanoseconds(st.st_ctim);
    id.known = true;
    // A change time in whole hundredths of a second comes from a file system
    // that keeps no finer times (or whose change time follows the
    // modification time that programs set): such a file is never settled.
    constexpr long kCoarse = 10'000'000;
    struct timespec now {};
    if (st.st_ctim.tv_nsec % kCoarse != 0 && ::clock_gettime(CLOCK_REALTIME, &now) == 0) {
        id.settled = nanoseconds(now) - id.changed >= kSettledSeconds * kNanosecond;
    }
    return id;
}

}  // namespace

PackFile::~PackFile() {
    if (fd_ != -1) ::close(static_cast<int>(fd_));
}

Status PackFile::open(const char* fileName) {
    if (fd_ != -1) return kBadArgument;
    // A regular file only: a FIFO, a device or a folder is refused at once.
    ovcommon::ReadOnlyFile file = ovcommon::openRegularForReading(fileName);
    if (!file.isOpen()) return kNoSuchFile;
    size_ = file.size();
    // The size the reads are bounded by is the one the identity holds.
    identity_ = identityOf(file.native());
    if (identity_.size != size_) identity_ = FileIdentity{};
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

}  // namespace pcd
