// The kernel stand-in's plain file reader: read-only handles in a table,
// each file closed when its last user lets go of it.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <errno.h>
#include <unistd.h>
#endif

#include "platform/common/regular_file.h"
#include "platform/kernel/kern_diag.h"
#include "platform/threads/threads.h"
#include "services/kern.h"

namespace {

using ovcommon::NativeFile;
using ovcommon::ReadOnlyFile;
using ovthread::Hold;
using ovthread::Lock;

#if defined(_WIN32)
int32_t sysRead(NativeFile file, void* buffer, int32_t count) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, static_cast<DWORD>(count), &got, nullptr)) return -1;
    return static_cast<int32_t>(got);
}
int64_t sysSeek(NativeFile file, int32_t offset, int whence) {
    const DWORD method = whence == SEEK_SET   ? FILE_BEGIN
                         : whence == SEEK_CUR ? FILE_CURRENT
                                              : FILE_END;
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(file, distance, &position, method)) return -1;
    return position.QuadPart;
}
#else
int32_t sysRead(NativeFile file, void* buffer, int32_t count) {
    for (;;) {
        ssize_t n = read(file, buffer, static_cast<size_t>(count));
        if (n >= 0) return static_cast<int32_t>(n);
        if (errno != EINTR) return -1;
    }
}
int64_t sysSeek(NativeFile file, int32_t offset, int whence) {
    return static_cast<int64_t>(lseek(file, static_cast<off_t>(offset), whence));
}
#endif

// An open file closes when the last user lets go of it, so a close on one
// thread never pulls the handle from under a read on another.
struct FileEntry {
    explicit FileEntry(ReadOnlyFile opened) : file(std::move(opened)) {}
    ReadOnlyFile file;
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
    Hold hold(table.lock);
    if (static_cast<size_t>(handle) >= table.files.size()) return nullptr;
    return table.files[static_cast<size_t>(handle)];
}

// Windows numbering of the low-level open flags.
constexpr int32_t kAccessMask = 0x0003;  // _O_RDONLY is 0
constexpr int32_t kWriteFlags =
    0x0008 | 0x0100 | 0x0200 | 0x0400;  // append, create, truncate, exclusive

}  // namespace

extern "C" {

// Opens `fileName` for reading only, and only when it names a regular
// file: a folder, a FIFO or a device is refused at once, without waiting
// for a writer. Flags in the Windows numbering must ask for read-only
// access (0x8000, binary, is welcome: every read is binary); `mode` matters
// only when creating, which this reader never does. Returns a handle >= 0,
// or -1.
KERN_API int32_t KERN_CALL KernFileOpen(const char* fileName, int32_t flags, int32_t /*mode*/) {
    if (fileName == nullptr) return -1;
    if ((flags & kAccessMask) != 0 || (flags & kWriteFlags) != 0) return -1;
    ReadOnlyFile opened = ovcommon::openRegularForReading(fileName);
    if (!opened.isOpen()) return -1;
    std::shared_ptr<FileEntry> file;
    try {
        file = std::make_shared<FileEntry>(std::move(opened));
    } catch (...) {
        return -1;  // `opened` closes the file
    }
    FileTable& table = fileTable();
    Hold hold(table.lock);
    size_t handle = 0;
    while (handle < table.files.size() && table.files[handle] != nullptr) ++handle;
    if (handle == table.files.size()) {
        if (handle >= kMaxFiles) return -1;  // `file` closes the file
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
    int64_t position = sysSeek(file->file.native(), offset, whence);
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
        int32_t n = sysRead(file->file.native(), static_cast<char*>(buffer) + total, count - total);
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
        Hold hold(table.lock);
        if (handle < 0 || static_cast<size_t>(handle) >= table.files.size()) return -1;
        file = std::move(table.files[static_cast<size_t>(handle)]);
        table.files[static_cast<size_t>(handle)] = nullptr;
        if (file == nullptr) return -1;
        --table.open;
    }
    return 0;  // the file closes with its last user, here or in a read
}

KERN_API int32_t KernOpenFiles(void) {
    FileTable& table = fileTable();
    Hold hold(table.lock);
    return table.open;
}

}  // extern "C"
