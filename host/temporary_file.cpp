#include "host/temporary_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <random>

#include "host/report.h"
#include "host/stop_signals.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace pcdhost {

namespace fs = std::filesystem;

namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

// 64 bits no other process can guess; the clock and a counter keep names
// apart should the system's random source fail.
uint64_t unpredictableBits() {
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = 0;
    try {
        std::random_device device;
        bits = static_cast<uint64_t>(device()) << 32 ^ device();
    } catch (...) {}
    uint64_t x = bits ^ static_cast<uint64_t>(
                            std::chrono::high_resolution_clock::now().time_since_epoch().count());
    x ^= (counter.fetch_add(1) + 1) * 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return (x ^ (x >> 31)) ^ bits;
}

std::string randomTag() {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz234567";
    uint64_t bits = unpredictableBits();
    std::string tag;
    for (int i = 0; i < 12; ++i, bits >>= 5) tag.push_back(digits[bits & 31]);
    return tag;
}

// The longest name the system takes in a folder, in bytes of UTF-8 (on
// Windows 255 UTF-16 units, which no fewer bytes can exceed).
constexpr size_t kLongestName = 255;

}  // namespace

std::string temporaryName(const std::string& leaf, const std::string& tag, size_t limit) {
    const size_t fixed = 1 + 1 + tag.size() + 5;  // "." ... "." TAG ".part"
    std::string visible = leaf;
    if (fixed + visible.size() > limit) {
        size_t keep = limit > fixed ? limit - fixed : 0;
        // Not inside a character: back to the start of the one cut through.
        while (keep > 0 && (static_cast<unsigned char>(visible[keep]) & 0xC0) == 0x80) --keep;
        visible.resize(keep);
    }
    return "." + visible + "." + tag + ".part";
}

std::unique_ptr<TemporaryFile> TemporaryFile::create(const OutputFolder& folder,
                                                     const std::string& leaf, std::string& error) {
    if (stopRequested()) {
        error = "stopped by " + std::string(signalName(stopRequested()));
        return nullptr;
    }
    std::unique_ptr<TemporaryFile> file(new TemporaryFile(folder));
    file->leaf_ = leaf;
    const std::string folderName = shownName(folder.name());
    int fd = -1;
#if !defined(_WIN32)
    // The mode is the one any new file gets: 0666 less the umask.
    fd = ::openat(folder.descriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    const int unnamedError = errno;
    file->unnamed_ = fd >= 0;
    if (fd < 0 && unnamedError != EOPNOTSUPP && unnamedError != EISDIR && unnamedError != EINVAL &&
        unnamedError != ENOENT) {
        error = "cannot write into " + folderName + ": " + errnoText(unnamedError);
        return nullptr;
    }
#endif
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        if (!file->claimName(error)) return nullptr;
#if defined(_WIN32)
        fd =
            _wopen(nativePath(folder.nameOf(utf8Name(file->name_))).c_str(),
                   _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
#else
        fd = ::openat(folder.descriptor(), file->name_.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
        const int openError = errno;
        if (fd >= 0) {
            file->named_ = true;
            break;
        }
        releaseInFlight(file->slot_);
        file->slot_ = -1;
        if (openError != EEXIST) {
            error = "cannot write into " + folderName + ": " + errnoText(openError);
            return nullptr;
        }
    }
    if (fd < 0) {
        error = "cannot write into " + folderName + ": no unused temporary name";
        return nullptr;
    }
#if defined(_WIN32)
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info)) {
        file->device_ = info.dwVolumeSerialNumber;
        file->inode_ = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    }
    file->stream_ = _fdopen(fd, "wb");
#else
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        file->device_ = static_cast<uint64_t>(info.st_dev);
        file->inode_ = static_cast<uint64_t>(info.st_ino);
    }
    file->stream_ = ::fdopen(fd, "wb");
#endif
    if (file->stream_ == nullptr) {
        error = "cannot write into " + folderName + ": " + errnoText(errno);
#if defined(_WIN32)
        _close(fd);
#else
        ::close(fd);
#endif
        file->discard();
        return nullptr;
    }
    // Pictures are megabytes: a large buffer writes them in a few
    // system calls rather than one or two a row. (The C library keeps
    // its own small size when it is not given the buffer itself.)
    constexpr size_t kBufferBytes = size_t{1} << 18;
    file->buffer_.reset(new (std::nothrow) char[kBufferBytes]);
    if (file->buffer_ != nullptr)
        std::setvbuf(file->stream_, file->buffer_.get(), _IOFBF, kBufferBytes);
    return file;
}

// A fresh temporary name, marked in flight before anything has it.
bool TemporaryFile::claimName(std::string& error) {
    name_ = nativePath(temporaryName(leaf_, randomTag(), kLongestName));
#if defined(_WIN32)
    slot_ = claimInFlight(nativePath(folder_.nameOf(utf8Name(name_))));
#else
    slot_ = claimInFlight(name_, folder_.descriptor());
#endif
    if (slot_ >= 0) return true;
    error = "cannot write into " + shownName(folder_.name()) +
            ": the name is too long, or too many files are in flight";
    return false;
}

void TemporaryFile::discard() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    if (named_) {
#if defined(_WIN32)
        _wunlink(nativePath(folder_.nameOf(utf8Name(name_))).c_str());
#else
        ::unlinkat(folder_.descriptor(), name_.c_str(), 0);
#endif
        named_ = false;
    }
    releaseInFlight(slot_);
    slot_ = -1;
}

TemporaryFile::~TemporaryFile() {
    discard();
}

TemporaryFile::Outcome TemporaryFile::commit(bool keepExisting, std::string& why) {
    std::FILE* stream = stream_;
    stream_ = nullptr;
#if defined(_WIN32)
    // The file is closed before it is moved; what it is stays known by its index.
    const int fd = -1;
#else
    // A descriptor of its own outlives the stream, for the name given at the end.
    const int fd = ::fcntl(fileno(stream), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        why = errnoText(errno);
        std::fclose(stream);
        discard();
        return Outcome::Failed;
    }
#endif
    Outcome outcome = Outcome::Failed;
    if (std::fclose(stream) != 0) {
        why = errnoText(errno);
    } else if (const int signal = stopRequested()) {
        // A file begun before a stop signal is not put in place after it: the
        // signal may have removed it while it was written (the handler cannot
        // wait for the writer), and the batch reports it unfinished.
        why = "stopped by " + std::string(signalName(signal));
    } else {
        outcome = place(fd, keepExisting, why);
    }
#if !defined(_WIN32)
    ::close(fd);
#endif
    discard();
    return outcome;
}

#if defined(_WIN32)

TemporaryFile::Outcome TemporaryFile::place(int, bool keepExisting, std::string& why) {
    const fs::path from = nativePath(folder_.nameOf(utf8Name(name_)));
    const fs::path to = nativePath(folder_.nameOf(leaf_));
    // The name must still lead to the file written, not to one put there since.
    HANDLE there = CreateFileW(from.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool same =
        there != INVALID_HANDLE_VALUE && GetFileInformationByHandle(there, &info) &&
        info.dwVolumeSerialNumber == device_ &&
        (static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow) == inode_;
    if (there != INVALID_HANDLE_VALUE) CloseHandle(there);
    if (!same) {
        named_ = false;  // whatever has the name now is not ours to remove
        why = "the temporary file was replaced while it was written";
        return Outcome::Failed;
    }
    const DWORD flags = keepExisting ? 0 : MOVEFILE_REPLACE_EXISTING;
    if (MoveFileExW(from.c_str(), to.c_str(), flags) != 0) {
        named_ = false;
        return Outcome::Done;
    }
    const DWORD code = GetLastError();
    if (keepExisting && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS))
        return Outcome::Kept;
    why = systemMessage(code);
    return Outcome::Failed;
}

#else

namespace {

// Gives the open file `fd` (one without a name) the name `name` in `folder`.
int linkOpenFile(int fd, int folder, const char* name) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, self, folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
    // Without /proc, the system's own way, which wants a privilege.
    if (errno == ENOENT && ::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) return 0;
    return errno;
}

}  // namespace

TemporaryFile::Outcome TemporaryFile::place(int fd, bool keepExisting, std::string& why) {
    const int folder = folder_.descriptor();
    struct stat old {};
    if (!keepExisting && ::fstatat(folder, leaf_.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode)) {
        // The picture replaced keeps who may read it. The group first, which
        // the system lets an owner give only to a group of theirs; never the
        // set-user or set-group bits.
        if (old.st_gid != ::getegid()) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        (void)::fchmod(fd, old.st_mode & 0777);
    }
    if (unnamed_) {
        if (keepExisting) {
            const int error = linkOpenFile(fd, folder, leaf_.c_str());
            if (error == 0) return Outcome::Done;
            why = errnoText(error);
            return error == EEXIST ? Outcome::Kept : Outcome::Failed;
        }
        // A name of its own first, then moved over the old file in one step.
        for (int attempt = 0; !named_ && attempt < 16; ++attempt) {
            if (!claimName(why)) return Outcome::Failed;
            const int error = linkOpenFile(fd, folder, name_.c_str());
            if (error == 0) {
                named_ = true;
            } else {
                releaseInFlight(slot_);
                slot_ = -1;
                if (error != EEXIST) {
                    why = errnoText(error);
                    return Outcome::Failed;
                }
            }
        }
        if (!named_) {
            why = "no unused temporary name";
            return Outcome::Failed;
        }
    }
    // The name must still lead to the file written, not to one put there since.
    struct stat there {};
    if (::fstatat(folder, name_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        static_cast<uint64_t>(there.st_dev) != device_ ||
        static_cast<uint64_t>(there.st_ino) != inode_) {
        named_ = false;  // whatever has the name now is not ours to remove
        why = "the temporary file was replaced while it was written";
        return Outcome::Failed;
    }
    if (!keepExisting) {
        if (::renameat(folder, name_.c_str(), folder, leaf_.c_str()) != 0) {
            why = errnoText(errno);
            return Outcome::Failed;
        }
        named_ = false;
        return Outcome::Done;
    }
    // Never over a file that appeared since it was looked for.
    if (::renameat2(folder, name_.c_str(), folder, leaf_.c_str(), RENAME_NOREPLACE) == 0) {
        named_ = false;
        return Outcome::Done;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without that kind of rename: a new link fails just
        // as well when the name is taken (the temporary name goes after).
        error = ::linkat(folder, name_.c_str(), folder, leaf_.c_str(), 0) == 0 ? 0 : errno;
    }
    if (error == 0) return Outcome::Done;
    why = errnoText(error);
    return error == EEXIST ? Outcome::Kept : Outcome::Failed;
}

#endif

}  // namespace pcdhost
