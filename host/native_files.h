// The host's file-system calls. Names are UTF-8 inside the host and go to
// the system in its own form (UTF-16 on Windows), so that any name the
// system allows is opened, written, renamed and removed under that name.
#ifndef OVPCD_HOST_NATIVE_FILES_H
#define OVPCD_HOST_NATIVE_FILES_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace pcdhost {

std::filesystem::path nativePath(const std::string& name);
std::string utf8Name(const std::filesystem::path& path);

#if defined(_WIN32)
// The system's sentence for an error code of GetLastError().
std::string systemMessage(unsigned long code);
#endif

enum class FileKind { Missing, Regular, Folder, Link, Pipe, Device, Socket, Other };

// What `name` is; a symbolic link is followed when `followLinks`. A name
// that cannot be looked up (no permission on its folder) counts as missing.
FileKind fileKind(const std::string& name, bool followLinks);
// "a named pipe", "a folder", ...
const char* kindName(FileKind kind);

// Makes the folders of `relative` below the folder `base`, one at a time.
// A folder on the way that is a symbolic link is gone through only when it
// leads to a folder inside `base`; anything else in the way is refused,
// with a sentence in `error`.
bool makeFoldersBelow(const std::string& base, const std::filesystem::path& relative,
                      std::string& error);

// An output file while it is written: created exclusively under an
// unpredictable name in the folder of its target (never following a link
// planted there), with the permissions a new file gets, removed on every
// exit unless committed, and removed too when SIGINT or SIGTERM end the
// program while it is in flight.
class TemporaryFile {
public:
    // Null with a sentence in `error` when no such file can be made.
    static std::unique_ptr<TemporaryFile> create(const std::string& target, std::string& error);
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    std::FILE* stream() const { return stream_; }

    enum class Outcome { Done, Kept, Failed };
    // Closes the stream and puts the file at its target: Kept when
    // `keepExisting` and the target exists (the temporary is removed),
    // Failed with the reason in `why`.
    Outcome commit(bool keepExisting, std::string& why);

private:
    TemporaryFile() = default;
    void discard();

    // The stream's buffer: it outlives the stream, which is closed first.
    std::unique_ptr<char[]> buffer_;
    std::FILE* stream_ = nullptr;
    int slot_ = -1;
    std::filesystem::path path_;
    std::filesystem::path target_;
};

}  // namespace pcdhost

#endif
