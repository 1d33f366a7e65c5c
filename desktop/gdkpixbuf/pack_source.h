// A pack as a file name the client can open. The client reads by name and
// needs random access, while gdk-pixbuf hands over a stream or chunks: a
// regular file's own descriptor is named through /proc/self/fd, anything
// else is copied into a private temporary file, unlinked at once so that
// nothing is left behind, whatever becomes of the process.
#ifndef OVPCD_DESKTOP_GDKPIXBUF_PACK_SOURCE_H
#define OVPCD_DESKTOP_GDKPIXBUF_PACK_SOURCE_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace ovgdk {

class PackSource {
public:
    PackSource() = default;
    ~PackSource();
    PackSource(const PackSource&) = delete;
    PackSource& operator=(const PackSource&) = delete;

    // A new empty private file to append to; false with `error` set when
    // none can be made.
    bool createScratch(std::string& error);
    // Appends the bytes to the private file.
    bool append(const void* bytes, size_t count, std::string& error);
    // The stream itself when it is a regular file, else a private copy of
    // what is left of it.
    bool takeStream(std::FILE* stream, std::string& error);

    // The name under which the client reads the pack.
    std::string name() const;

private:
    int fd_ = -1;
    bool owned_ = false;  // the descriptor is ours to close
};

}  // namespace ovgdk

#endif
