// The toolkit kernel stand-in: per-thread slots, memory blocks, a plain
// file reader and bitmap palette storage. The same source builds
// libovkern.so on Linux and OVKERN.DLL on Windows.
#include <stddef.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <windows.h>
#include <io.h>
#else
#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include "platform/linux/ovmodule.h"
#endif

#include "platform/kernel/kern_diag.h"
#include "services/kern.h"

namespace {

// ---- A plain lock that needs no C++ thread support from the runtime ----

#if defined(_WIN32)
class Lock {
public:
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};
#else
class Lock {
public:
    void lock() { pthread_mutex_lock(&lock_); }
    void unlock() { pthread_mutex_unlock(&lock_); }

private:
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
};
#endif

class Guard {
public:
    explicit Guard(Lock& lock) : lock_(lock) { lock_.lock(); }
    ~Guard() { lock_.unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    Lock& lock_;
};

// ---- Memory blocks -------------------------------------------------------

// Every block handed out, so a free of anything else (or a second free) is
// refused rather than followed, and the live count is exact. Never
// destroyed: threads may still free cells while the process exits.
struct BlockTable {
    Lock lock;
    std::unordered_set<void*> blocks;
};

BlockTable& blockTable() {
    static BlockTable* table = new BlockTable;
    return *table;
}

void* registerBlock(void* block) {
    if (block == nullptr) return nullptr;
    BlockTable& table = blockTable();
    Guard guard(table.lock);
    try {
        table.blocks.insert(block);
    } catch (...) {
        std::free(block);
        return nullptr;
    }
    return block;
}

// ---- Files ---------------------------------------------------------------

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
constexpr int32_t kAccessMask = 0x0003;                     // _O_RDONLY is 0
constexpr int32_t kWriteFlags = 0x0008 | 0x0100 | 0x0200 | 0x0400;  // append, create, truncate, exclusive

#if !defined(_WIN32)

// ---- Per-thread slots (Linux) --------------------------------------------

// As many as Windows offers a process.
constexpr int32_t kSlotCount = 1088;

// Each slot's generation is odd while it is taken and even while free; it
// moves on at every take and every release. A thread's value counts only
// while the generation it was stored under is the slot's current one, so
// every thread reads null from a freshly taken slot, a reused index too.
std::atomic<uint32_t> slotGeneration[kSlotCount];
Lock slotLock;

// Trivially destructible, so the values are still readable while the
// thread's key destructors run its thread detach.
struct ThreadSlots {
    void* value[kSlotCount];
    uint32_t generation[kSlotCount];
    bool touched;
};
thread_local ThreadSlots threadSlots;

bool validSlot(int32_t slot) {
    return slot >= 0 && slot < kSlotCount;
}

// The first slot call on a thread enrols it for thread detach; a thread
// that never made one has no slot value to tear down.
void touchThread() {
    if (!threadSlots.touched) {
        threadSlots.touched = true;
        OvThreadTouch();
    }
}

#endif

}  // namespace

extern "C" {

// ---- Slots ---------------------------------------------------------------

#if defined(_WIN32)

KERN_API int32_t KERN_CALL KernSlotAlloc(void) {
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES || index > static_cast<DWORD>(INT32_MAX)) return -1;
    return static_cast<int32_t>(index);
}

KERN_API int32_t KERN_CALL KernSlotSet(int32_t slot, void* value) {
    if (slot < 0) return 0;
    return TlsSetValue(static_cast<DWORD>(slot), value) ? 1 : 0;
}

KERN_API void* KERN_CALL KernSlotGet(int32_t slot) {
    if (slot < 0) return nullptr;
    return TlsGetValue(static_cast<DWORD>(slot));
}

KERN_API int32_t KERN_CALL KernSlotRelease(int32_t slot) {
    if (slot < 0) return 0;
    return TlsFree(static_cast<DWORD>(slot)) ? 1 : 0;
}

#else

KERN_API int32_t KERN_CALL KernSlotAlloc(void) {
    Guard guard(slotLock);
    for (int32_t slot = 0; slot < kSlotCount; ++slot) {
        uint32_t generation = slotGeneration[slot].load(std::memory_order_relaxed);
        if ((generation & 1u) == 0) {
            slotGeneration[slot].store(generation + 1, std::memory_order_release);
            return slot;
        }
    }
    return -1;
}

KERN_API int32_t KERN_CALL KernSlotSet(int32_t slot, void* value) {
    if (!validSlot(slot)) return 0;
    touchThread();
    uint32_t generation = slotGeneration[slot].load(std::memory_order_acquire);
    if ((generation & 1u) == 0) return 0;
    threadSlots.value[slot] = value;
    threadSlots.generation[slot] = generation;
    return 1;
}

KERN_API void* KERN_CALL KernSlotGet(int32_t slot) {
    if (!validSlot(slot)) return nullptr;
    touchThread();
    uint32_t generation = slotGeneration[slot].load(std::memory_order_acquire);
    if ((generation & 1u) == 0) return nullptr;
    if (threadSlots.generation[slot] != generation) return nullptr;
    return threadSlots.value[slot];
}

KERN_API int32_t KERN_CALL KernSlotRelease(int32_t slot) {
    if (!validSlot(slot)) return 0;
    Guard guard(slotLock);
    uint32_t generation = slotGeneration[slot].load(std::memory_order_relaxed);
    if ((generation & 1u) == 0) return 0;
    slotGeneration[slot].store(generation + 1, std::memory_order_release);
    return 1;
}

#endif

// ---- Memory --------------------------------------------------------------

// The second argument carries no meaning here: every cell comes cleared.
KERN_API void* KERN_CALL KernCellAlloc(int32_t size, int32_t /*flags*/) {
    if (size <= 0) return nullptr;
    return registerBlock(std::calloc(static_cast<size_t>(size), 1));
}

KERN_API void* KERN_CALL KernBufferAlloc(int32_t size) {
    if (size <= 0) return nullptr;
    return registerBlock(std::malloc(static_cast<size_t>(size)));
}

// 1 when the block was freed; 0 for null or for anything that is not a
// live block of this kernel (which is left alone).
KERN_API int32_t KERN_CALL KernBufferFree(void* block) {
    if (block == nullptr) return 0;
    {
        BlockTable& table = blockTable();
        Guard guard(table.lock);
        if (table.blocks.erase(block) == 0) return 0;
    }
    std::free(block);
    return 1;
}

KERN_API int32_t KernLiveBlocks(void) {
    BlockTable& table = blockTable();
    Guard guard(table.lock);
    return static_cast<int32_t>(table.blocks.size());
}

// ---- Files ---------------------------------------------------------------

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

// ---- Palette -------------------------------------------------------------

// Stores min(count, 256) entries into the palette storage that the host's
// bitmap carries. 1 when stored; 0 for a null bitmap, storage or entries,
// or a negative count.
KERN_API int32_t KERN_CALL KernCopyPalette(BitmapDescriptor* bitmap, const PaletteEntry* entries,
                                           int32_t count) {
    if (bitmap == nullptr || bitmap->palette == nullptr || count < 0) return 0;
    if (count == 0) return 1;
    if (entries == nullptr) return 0;
    int32_t stored = count < PCD_PALETTE_SIZE ? count : PCD_PALETTE_SIZE;
    std::memmove(bitmap->palette, entries, static_cast<size_t>(stored) * sizeof(PaletteEntry));
    return 1;
}

}  // extern "C"
