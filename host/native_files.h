// The host's file-system calls. Names are UTF-8 inside the host and go to
// the system in its own form (UTF-16 on Windows), so that any name the
// system allows is opened, written, renamed and removed under that name.
#ifndef OVPCD_HOST_NATIVE_FILES_H
#define OVPCD_HOST_NATIVE_FILES_H

#include <cstdint>
#include <cstdio>
#include <filesystem>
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

// Whether the process has no file descriptor left (EMFILE, or the system's
// table full, ENFILE): then a file that "cannot be opened" or "cannot be
// read" failed for that, and the sentence says so.
bool outOfDescriptors();
// What is said of it.
inline constexpr char kOutOfDescriptors[] =
    "too many open files: the process's limit of file descriptors (ulimit -n) is reached";

// How many of `asked` jobs at once the process's limit of file descriptors
// leaves room for, at least 1: each job holds a few files open at once.
unsigned jobsWithinDescriptors(unsigned asked);

}  // namespace pcdhost

#endif
