// The kernel stand-in's plain file reader: read-only handles in a table,
// each file closed when its last user lets go of it.
#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <errno.h>
#include <unistd.h>
#endif

#include "platform/kernel/kern_diag.h"
#include "platform/kernel/lock.h"
#include "services/kern.h"

namespace {

using ovkern::Guard;
using ovkern::Lock;

#if defined(_WIN32)
int sysRead(int fd, void* buffer, int32_t count) {
    return _read(fd, buffer, static_cast<unsigned>(count));
}
int64_t sysSeek(int fd, int32_t offset, int whence) {
    return _lseeki64(fd, offset, whence);
}
void sysClose(int fd) {
    _close(fd);
}
#else
int sysRead(int fd, void* buffer, int32_t count) {
    for (;;) {
        ssize_t n = read(fd, buffer, static_cast<size_t>(count));
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}
int64_t sysSeek(int fd, int32_t offset, int whence) {
    return static_cast<int64_t>(lseek(fd, static_cast<off_t>(offset), whence));
}
void sysClose(int fd) {
    close(fd);
}
#endif

// An open file closes when the last user lets go of it, so a close on one
// thread never pulls the descriptor from under a read on another.
struct FileEntry {
    explicit FileEntry(int descriptor) : fd(descriptor) {}
    ~FileEntry() { sysClose(fd); }
    FileEntry(const FileEntry&) = delete;
    FileEntry& operator=(const FileEntry&) = delete;
    int fd;
};

constexpr size_t kMaxFiles = 4096;

struct FileTable {
    Lock lock;
    std::vector<std::shared_ptr<FileEntry>> files;  // index = handle
    int32_t open = 0;
};

FileTable& fileTable() {
    static FileTable* table = new FileTable;
    return *table;
}

std::shared_ptr<FileEntry> findFile(int32_t handle) {
    if (handle < 0) return nullptr;
    FileTable& table = fileTable();
    Guard guard(table.lock);
    if (static_cast<size_t>(handle) >= table.files.size()) return nullptr;
    return table.files[static_cast<size_t>(handle)];
}

// Windows numbering of the low-level open flags.
constexpr int32_t kAccessMask = 0x0003;  // _O_RDONLY is 0
constexpr int32_t kWriteFlags =
    0x0008 | 0x0100 | 0x0200 | 0x0400;  // append, create, truncate, exclusive

}  // namespace

extern "C" {

// Opens `fileName` as given, for reading only: flags in the Windows
// numbering must ask for read-only access (0x8000, binary, is welcome and
// means nothing on Linux); `mode` matters only when creating, which this
// reader never does. A directory does not open. Returns a handle >= 0, or
// -1.
KERN_API int32_t KERN_CALL KernFileOpen(const char* fileName, int32_t flags, int32_t mode) {
    if (fileName == nullptr) return -1;
    if ((flags & kAccessMask) != 0 || (flags & kWriteFlags) != 0) return -1;
#if defined(_WIN32)
    (void)mode;
    int fd = _open(fileName, _O_RDONLY | (flags & _O_BINARY), _S_IREAD);
    if (fd < 0) return -1;
    struct _stat64 info;
    if (_fstat64(fd, &info) != 0 || (info.st_mode & _S_IFDIR) != 0) {
        _close(fd);
        return -1;
    }
#else
    (void)mode;
    int fd;
    do {
        fd = open(fileName, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return -1;
    }
#endif
    std::shared_ptr<FileEntry> file;
    try {
        file = std::make_shared<FileEntry>(fd);
    } catch (...) {
        sysClose(fd);
        return -1;
    }
    FileTable& table = fileTable();
    Guard guard(table.lock);
    size_t handle = 0;
    while (handle < table.files.size() && table.files[handle] != nullptr) ++handle;
    if (handle == table.files.size()) {
        if (handle >= kMaxFiles) return -1;  // `file` closes the descriptor
        try {
            table.files.push_back(nullptr);
        } catch (...) {
            return -1;
        }
    }
    table.files[handle] = std::move(file);
    ++table.open;
    return static_cast<int32_t>(handle);
}

// Origin 0 counts from the start, 1 from the current position, 2 from the
// end. Returns the new position, or -1 (a bad handle or origin, a position
// before the start or beyond what 32 bits hold).
KERN_API int32_t KERN_CALL KernFileSeek(int32_t handle, int32_t offset, int32_t origin) {
    int whence;
    switch (origin) {
    case 0: whence = SEEK_SET; break;
    case 1: whence = SEEK_CUR; break;
    case 2: whence = SEEK_END; break;
    default: return -1;
    }
    std::shared_ptr<FileEntry> file = findFile(handle);
    if (file == nullptr) return -1;
    int64_t position = sysSeek(file->fd, offset, whence);
    if (position < 0 || position > INT32_MAX) return -1;
    return static_cast<int32_t>(position);
}

// Reads up to `count` bytes; fewer only at the end of the file. Returns the
// number read, or -1 for a bad handle, a negative count, a null buffer or
// a read error before any byte came.
KERN_API int32_t KERN_CALL KernFileRead(int32_t handle, void* buffer, int32_t count) {
    if (count < 0 || (buffer == nullptr && count > 0)) return -1;
    std::shared_ptr<FileEntry> file = findFile(handle);
    if (file == nullptr) return -1;
    int32_t total = 0;
    while (total < count) {
        int n = sysRead(file->fd, static_cast<char*>(buffer) + total, count - total);
        if (n < 0) return total > 0 ? total : -1;
        if (n == 0) break;
        total += n;
    }
    return total;
}

// 0 when the handle was open, -1 otherwise.
KERN_API int32_t KERN_CALL KernFileClose(int32_t handle) {
    std::shared_ptr<FileEntry> file;
    {
        FileTable& table = fileTable();
        Guard guard(table.lock);
        if (handle < 0 || static_cast<size_t>(handle) >= table.files.size()) return -1;
        file = std::move(table.files[static_cast<size_t>(handle)]);
        table.files[static_cast<size_t>(handle)] = nullptr;
        if (file == nullptr) return -1;
        --table.open;
    }
    return 0;  // the descriptor closes with the last user, here or in a read
}

KERN_API int32_t KernOpenFiles(void) {
    FileTable& table = fileTable();
    Guard guard(table.lock);
    return table.open;
}

}  // extern "C"
