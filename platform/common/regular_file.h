// The one way the stand-ins open the files they are named: for reading,
// and only when the name is a regular file, found out without blocking, so
// that a FIFO, a device or a folder is refused at once instead of hanging
// the caller or being read as if it were a pack.
#ifndef OVPCD_PLATFORM_COMMON_REGULAR_FILE_H
#define OVPCD_PLATFORM_COMMON_REGULAR_FILE_H

#include <cstdint>

namespace ovcommon {

#if defined(_WIN32)
using NativeFile = void*;  // a HANDLE
#else
using NativeFile = int;  // a descriptor
#endif

// The NativeFile that holds no file: INVALID_HANDLE_VALUE, or -1.
inline NativeFile noFile() noexcept {
#if defined(_WIN32)
    return reinterpret_cast<NativeFile>(static_cast<intptr_t>(-1));
#else
    return -1;
#endif
}

// An open regular file, read-only; closes its handle once, when it goes.
class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    ~ReadOnlyFile();

    bool isOpen() const;
    NativeFile native() const { return file_; }
    // The file's size when it was opened.
    uint64_t size() const { return size_; }
    // Hands the handle over: the caller closes it from now on.
    NativeFile release();

private:
    friend ReadOnlyFile openRegularForReading(const char* fileName) noexcept;
    ReadOnlyFile(NativeFile file, uint64_t size) : file_(file), size_(size) {}
    void close();

    NativeFile file_ = noFile();
    uint64_t size_ = 0;
};

// Opens `fileName` for reading if it names a regular file (through any
// symbolic links). Anything else (no such file, a folder, a FIFO, a device,
// a null name) gives a ReadOnlyFile that is not open, at once. POSIX: the
// name as given, opened non-blocking and close-on-exec, then the blocking
// mode restored. Windows: the name read as UTF-8, or in the ANSI code page
// when it is not valid UTF-8, and opened under its UTF-16 form.
ReadOnlyFile openRegularForReading(const char* fileName) noexcept;

}  // namespace ovcommon

#endif
