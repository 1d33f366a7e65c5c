/*
 * Reads the opening bytes of a file into memory and tests them for two signatures. readFileStart
 * opens the file, checks the open descriptor and then loops over readSome; Descriptor closes it on
 * every return path. The two signature tests do no I/O: they look only at the bytes handed to
 * them, so a caller reads first and tests after.
 */
#include "client/pack_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/native_name.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ovclient {

namespace {

// An open descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    // A copy would close the same descriptor a second time.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ < 0) return;
#if defined(_WIN32)
        _close(fd_);
#else
        ::close(fd_);
#endif
    }
    int get() const {
        return fd_;
    }

private:
    int fd_;
};

int openForReading(const std::string& file) {
#if defined(_WIN32)
    // Without _O_BINARY the runtime would translate line ends and take a Ctrl-Z byte for the end
    // of the file.
    return _wopen(nativeName(file).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    // Not blocking: a named pipe put in the file's place after it was
    // looked at must not make the open wait for a writer.
    return ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
#endif
}

bool isRegular(int fd) {
#if defined(_WIN32)
    struct _stat64 info {};
    return _fstat64(fd, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
#else
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
#endif
}

// Bytes read into `into`, 0 at the end, negative on an error.
long readSome(int fd, uint8_t* into, size_t want) {
#if defined(_WIN32)
    // _read takes an unsigned count and returns an int, so one call is capped at 1 GiB; the
    // caller's loop fetches the rest.
    return _read(fd, into, static_cast<unsigned>(std::min<size_t>(want, 1u << 30)));
#else
    for (;;) {
        const ssize_t n = ::read(fd, into, want);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
#endif
}

}  // namespace

bool readFileStart(const std::string& file, size_t limit, std::vector<uint8_t>& bytes,
                   std::string& error) {
    bytes.clear();
    const Descriptor fd(openForReading(file));
    if (fd.get() < 0) {
        error = std::strerror(errno);
        return false;
    }
    // Asked of the open descriptor, not the path, so the file checked is the file read.
    if (!isRegular(fd.get())) {
        error = "not a regular file";
        return false;
    }
    bytes.resize(limit);
    size_t got = 0;
    while (got < limit) {
        const long n = readSome(fd.get(), bytes.data() + got, limit - got);
        if (n < 0) {
            error = std::strerror(errno);
            bytes.clear();
            return false;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    // A short file is no error: with a limit of 4096, a 3000-byte file gives 3000 bytes and true,
    // so callers must check the size.
    bytes.resize(got);
    return true;
}

bool hasPackSignature(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kSignatureBytes) return false;
    for (size_t i = 0; i < 8; ++i)
        if (bytes[i] != 0xFF) return false;
    return std::memcmp(bytes.data() + 2048, "PCD_", 4) == 0;
}

bool hasHeaderSignature(const std::vector<uint8_t>& bytes) {
    static constexpr char kHeaderSignature[] = "PCD_IPI";
    // sizeof counts the NUL, hence the - 1: 0x800 + 8 - 1 = 0x807.
    static_assert(0x800 + sizeof kHeaderSignature - 1 == kHeaderSignatureBytes);
    return bytes.size() >= kHeaderSignatureBytes &&
           std::memcmp(bytes.data() + 0x800, kHeaderSignature, sizeof kHeaderSignature - 1) == 0;
}

}  // namespace ovclient
