#include "host/native_files.h"

#include "host/report.h"
#include "host/stop_signals.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pcdhost {

namespace fs = std::filesystem;

#if defined(_WIN32)

// UTF-8 to UTF-16 and back, one code point at a time. A name Windows
// allows may hold a lone surrogate: it is carried as its own three-byte
// sequence, so that every name comes back unchanged.
std::wstring widen(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
        const uint8_t lead = byte(0);
        uint32_t code = 0xFFFD;
        size_t length = 1;
        const auto follows = [&](size_t n) {
            if (i + n > text.size()) return false;
            for (size_t k = 1; k < n; ++k)
                if ((byte(k) & 0xC0) != 0x80) return false;
            return true;
        };
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC2 && lead < 0xE0 && follows(2)) {
            code = (lead & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
            length = 2;
        } else if (lead >= 0xE0 && lead < 0xF0 && follows(3)) {
            code = (lead & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
            length = 3;
            if (code < 0x800) code = 0xFFFD;
        } else if (lead >= 0xF0 && lead < 0xF5 && follows(4)) {
            code = (lead & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
                   (byte(3) & 0x3Fu);
            length = 4;
            if (code < 0x10000 || code > 0x10FFFF) code = 0xFFFD;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(code));
        }
        i += length;
    }
    return out;
}

std::string narrow(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t code = static_cast<uint16_t>(text[i]);
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
            const uint32_t low = static_cast<uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | code >> 6));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | code >> 12));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | code >> 18));
            out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return out;
}

std::string systemMessage(unsigned long code) {
    char text[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof(text), nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.'))
        text[--n] = 0;
    if (n == 0) return "system error " + std::to_string(code);
    return text;
}

fs::path nativePath(const std::string& name) {
    return fs::path(widen(name));
}

std::string utf8Name(const fs::path& path) {
    return narrow(path.wstring());
}

#else

fs::path nativePath(const std::string& name) {
    return fs::path(name);
}

std::string utf8Name(const fs::path& path) {
    return path.string();
}

#endif

FileKind fileKind(const std::string& name, bool followLinks) {
#if defined(_WIN32)
    (void)followLinks;
    struct _stat64 info {};
    if (_wstat64(widen(name).c_str(), &info) != 0) return FileKind::Missing;
    if ((info.st_mode & _S_IFMT) == _S_IFREG) return FileKind::Regular;
    if ((info.st_mode & _S_IFMT) == _S_IFDIR) return FileKind::Folder;
    if ((info.st_mode & _S_IFMT) == _S_IFCHR) return FileKind::Device;
    return FileKind::Other;
#else
    struct stat info {};
    const int got = followLinks ? ::stat(name.c_str(), &info) : ::lstat(name.c_str(), &info);
    if (got != 0) return FileKind::Missing;
    if (S_ISREG(info.st_mode)) return FileKind::Regular;
    if (S_ISDIR(info.st_mode)) return FileKind::Folder;
    if (S_ISLNK(info.st_mode)) return FileKind::Link;
    if (S_ISFIFO(info.st_mode)) return FileKind::Pipe;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return FileKind::Device;
    if (S_ISSOCK(info.st_mode)) return FileKind::Socket;
    return FileKind::Other;
#endif
}

const char* kindName(FileKind kind) {
    switch (kind) {
    case FileKind::Missing: return "missing";
    case FileKind::Regular: return "a file";
    case FileKind::Folder: return "a folder";
    case FileKind::Link: return "a symbolic link";
    case FileKind::Pipe: return "a named pipe";
    case FileKind::Device: return "a device";
    case FileKind::Socket: return "a socket";
    case FileKind::Other: break;
    }
    return "not a file";
}

bool makeFoldersBelow(const std::string& base, const fs::path& relative, std::string& error) {
    std::error_code ec;
    const fs::path root = fs::canonical(nativePath(base), ec);
    if (ec) {
        error = "cannot use the output folder " + shownName(base) + ": " + ec.message();
        return false;
    }
    fs::path folder = nativePath(base);
    for (const fs::path& part : relative) {
        folder /= part;
        const std::string name = utf8Name(folder);
        FileKind kind = fileKind(name, false);
        if (kind == FileKind::Missing) {
            fs::create_directory(folder, ec);
            if (ec) {
                error = "cannot make the folder " + shownName(name) + ": " + ec.message();
                return false;
            }
            kind = fileKind(name, false);
        }
        if (kind == FileKind::Link) {
            const fs::path target = fs::canonical(folder, ec);
            const fs::path inside = ec ? fs::path() : target.lexically_relative(root);
            const bool within = !inside.empty() && *inside.begin() != "..";
            if (!within || fileKind(utf8Name(target), false) != FileKind::Folder) {
                error = "will not write through " + shownName(name) +
                        ": it is a symbolic link that does not lead to a folder inside " +
                        shownName(base);
                return false;
            }
            continue;
        }
        if (kind != FileKind::Folder) {
            error = "cannot make the folder " + shownName(name) + ": it is " + kindName(kind);
            return false;
        }
    }
    return true;
}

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

std::string temporaryName(const fs::path& target) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz234567";
    uint64_t bits = unpredictableBits();
    std::string tag;
    for (int i = 0; i < 12; ++i, bits >>= 5) tag.push_back(digits[bits & 31]);
    return "." + utf8Name(target.filename()) + "." + tag + ".part";
}

}  // namespace

std::unique_ptr<TemporaryFile> TemporaryFile::create(const std::string& target,
                                                     std::string& error) {
    if (stopRequested()) {
        error = "stopped by " + std::string(signalName(stopRequested()));
        return nullptr;
    }
    std::unique_ptr<TemporaryFile> file(new TemporaryFile());
    file->target_ = nativePath(target);
    const fs::path folder = file->target_.parent_path();
    const std::string folderName = shownName(folder.empty() ? std::string(".") : utf8Name(folder));
    for (int attempt = 0; attempt < 16; ++attempt) {
        file->path_ = folder / nativePath(temporaryName(file->target_));
        if (file->path_.native().size() >= kInFlightNameCapacity) {
            error = "cannot write into " + folderName + ": the name is too long";
            return nullptr;
        }
        file->slot_ = claimInFlight(file->path_);
        if (file->slot_ < 0) {
            error = "cannot write into " + folderName + ": too many files in flight";
            return nullptr;
        }
#if defined(_WIN32)
        const int fd =
            _wopen(file->path_.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
#else
        // The mode is the one any new file gets: 0666 less the umask.
        const int fd =
            ::open(file->path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
        const int openError = errno;
        if (fd < 0) {
            releaseInFlight(file->slot_);
            file->slot_ = -1;
            if (openError == EEXIST) continue;
            error = "cannot write into " + folderName + ": " + errnoText(openError);
            return nullptr;
        }
#if defined(_WIN32)
        file->stream_ = _fdopen(fd, "wb");
#else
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
    error = "cannot write into " + folderName + ": no unused temporary name";
    return nullptr;
}

void TemporaryFile::discard() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    if (slot_ < 0) return;
    std::error_code ec;
    fs::remove(path_, ec);
    releaseInFlight(slot_);
    slot_ = -1;
}

TemporaryFile::~TemporaryFile() {
    discard();
}

TemporaryFile::Outcome TemporaryFile::commit(bool keepExisting, std::string& why) {
    std::FILE* stream = stream_;
    stream_ = nullptr;
    if (std::fclose(stream) != 0) {
        why = errnoText(errno);
        discard();
        return Outcome::Failed;
    }
    // A file begun before a stop signal is not put in place after it: the
    // signal may have removed it while it was written (the handler cannot
    // wait for the writer), and the batch reports it unfinished.
    if (const int signal = stopRequested()) {
        why = "stopped by " + std::string(signalName(signal));
        discard();
        return Outcome::Failed;
    }
    Outcome outcome = Outcome::Done;
    bool moved = false;  // the temporary name is gone with the move
#if defined(_WIN32)
    const DWORD flags = keepExisting ? 0 : MOVEFILE_REPLACE_EXISTING;
    moved = MoveFileExW(path_.c_str(), target_.c_str(), flags) != 0;
    if (!moved) {
        const DWORD code = GetLastError();
        if (keepExisting && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)) {
            outcome = Outcome::Kept;
        } else {
            why = systemMessage(code);
            outcome = Outcome::Failed;
        }
    }
#else
    if (keepExisting) {
        // Never over a file that appeared since it was looked for.
        moved =
            ::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0;
        int error = errno;
        if (!moved && (error == EINVAL || error == ENOSYS)) {
            // A file system without that kind of rename: a new link fails
            // just as well when the name is taken.
            error = ::link(path_.c_str(), target_.c_str()) == 0 ? 0 : errno;
        }
        if (!moved && error != 0) {
            outcome = error == EEXIST ? Outcome::Kept : Outcome::Failed;
            why = errnoText(error);
        }
    } else {
        moved = ::rename(path_.c_str(), target_.c_str()) == 0;
        if (!moved) {
            why = errnoText(errno);
            outcome = Outcome::Failed;
        }
    }
#endif
    // A moved file's old name is not removed: it may be another's by now.
    if (moved) {
        releaseInFlight(slot_);
        slot_ = -1;
    }
    discard();
    return outcome;
}

}  // namespace pcdhost
