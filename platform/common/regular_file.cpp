#include "platform/common/regular_file.h"

#include <utility>

#if defined(_WIN32)
#include <windows.h>

#include <new>
#include <string>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#endif

namespace ovcommon {

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : file_(std::exchange(other.file_, noFile())), size_(std::exchange(other.size_, 0)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    if (this != &other) {
        close();
        file_ = std::exchange(other.file_, noFile());
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

ReadOnlyFile::~ReadOnlyFile() {
    close();
}

bool ReadOnlyFile::isOpen() const {
    return file_ != noFile();
}

NativeFile ReadOnlyFile::release() {
    size_ = 0;
    return std::exchange(file_, noFile());
}

#if defined(_WIN32)

void ReadOnlyFile::close() {
    if (file_ != noFile()) CloseHandle(file_);
    file_ = noFile();
}

namespace {

// The name in UTF-16: read as UTF-8, which is what names are inside; a
// name that is not valid UTF-8 is taken to be in the ANSI code page, as the
// system's own 8-bit calls would take it. Empty when it converts to nothing.
std::wstring wideName(const char* name) {
    UINT codePage = CP_UTF8;
    DWORD flags = MB_ERR_INVALID_CHARS;
    int length = MultiByteToWideChar(codePage, flags, name, -1, nullptr, 0);
    if (length <= 0) {
        codePage = CP_ACP;
        flags = 0;
        length = MultiByteToWideChar(codePage, flags, name, -1, nullptr, 0);
    }
    if (length <= 1) return {};  // nothing but the terminator
    std::wstring wide(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(codePage, flags, name, -1, wide.data(), length) != length) return {};
    wide.resize(static_cast<size_t>(length) - 1);
    return wide;
}

}  // namespace

ReadOnlyFile openRegularForReading(const char* fileName) noexcept {
    if (fileName == nullptr) return {};
    std::wstring wide;
    try {
        wide = wideName(fileName);
    } catch (const std::bad_alloc&) {
        return {};
    }
    if (wide.empty()) return {};
    // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open; others may
    // go on reading and writing the file, as they may on POSIX.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    ReadOnlyFile file(handle, 0);
    // A disk file, not a console, printer port, pipe or other device.
    if (GetFileType(handle) != FILE_TYPE_DISK) return {};
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return {};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    file.size_ = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return file;
}

#else

void ReadOnlyFile::close() {
    if (file_ != noFile()) ::close(file_);
    file_ = noFile();
}

ReadOnlyFile openRegularForReading(const char* fileName) noexcept {
    if (fileName == nullptr) return {};
    // Non-blocking, so that a FIFO with no writer or a device that waits
    // opens at once and can be told apart by its type; no controlling
    // terminal is ever taken on.
    int fd;
    do {
        fd = ::open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return {};
    ReadOnlyFile file(fd, 0);
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) return {};
    // Reads of the regular file then block as reads normally do.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
    file.size_ = static_cast<uint64_t>(info.st_size);
    return file;
}

#endif

}  // namespace ovcommon
