/*
 * Carries UTF-8 names to the system's calls and answers what a name refers to and how many jobs
 * the descriptor limit allows. On Windows a name goes through widen on its way in and narrow on
 * its way back, which must stay inverses of each other; elsewhere its bytes pass unchanged.
 * Nothing is kept between calls, so an answer holds only for the moment it was asked. The
 * descriptor probe and the look-ups can overwrite errno, so a caller that needs an earlier value
 * must save it first.
 */
#include "host/native_files.h"

#include "host/report.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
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
    // One byte of UTF-8 never gives more than one UTF-16 unit, so the byte count is room enough.
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
        const uint8_t lead = byte(0);
        // What no branch below accepts becomes one U+FFFD and moves on by a single byte, so
        // decoding picks up again at the next lead byte.
        uint32_t code = 0xFFFD;
        size_t length = 1;
        const auto follows = [&](size_t n) {
            // The bounds come first: a sequence cut off by the end of the text is refused before
            // its missing bytes are read.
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
            // Overlong forms such as E0 80 80 are replaced as a whole. Surrogates are let through
            // on purpose: ED A0 80 gives 0xD800, which is how narrow writes a lone one.
            if (code < 0x800) code = 0xFFFD;
        } else if (lead >= 0xF0 && lead < 0xF5 && follows(4)) {
            code = (lead & 0x07u) << 18 | (byte(1) & 0x3Fu) << 12 | (byte(2) & 0x3Fu) << 6 |
                   (byte(3) & 0x3Fu);
            length = 4;
            // Refuses overlong forms and what lies past Unicode's end: F4 90 80 80 would be
            // 0x110000.
            if (code < 0x10000 || code > 0x10FFFF) code = 0xFFFD;
        }
        if (code >= 0x10000) {
            // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give D83D and the lower ten,
            // 0x200, give DE00.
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
        // Only a high surrogate followed by a low one is joined, and only then is the second unit
        // skipped. A lone one keeps its value and takes the three-byte branch: D800 becomes ED A0
        // 80.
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
    // The system ends its sentence with a full stop and a line break; without them it fits inside
    // a longer message.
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
    // Only lstat can report a link itself. A link whose target is gone is thus Missing when
    // followed and Link when not.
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

#if defined(_WIN32)

bool outOfDescriptors() {
    // Opening the null device takes a descriptor and needs no file of the user's, so a failure
    // with EMFILE speaks of the table and not of some path.
    const int fd = _open("NUL", _O_RDONLY | _O_NOINHERIT);
    if (fd >= 0) _close(fd);
    return fd < 0 && errno == EMFILE;
}

unsigned jobsWithinDescriptors(unsigned asked) {
    // The C runtime's table of descriptors holds 512 at the least: far more
    // than the jobs ever take.
    return asked;
}

#else

bool outOfDescriptors() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    // errno is looked at only when the open failed; a failure for another reason, such as no
    // /dev/null, answers false.
    return fd < 0 && (errno == EMFILE || errno == ENFILE);
}

unsigned jobsWithinDescriptors(unsigned asked) {
    struct rlimit limit {};
    // With no limit, or none that can be read, there is nothing to reckon with and the request
    // stands.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return asked;
    // Measured: a job holds two files open at its peak (the pack and the
    // picture being written), and loading a writer's module a few more for
    // a moment; twice that for each, and some for the process's own (its
    // standard streams, the output folder, the libraries it loads).
    constexpr rlim_t kPerJob = 4;
    constexpr rlim_t kReserve = 8;
    rlim_t open = 0;
    std::error_code ec;
    // The count includes the descriptor the iterator itself holds on the folder, so it errs by one
    // on the careful side.
    for (auto it = fs::directory_iterator("/proc/self/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++open;
    // Where /proc is not there to be counted, the three standard streams are assumed.
    if (ec || open == 0) open = 3;
    // rlim_t is unsigned, so the comparison must come before the subtraction, which would
    // otherwise wrap to a huge room. With a limit of 256 and 4 open, 244 are left, enough for 61
    // jobs; with a limit of 10 the room is 0 and one job still runs.
    const rlim_t room = limit.rlim_cur > open + kReserve ? limit.rlim_cur - open - kReserve : 0;
    const rlim_t jobs = room / kPerJob;
    if (jobs < 1) return 1;
    // The cast loses nothing, since jobs is below asked, itself an unsigned.
    return jobs < asked ? static_cast<unsigned>(jobs) : asked;
}

#endif

}  // namespace pcdhost
