/*
 * Gives a pack that arrives as a stream or in chunks a name it can be opened by. takeStream
 * borrows a regular file's descriptor or copies the rest of the stream; createScratch, append and
 * finish build a private file instead. Both ways leave the descriptor in fd_, from which name
 * makes the path. Appended bytes may still sit in held_, so finish must run before the pack is
 * read by name.
 */
#include "desktop/gdkpixbuf/pack_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ovgdk {

namespace {

std::string systemSentence(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

std::string scratchFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

}  // namespace

PackSource::~PackSource() {
    if (owned_ && fd_ >= 0) ::close(fd_);
}

bool PackSource::createScratch(std::string& error) {
    // A file in memory or O_TMPFILE have no name to leak; a file system
    // without either gets a named file, unlinked before anything is written.
    const std::string folder = scratchFolder();
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        std::string pattern = folder + "/ovpcd-pack-XXXXXX";
        // mkostemp replaces the X's inside pattern, so the unlink below removes the name really
        // made.
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ >= 0) ::unlink(pattern.c_str());
    }
    if (fd_ < 0) {
        error = systemSentence("cannot make a temporary file for the pack");
        return false;
    }
    owned_ = true;
    return true;
}

bool PackSource::append(const void* bytes, size_t count, std::string& error) {
    // Below the allocator's threshold for a mapping of its own: the
    // buffer is reused from the heap, not faulted in afresh each load.
    constexpr size_t kHeld = size_t{64} << 10;
    const char* at = static_cast<const char*>(bytes);
    const size_t before = received_;
    received_ += count;
    if (before >= kept_) return true;
    // A chunk that crosses the limit is cut: with 786432 kept and 780000 received, 6432 bytes of a
    // 10000-byte chunk stay, while received_ counts them all.
    count = std::min(count, kept_ - before);
    // What is held goes out first, so that a large chunk written directly below lands after it in
    // the file.
    if (held_.size() + count > kHeld && !finish(error)) return false;
    if (count >= kHeld) return write(at, count, error);
    if (held_.capacity() < kHeld) held_.reserve(kHeld);
    held_.insert(held_.end(), at, at + count);
    return true;
}

bool PackSource::finish(std::string& error) {
    const bool written = write(held_.data(), held_.size(), error);
    held_.clear();
    return written;
}

// A write may take fewer bytes than asked or be interrupted by a signal, so this repeats until all
// are out.
bool PackSource::write(const char* at, size_t count, std::string& error) {
    while (count > 0) {
        const ssize_t written = ::write(fd_, at, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            error = systemSentence("cannot keep the pack in a temporary file");
            return false;
        }
        at += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool PackSource::takeStream(std::FILE* stream, std::string& error) {
    struct stat status {};
    const int descriptor = ::fileno(stream);
    if (descriptor >= 0 && ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        // The stream still owns this descriptor, so it must stay open as long as the name is used.
        fd_ = descriptor;
        owned_ = false;
        return true;
    }
    if (!createScratch(error)) return false;
    char buffer[65536];
    for (;;) {
        const size_t got = std::fread(buffer, 1, sizeof buffer, stream);
        if (got > 0 && !write(buffer, got, error)) return false;
        if (got < sizeof buffer) break;
    }
    if (std::ferror(stream) != 0) {
        error = "cannot read the pack";
        return false;
    }
    return true;
}

std::string PackSource::name() const {
    return "/proc/self/fd/" + std::to_string(fd_);
}

}  // namespace ovgdk
